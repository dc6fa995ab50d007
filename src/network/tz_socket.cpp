// POSIX sockets; see tz_socket.h. Every call's result goes through
// tz_net_status_of, the one reader of errno.
#include "network/tz_socket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "network/tz_net_address.h"
#include "network/tz_net_errors.h"
#include "network/tz_poll_bits.h"
#include "tzmin/threads/tz_time.h"

namespace {

// The layer's result for a read or write: bytes moved, 0 for nothing now, -1
// for a dead peer or socket. On a stream a transfer of 0 bytes means the peer
// closed it; a datagram may be empty. Returns false when the call must be
// retried.
bool transferResult(long result, bool stream, int* out) {
  switch (tz_net_status_of(result)) {
    case TZ_NET_DONE:
      *out = result > 0 || !stream ? static_cast<int>(result) : -1;
      return true;
    case TZ_NET_AGAIN:
      *out = 0;
      return true;
    case TZ_NET_INTERRUPTED:
      return false;
    default:
      *out = -1;
      return true;
  }
}

// Milliseconds left of timeoutMs since start; -1 (no limit) for a negative timeout.
int remainingMs(int timeoutMs, uint32_t start) {
  if (timeoutMs < 0) return -1;
  // Unsigned subtraction survives the tick counter wrapping: start 0xFFFFFFF0 and now 0x10 give
  // spent 32, so a 100 ms timeout leaves 68.
  uint32_t spent = tz_tick_count() - start;
  return spent >= static_cast<uint32_t>(timeoutMs) ? 0 : static_cast<int>(timeoutMs - spent);
}

}  // namespace

tz_socket::tz_socket(int type) : closed(false), type(type), failed(false) {
  int kind = type == TZ_SOCKET_TCP ? SOCK_STREAM : SOCK_DGRAM;
  // Any type other than TZ_SOCKET_TCP makes a UDP socket.
  handle = ::socket(AF_INET, kind | SOCK_CLOEXEC, 0);
  if (handle < 0) {
    handle = -1;
    failed = true;
  }
}

tz_socket::tz_socket(int handle, int type)
    : handle(handle), closed(false), type(type), failed(handle < 0) {}

tz_socket::~tz_socket() {
  // After releaseHandle the handle is -1, so the destructor leaves the descriptor open.
  if (handle >= 0 && !closed) ::close(handle);
}

void tz_socket::flush() {}
uint32_t tz_socket::seek(uint32_t) { return 0; }
uint32_t tz_socket::size() { return 0; }
uint32_t tz_socket::tell() { return 0; }
void* tz_socket::map(uint32_t, uint32_t, int) { return nullptr; }
bool tz_socket::unmap(void*, uint32_t) { return false; }

int tz_socket::read(void* buffer, int count) { return plainRead(buffer, count); }

int tz_socket::write(const void* buffer, int count) { return plainWrite(buffer, count); }

int tz_socket::plainRead(void* buffer, int count) {
  // count is checked before the handle, so a read of 0 returns 0 even on a closed socket.
  if (count < 1) return 0;
  if (handle < 0 || closed) return -1;
  int out;
  // Only an interrupted call loops; every other status sets out.
  while (!transferResult(::recv(handle, buffer, count, 0), true, &out)) {
  }
  return out;
}

int tz_socket::plainWrite(const void* buffer, int count) {
  if (count < 1) return 0;
  if (handle < 0 || closed) return -1;
  int out;
  // MSG_NOSIGNAL turns a write to a gone peer into EPIPE, which gives -1 instead of SIGPIPE.
  while (!transferResult(::send(handle, buffer, count, MSG_NOSIGNAL), true, &out)) {
  }
  return out;
}

bool tz_socket::accept(tz_socket** out) {
  *out = nullptr;
  if (handle < 0 || closed) return false;
  for (;;) {
    // Only SOCK_CLOEXEC is passed, so on Linux the accepted socket blocks whatever the listener's
    // mode.
    int accepted = ::accept4(handle, nullptr, nullptr, SOCK_CLOEXEC);
    tz_net_status status = tz_net_status_of(accepted);
    if (status == TZ_NET_INTERRUPTED) continue;
    if (status != TZ_NET_DONE) return false;
    *out = new tz_socket(accepted, type);
    return true;
  }
}

int tz_socket::acceptWants() { return TZ_READABLE; }

bool tz_socket::relaysOneConnection() const { return false; }

int tz_socket::connectWants() { return TZ_WRITABLE | TZ_EXCEPTION; }

// Bits outside writable and exception are ignored: TZ_READABLE alone gives -1 (still under way),
// and TZ_WRITABLE gives TZ_WRITABLE (connected).
int tz_socket::connectStep(int ready) {
  int bits = ready & (TZ_WRITABLE | TZ_EXCEPTION);
  return bits ? bits : -1;
}

int tz_socket::readFrom(void* buffer, int count, tz_net_address** from) {
  if (from) *from = nullptr;
  if (count < 1) return 0;
  if (handle < 0 || closed) return -1;
  sockaddr_in sender;
  long result;
  int out;
  do {
    // length is reset on each try because recvfrom overwrites it.
    socklen_t length = sizeof(sender);
    memset(&sender, 0, sizeof(sender));
    result = ::recvfrom(handle, buffer, count, 0, reinterpret_cast<sockaddr*>(&sender), &length);
  } while (!transferResult(result, false, &out));
  // An empty datagram returns 0 and gives no sender address.
  if (out > 0 && from) *from = new tz_net_address(sender);
  return out;
}

int tz_socket::writeTo(const void* buffer, int count, const tz_net_address* to) {
  // Unlike write, a count of 0 is sent, as an empty datagram.
  if (!to || count < 0) return -1;
  if (handle < 0 || closed) return -1;
  const sockaddr_in& address = to->sockAddr();
  int out;
  while (!transferResult(::sendto(handle, buffer, count, MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&address), sizeof(address)),
                         false, &out)) {
  }
  return out;
}

int tz_socket::wait(int mask, int timeoutMs) {
  // A closed or invalid socket reports the exception bit at once, but only when the mask asks for
  // it.
  if (handle < 0 || closed) return mask & TZ_EXCEPTION;
  uint32_t start = tz_tick_count();
  for (;;) {
    pollfd one = {handle, static_cast<short>(tz_poll_events_for(mask)), 0};
    // The time left is recomputed on each pass, so signals do not stretch the total wait.
    int n = ::poll(&one, 1, remainingMs(timeoutMs, start));
    tz_net_status status = tz_net_status_of(n);
    if (status == TZ_NET_INTERRUPTED) continue;
    if (status != TZ_NET_DONE) return mask & TZ_EXCEPTION;
    if (n == 0) return 0;
    // 0 also when only bits outside the mask came (a hang-up while waiting to
    // write without the exception bit): waiting on would only spin, and the
    // caller's next read or write finds the failure.
    return tz_mask_from_poll_events(static_cast<uint16_t>(one.revents)) & mask;
  }
}

void tz_socket::addToSet(tz_socket_set* set, int mask) {
  // The set functions only pass the descriptor on; a null set is ignored.
  if (set) set->add(handle, mask);
}

void tz_socket::addOnceToSet(tz_socket_set* set, int mask, uint32_t tag) {
  if (set) set->addOneShot(handle, mask, tag);
}

void tz_socket::rearmIn(tz_socket_set* set, int mask, uint32_t tag) {
  if (set) set->rearm(handle, mask, tag);
}

void tz_socket::removeFromSet(tz_socket_set* set) {
  if (set) set->remove(handle);
}

int tz_socket::readyIn(tz_socket_set* set, int mask) {
  return set ? set->isSet(handle, mask) : 0;
}

bool tz_socket::close() {
  if (handle < 0 || closed) return false;
  ::close(handle);
  // The handle number is kept, but closed stops every later use and the destructor's close.
  closed = true;
  return true;
}

bool tz_socket::setBlocking(bool blocking) {
  if (handle < 0 || closed) return false;
  // F_GETFL first, so only O_NONBLOCK changes and the other status flags stay.
  int flags = ::fcntl(handle, F_GETFL);
  if (flags < 0) return false;
  flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return ::fcntl(handle, F_SETFL, flags) == 0;
}

bool tz_socket::setNoDelay(bool noDelay) {
  // type 1 is TZ_SOCKET_TCP; TCP_NODELAY means nothing for UDP.
  if (handle < 0 || closed || type != 1) return false;
  int value = noDelay ? 1 : 0;
  return ::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &value, sizeof(value)) == 0;
}

tz_net_address* tz_socket::localAddress() {
  sockaddr_in address;
  memset(&address, 0, sizeof(address));
  socklen_t length = sizeof(address);
  if (handle >= 0 && !closed)
    ::getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length);
  return new tz_net_address(address);
}

tz_net_address* tz_socket::remoteAddress() {
  if (handle < 0 || closed) return nullptr;
  sockaddr_in address;
  memset(&address, 0, sizeof(address));
  socklen_t length = sizeof(address);
  if (::getpeername(handle, reinterpret_cast<sockaddr*>(&address), &length) != 0) return nullptr;
  // Only IPv4 peers are returned.
  if (address.sin_family != AF_INET) return nullptr;
  return new tz_net_address(address);
}

bool tz_socket::connectTo(const tz_net_address* address, bool wait) {
  if (!address || handle < 0 || closed) return false;
  // Non-blocking first, so connect returns at once with EINPROGRESS instead of waiting.
  if (!wait && !setBlocking(false)) return false;
  const sockaddr_in& target = address->sockAddr();
  int result = ::connect(handle, reinterpret_cast<const sockaddr*>(&target), sizeof(target));
  tz_net_status status = tz_net_status_of(result);
  if (status == TZ_NET_DONE) return true;
  // Without waiting, a connect that failed at once leaves the socket
  // unconnected, and the next wait reports that as the exception bit (a
  // hang-up), just as for a connect that fails later.
  if (!wait) return true;
  // With wait, only an interrupted or in-progress connect goes on to the poll below.
  if (status != TZ_NET_INTERRUPTED && status != TZ_NET_IN_PROGRESS) return false;
  // A blocking connect interrupted by a signal goes on in the background:
  // wait for it and read its outcome.
  for (;;) {
    pollfd one = {handle, POLLOUT, 0};
    // The poll has no timeout; the kernel's own connect timeout bounds it.
    int n = ::poll(&one, 1, -1);
    status = tz_net_status_of(n);
    if (status == TZ_NET_INTERRUPTED) continue;
    if (status != TZ_NET_DONE) return false;
    break;
  }
  int error = 0;
  socklen_t length = sizeof(error);
  // SO_ERROR holds the outcome of the finished connect; 0 means connected.
  if (::getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
  return tz_net_status_of_code(error) == TZ_NET_DONE;
}

bool tz_socket::bindAndListen(uint16_t port, int backlog) {
  if (handle < 0 || closed) return false;
  int one = 1;
  // SO_REUSEADDR must be set before bind, so that a port still in TIME_WAIT can be bound again.
  if (::setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0) return false;
  sockaddr_in address;
  memset(&address, 0, sizeof(address));
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  if (::bind(handle, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) return false;
  // A UDP socket is only bound.
  if (type == TZ_SOCKET_TCP && ::listen(handle, backlog) != 0) return false;
  return true;
}

int tz_socket::releaseHandle() {
  int released = handle;
  // closed is left unchanged; the -1 handle alone makes every call treat the socket as invalid.
  handle = -1;
  return released;
}

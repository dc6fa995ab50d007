// The proxy handshake; see tz_proxy_socket.h.
//
// Every step that waits uses the plain socket's wait with the time left of
// the caller's limit, recomputed before each step. Replies are read to their
// exact length, so that no byte relayed after a reply is taken with it, and a
// reply that does not arrive within the time fails the handshake, except
// while a bind waits for its peer (states 5 and 11): that may take as long as
// the peer takes, so running out of time there only ends this wait.
#include "network/tz_proxy_socket.h"

#include <string.h>

#include "network/tz_net_address.h"
#include "network/tz_proxy_holder.h"
#include "tzmin/memory/tz_wipe.h"
#include "tzmin/string/tz_string.h"
#include "tzmin/threads/tz_time.h"

namespace {

const uint8_t kSocks4Version = 4;
const uint8_t kSocks4Granted = 90;
const uint8_t kSocks5Version = 5;
const uint8_t kSocksConnect = 1;
const uint8_t kSocksBind = 2;
const uint8_t kMethodNone = 0;
const uint8_t kMethodPassword = 2;
const uint8_t kPasswordVersion = 1;
const uint8_t kAddressIPv4 = 1;
const uint8_t kAddressName = 3;
const int kMaxName = 255;            // longest host name, user name or password
const int kMaxRequest = 10 + kMaxName;
// How long accept lets one handshake step take; it is called when the proxy
// connection is readable, so the data is normally there already.
const int kAcceptStepMs = 1000;

}  // namespace

tz_proxy_socket::tz_proxy_socket(tz_proxy_holder* protocol, tz_socket* plain, int initialState,
                                 bool bindMode, const tz_net_address* target)
    : tz_socket(plain ? plain->releaseHandle() : -1, TZ_SOCKET_TCP),
      bindMode(bindMode),
      target(target ? target->clone() : new tz_net_address()),
      protocol(protocol),
      bindPort(0),
      state(initialState) {
  delete plain;
  if (handle < 0) state = kFailed;
}

tz_proxy_socket::~tz_proxy_socket() { delete target; }

int tz_proxy_socket::initialState(uint32_t proxyType) {
  switch (proxyType) {
    case 1:
      return kSocks4Request;
    case 2:
      return kSocks5Offer;
    case 3:
      return kHttpsStart;
    default:
      return kFailed;
  }
}

int tz_proxy_socket::read(void* buffer, int count) {
  return state == kEstablished ? plainRead(buffer, count) : 0;
}

int tz_proxy_socket::write(const void* buffer, int count) {
  return state == kEstablished ? plainWrite(buffer, count) : 0;
}

int tz_proxy_socket::remaining() const {
  if (waitLimit <= 0) return -1;
  uint32_t spent = tz_tick_count() - waitStart;
  return spent >= static_cast<uint32_t>(waitLimit) ? 0 : static_cast<int>(waitLimit - spent);
}

tz_proxy_socket::WaitResult tz_proxy_socket::waitFor(int bit) {
  // The exception bit is always asked for, so that a broken connection ends
  // the step at once instead of looking like a time-out.
  int ready = tz_socket::wait(bit | TZ_EXCEPTION, remaining());
  if (ready & bit) return kReady;
  return ready & TZ_EXCEPTION ? kBroken : kTimedOut;
}

bool tz_proxy_socket::receive(uint8_t* buffer, int count) {
  int got = 0;
  while (got < count) {
    if (waitFor(TZ_READABLE) != kReady) return false;
    int n = plainRead(buffer + got, count - got);
    if (n < 0) return false;
    if (n == 0 && remaining() == 0) return false;
    got += n;
  }
  return true;
}

bool tz_proxy_socket::sendAll(const uint8_t* buffer, int count) {
  return plainWrite(buffer, count) == count;
}

int tz_proxy_socket::fail(int mask) {
  state = kFailed;
  return mask & TZ_EXCEPTION;
}

void tz_proxy_socket::takeAddress(const uint8_t* ip, const uint8_t* port) {
  uint32_t address;
  memcpy(&address, ip, 4);
  target->setIp(address);
  target->setPort(static_cast<uint16_t>(port[0] << 8 | port[1]));
  target->setName(nullptr);
}

int tz_proxy_socket::replied(int mask, bool peer, int32_t peerState) {
  if (peer) {
    state = kPeerReady;
    return mask & TZ_READABLE;
  }
  state = bindMode ? peerState : kEstablished;
  return mask & TZ_WRITABLE;
}

uint16_t tz_proxy_socket::requestPort() const { return bindMode ? bindPort : target->port(); }

int tz_proxy_socket::socks4Request(uint8_t* b) const {
  const char* name = target->name();
  int nameLength = name ? static_cast<int>(strlen(name)) : 0;
  if (nameLength > kMaxName) return -1;
  uint16_t port = requestPort();
  int n = 0;
  b[n++] = kSocks4Version;
  b[n++] = bindMode ? kSocksBind : kSocksConnect;
  b[n++] = static_cast<uint8_t>(port >> 8);
  b[n++] = static_cast<uint8_t>(port);
  if (name) {
    // 0.0.0.1 tells a SOCKS4A proxy that the name follows the user id.
    const uint8_t marker[4] = {0, 0, 0, 1};
    memcpy(b + n, marker, 4);
  } else {
    uint32_t ip = target->ip();
    memcpy(b + n, &ip, 4);
  }
  n += 4;
  b[n++] = 0;  // empty user id
  if (name) {
    memcpy(b + n, name, nameLength);
    n += nameLength;
    b[n++] = 0;
  }
  return n;
}

int tz_proxy_socket::socks5Request(uint8_t* b) const {
  const char* name = target->name();
  int nameLength = name ? static_cast<int>(strlen(name)) : 0;
  if (nameLength > kMaxName) return -1;
  uint16_t port = requestPort();
  int n = 0;
  b[n++] = kSocks5Version;
  b[n++] = bindMode ? kSocksBind : kSocksConnect;
  b[n++] = 0;
  if (name) {
    b[n++] = kAddressName;
    b[n++] = static_cast<uint8_t>(nameLength);
    memcpy(b + n, name, nameLength);
    n += nameLength;
  } else {
    b[n++] = kAddressIPv4;
    uint32_t ip = target->ip();
    memcpy(b + n, &ip, 4);
    n += 4;
  }
  b[n++] = static_cast<uint8_t>(port >> 8);
  b[n++] = static_cast<uint8_t>(port);
  return n;
}

bool tz_proxy_socket::sendCredentials() {
  tz_string userName, password;
  protocol->credentials(&userName, &password);
  int userLength = userName.length();
  int passwordLength = password.length();
  if (userLength < 1 || passwordLength < 1 || userLength > kMaxName || passwordLength > kMaxName) {
    tz_wipe(&password);
    return false;
  }
  uint8_t message[3 + 2 * kMaxName];
  int n = 0;
  message[n++] = kPasswordVersion;
  message[n++] = static_cast<uint8_t>(userLength);
  memcpy(message + n, userName.text(), userLength);
  n += userLength;
  message[n++] = static_cast<uint8_t>(passwordLength);
  memcpy(message + n, password.text(), passwordLength);
  n += passwordLength;
  bool sent = sendAll(message, n);
  // The copies of the password do not linger on the stack or the heap.
  tz_wipe(message, sizeof(message));
  tz_wipe(&password);
  return sent;
}

int tz_proxy_socket::wait(int mask, int timeoutMs) {
  waitStart = tz_tick_count();
  waitLimit = timeoutMs;
  uint8_t buffer[kMaxRequest];
  for (;;) {
    switch (state) {
      case kHttpsStart:
        // No HTTPS handshake exists: the proxy is never used.
        waitFor(TZ_WRITABLE);
        return fail(mask);

      case kSocks4Request: {
        if (waitFor(TZ_WRITABLE) != kReady) return fail(mask);
        int n = socks4Request(buffer);
        if (n < 0 || !sendAll(buffer, n)) return fail(mask);
        state = kSocks4Reply;
        break;
      }

      case kSocks4Reply:
      case kSocks4PeerReply: {
        bool peer = state == kSocks4PeerReply;
        if (peer && waitFor(TZ_READABLE) == kTimedOut) return 0;
        if (!receive(buffer, 8)) return fail(mask);
        if ((buffer[0] != 0 && buffer[0] != kSocks4Version) || buffer[1] != kSocks4Granted)
          return fail(mask);
        takeAddress(buffer + 4, buffer + 2);
        return replied(mask, peer, kSocks4PeerReply);
      }

      case kSocks5Offer: {
        if (waitFor(TZ_WRITABLE) != kReady) return fail(mask);
        const uint8_t offer[4] = {kSocks5Version, 2, kMethodNone, kMethodPassword};
        if (!sendAll(offer, 4)) return fail(mask);
        state = kSocks5Method;
        break;
      }

      case kSocks5Method:
        if (!receive(buffer, 2) || buffer[0] != kSocks5Version) return fail(mask);
        if (buffer[1] == kMethodNone) {
          state = kSocks5Request;
        } else if (buffer[1] == kMethodPassword) {
          if (!sendCredentials()) return fail(mask);
          state = kSocks5AuthReply;
        } else {
          return fail(mask);
        }
        break;

      case kSocks5AuthReply:
        if (!receive(buffer, 2) || buffer[0] != kPasswordVersion || buffer[1] != 0) return fail(mask);
        state = kSocks5Request;
        break;

      case kSocks5Request: {
        int n = socks5Request(buffer);
        if (n < 0 || !sendAll(buffer, n)) return fail(mask);
        state = kSocks5Reply;
        break;
      }

      case kSocks5Reply:
      case kSocks5PeerReply: {
        bool peer = state == kSocks5PeerReply;
        if (peer && waitFor(TZ_READABLE) == kTimedOut) return 0;
        // Version, reply code, reserved, address type; only an IPv4 address
        // (type 1) is taken, whose 4 bytes and port then follow.
        if (!receive(buffer, 4)) return fail(mask);
        if (buffer[0] != kSocks5Version || buffer[1] != 0 || buffer[3] != kAddressIPv4) return fail(mask);
        if (!receive(buffer + 4, 6)) return fail(mask);
        takeAddress(buffer + 4, buffer + 8);
        return replied(mask, peer, kSocks5PeerReply);
      }

      case kPeerReady:
        return mask & TZ_READABLE;

      case kEstablished:
        return tz_socket::wait(mask, remaining());

      default:
        return fail(mask);
    }
  }
}

bool tz_proxy_socket::accept(tz_socket** out) {
  *out = nullptr;
  if (!bindMode) return false;
  if (state != kPeerReady && state != kFailed) wait(TZ_READABLE, kAcceptStepMs);
  if (state != kPeerReady) return false;
  return acceptProxied(out, nullptr);
}

bool tz_proxy_socket::acceptProxied(tz_socket** out, tz_net_address** address) {
  *out = nullptr;
  if (address) *address = nullptr;
  if (!bindMode) return false;
  while (state != kPeerReady && state != kFailed) wait(TZ_READABLE, 0);
  if (state != kPeerReady) return false;
  tz_socket* accepted = new tz_socket(releaseHandle(), TZ_SOCKET_TCP);
  accepted->setBlocking(true);
  *out = accepted;
  if (address) *address = target->clone();
  state = kFailed;
  return true;
}

tz_net_address* tz_proxy_socket::boundAddress() { return target->clone(); }

// In-memory sockets; see MemorySocket.h.
#include "support/MemorySocket.h"

#include <cstring>

#include "network/tz_net_address.h"

namespace {
// The local end of every memory socket: 127.0.0.1, in network order.
const uint8_t kLoopback[4] = {127, 0, 0, 1};

uint32_t loopback() {
  uint32_t address;
  memcpy(&address, kLoopback, sizeof address);
  return address;
}
}  // namespace

// Handle -1 means no system descriptor. The stream starts writable, as a connect that succeeded.
MemoryStreamSocket::MemoryStreamSocket(const uint8_t* input, size_t size, uint32_t peerAddress,
                                       uint16_t peerPort, int piece)
    : tz_socket(-1, TZ_SOCKET_TCP),
      readyMask(TZ_WRITABLE),
      input(input),
      size(size),
      peerAddress(peerAddress),
      peerPort(peerPort),
      piece(piece) {
  failed = false;
}

// A count below 1 moves nothing and returns 0. Once the stream is closed or every byte is read,
// the result is -1, the peer-closed signal. Example: size 10, position 8, piece 4: a read of 100
// is cut to 4, then to the 2 left, and returns 2.
int MemoryStreamSocket::read(void* buffer, int count) {
  if (count < 1) return 0;
  if (closed || position == size) return -1;
  size_t n = static_cast<size_t>(limit(count));
  if (n > size - position) n = size - position;
  memcpy(buffer, input + position, n);
  position += n;
  return static_cast<int>(n);
}

// Bytes are only counted, never stored. The piece limit still applies, so callers see partial
// writes.
int MemoryStreamSocket::write(const void*, int count) {
  if (count < 1) return 0;
  if (closed) return -1;
  int n = limit(count);
  bytesWritten += static_cast<size_t>(n);
  return n;
}

// The timeout is ignored. A closed stream answers only with the exception bit, and only when it
// was asked for.
int MemoryStreamSocket::wait(int mask, int) { return closed ? mask & TZ_EXCEPTION : readyMask & mask; }

bool MemoryStreamSocket::close() {
  if (closed) return false;
  closed = true;
  return true;
}

tz_net_address* MemoryStreamSocket::localAddress() { return new tz_net_address(loopback(), 4661); }

tz_net_address* MemoryStreamSocket::remoteAddress() { return new tz_net_address(peerAddress, peerPort); }

MemoryDatagramSocket::MemoryDatagramSocket() : tz_socket(-1, TZ_SOCKET_UDP) { failed = false; }

void MemoryDatagramSocket::queue(const uint8_t* data, size_t size, uint32_t address, uint16_t port) {
  datagrams.push_back(Datagram{std::vector<uint8_t>(data, data + size), address, port});
}

// Plain reads never return data; queued datagrams come out only through readFrom.
int MemoryDatagramSocket::read(void*, int) { return closed ? -1 : 0; }

// Closing is checked before the count here, so on a closed socket even a zero-byte write returns
// -1.
int MemoryDatagramSocket::write(const void*, int count) {
  if (closed) return -1;
  if (count < 1) return 0;
  datagramsSent++;
  bytesSent += static_cast<size_t>(count);
  return count;
}

// Each call takes exactly one datagram, cut to count. Example: a 10-byte datagram read with count
// 4 returns 4 and its other 6 bytes are lost.
int MemoryDatagramSocket::readFrom(void* buffer, int count, tz_net_address** from) {
  if (from) *from = nullptr;
  if (closed) return -1;
  if (datagrams.empty() || count < 1) return 0;
  Datagram& next = datagrams.front();
  size_t n = next.bytes.size() < static_cast<size_t>(count) ? next.bytes.size() : static_cast<size_t>(count);
  if (n > 0) memcpy(buffer, next.bytes.data(), n);
  // *from is set only when bytes were copied, so an empty datagram is consumed with 0 returned and
  // *from left null.
  if (from && n > 0) *from = new tz_net_address(next.address, next.port);
  datagrams.pop_front();
  return static_cast<int>(n);
}

// The destination is ignored; sending counts exactly as write does.
int MemoryDatagramSocket::writeTo(const void* buffer, int count, const tz_net_address*) {
  return write(buffer, count);
}

bool MemoryDatagramSocket::close() {
  if (closed) return false;
  closed = true;
  return true;
}

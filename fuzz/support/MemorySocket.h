// Sockets without a descriptor for the fuzz targets: the code under test reads and writes them as
// it would a non-blocking socket, and the bytes come from (and go to) memory. A stream carries what
// a peer sent before it closed; a datagram socket holds a queue of datagrams with their senders.
// Each is used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "network/tz_socket.h"

// A connected TCP stream. Reads give the peer's bytes, then -1 (the peer closed); writes are
// counted and dropped. With piece > 0 no read or write moves more than piece bytes, so messages
// cross readiness cycles in pieces.
class MemoryStreamSocket : public tz_socket {
 public:
  // input (size bytes) is borrowed and must outlive the socket. peerAddress is in network order.
  MemoryStreamSocket(const uint8_t* input, size_t size, uint32_t peerAddress, uint16_t peerPort, int piece);

  int read(void* buffer, int count) override;
  int write(const void* buffer, int count) override;
  // readyMask & mask, at once.
  int wait(int mask, int timeoutMs) override;
  void addToSet(tz_socket_set*, int) override {}
  void removeFromSet(tz_socket_set*) override {}
  int readyIn(tz_socket_set*, int) override { return 0; }
  bool close() override;
  bool setBlocking(bool) override { return true; }
  tz_net_address* localAddress() override;
  tz_net_address* remoteAddress() override;

  // Whether every input byte has been read.
  bool drained() const { return position == size; }
  // What wait reports: writable for a connect that succeeded, the exception bit for one refused.
  int readyMask;
  size_t bytesWritten = 0;

 private:
  int limit(int count) const { return piece > 0 && count > piece ? piece : count; }

  const uint8_t* input;  // borrowed
  size_t size;
  size_t position = 0;
  uint32_t peerAddress;
  uint16_t peerPort;
  int piece;
};

// A UDP socket. readFrom gives the queued datagrams in order (cut to the reader's buffer, as the
// system does), then 0; writes and writeTo are counted and dropped.
class MemoryDatagramSocket : public tz_socket {
 public:
  MemoryDatagramSocket();

  // Queues a copy of a datagram from address (network order) and port.
  void queue(const uint8_t* data, size_t size, uint32_t address, uint16_t port);
  bool pending() const { return !datagrams.empty(); }

  int read(void* buffer, int count) override;
  int write(const void* buffer, int count) override;
  int readFrom(void* buffer, int count, tz_net_address** from) override;
  int writeTo(const void* buffer, int count, const tz_net_address* to) override;
  int wait(int mask, int) override { return mask & TZ_WRITABLE; }
  void addToSet(tz_socket_set*, int) override {}
  void removeFromSet(tz_socket_set*) override {}
  int readyIn(tz_socket_set*, int) override { return 0; }
  bool close() override;
  bool setBlocking(bool) override { return true; }

  size_t datagramsSent = 0;
  size_t bytesSent = 0;

 private:
  struct Datagram {
    std::vector<uint8_t> bytes;
    uint32_t address;
    uint16_t port;
  };
  std::deque<Datagram> datagrams;
};

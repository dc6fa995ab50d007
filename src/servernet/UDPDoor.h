// A UDP endpoint of the server, served like any connection: the pool polls it on its thread and
// one worker at a time runs doTask, which takes every waiting datagram (up to a bound per run)
// and hands each to handleDatagram with a stream bounded by the datagram's own size. Answers go
// back to the sender with sendReply.
//
// Threads: from, request and reply are used only inside doTask (under `lock`, one worker).
#pragma once

#include <cstdint>

#include "sessions/Connection.h"

class socketpool;
class tz_memory_file;
class tz_net_address;
class tz_net_protocol;
class UdpBudget;

class UDPDoor : public Connection {
 public:
  // The largest datagram received, and the largest reply.
  static constexpr uint32_t kBufferSize = 3072;
  // Datagrams handled in one run at most; more waiting ones wait for the next run (the socket
  // stays readable), so a flood cannot hold a worker for ever.
  static constexpr int kMaxDatagramsPerRun = 256;

  // Opens a UDP socket through net (borrowed; null: none) bound to port on all local addresses
  // (timeoutMs matters only through a proxy) and makes it non-blocking; on failure prints "ERROR: couldn't create UDPDoor\n" and
  // stays without a socket. The most derived class joins the pool with joinPool once it is
  // complete. Its id is 0.
  UDPDoor(socketpool* pool, tz_net_protocol* net, int port, int timeoutMs);
  ~UDPDoor() override;

  // Handles the waiting datagrams (see above), then clears busy.
  void doTask(socketpool* pool) override;

  // One datagram: request reads it from its first byte, within its size. A field that runs past
  // its end raises tz_err, which drops the datagram. Nothing here.
  virtual void handleDatagram();

  // Whether the socket could be opened (a door without one is never in the pool).
  bool isOpen() const { return socket != nullptr; }

 protected:
  // Adds the door to its pool. Call once, at the end of the most derived constructor.
  void joinPool();
  // Every datagram sent from now on must fit budget (borrowed; null: no limit), or is dropped.
  void useBudget(UdpBudget* budget) { budget_ = budget; }
  // Sends the first length bytes of reply's buffer to from.
  void sendReply(uint32_t length);
  // Sends the first length bytes of reply's buffer to the address and port (see sendDatagramTo).
  void sendReplyTo(uint32_t length, uint32_t address, uint16_t port);
  // Sends count bytes to from.
  void sendDatagram(const void* data, uint32_t count);
  // Sends count bytes to the IPv4 address (first dotted number in the low byte) and port, from
  // the door's own socket, so that an answer comes back to the door.
  void sendDatagramTo(const void* data, uint32_t count, uint32_t address, uint16_t port);
  // The dotted address of from, into text (16 bytes).
  char* fromText(char* text) const;

  tz_net_address* from;     // owned: the sender of the datagram being handled, else null
  tz_memory_file* request;  // the datagram being handled (over requestBuffer), else null
  tz_memory_file* reply;    // owned: a fixed stream over replyBuffer; writes past it raise

 private:
  static tz_socket* openSocket(tz_net_protocol* net, int port, int timeoutMs, socketpool* pool);
  // Handles one datagram of size bytes from sender (owned from now on).
  void handleOne(uint32_t size, tz_net_address* sender);

  // Sends count bytes to to when the budget allows.
  void sendWithinBudget(const void* data, uint32_t count, const tz_net_address* to);

  UdpBudget* budget_ = nullptr;  // borrowed, may be null
  uint8_t* requestBuffer;  // owned, kBufferSize bytes
  uint8_t* replyBuffer;    // owned, kBufferSize bytes
};

// A TCP or UDP socket that is also a byte stream. A socket blocks until it is
// made non-blocking; on a non-blocking socket read and write return 0 when
// they would block and -1 when the peer closed or the socket failed. Writes
// never raise SIGPIPE; calls interrupted by a signal are retried; descriptors
// are close-on-exec. The socket operations take no lock: one thread at a time
// uses a socket.
#pragma once

#include <stdint.h>

#include "network/tz_socket_set.h"
#include "tzmin/file/tz_file.h"

class tz_net_address;

// Socket types.
const int TZ_SOCKET_UDP = 0;  // any value other than TZ_SOCKET_TCP
const int TZ_SOCKET_TCP = 1;

class tz_socket : public tz_file {
 public:
  // A new IPv4 socket: TCP for type 1, UDP for any other; check hasFailed().
  explicit tz_socket(int type);
  // Adopts an open descriptor (from accept) of the given type.
  tz_socket(int handle, int type);

  void flush() override;
  // Bytes read; 0 when nothing can be read now (non-blocking) or count < 1;
  // -1 when the peer closed the connection or the socket failed.
  int read(void* buffer, int count) override;
  // Bytes written; 0 when nothing can be written now (non-blocking) or
  // count < 1; -1 when the peer is gone or the socket failed.
  int write(const void* buffer, int count) override;
  uint32_t seek(uint32_t position) override;  // 0
  uint32_t size() override;                   // 0
  uint32_t tell() override;                   // 0
  void* map(uint32_t offset, uint32_t count, int mode) override;  // null
  bool unmap(void* p, uint32_t count) override;                  // false
  // Closes the descriptor unless it is invalid or already closed.
  ~tz_socket() override;

  // Accepts a connection on a listening socket: *out receives a new socket of
  // the same type (the caller deletes it). False (and *out null) when nothing
  // was accepted, also when the call would block.
  virtual bool accept(tz_socket** out);
  // For an event loop serving a listening socket: the mask bits to watch
  // before accept has something to do (TZ_READABLE here); 0 once the socket
  // can accept no more, so that its owner listens anew.
  virtual int acceptWants();
  // True for a listening socket that hands over one connection and is then
  // spent (a proxy's BIND); its owner listens anew after each.
  virtual bool relaysOneConnection() const;
  // For an event loop finishing a connect started without waiting (the
  // socket layer's connect without wait): connectWants gives the mask bits
  // to watch (the writable and exception bits here); connectStep takes the
  // bits found ready and gives the outcome: -1 while still under way, else
  // the mask bits of the end, exactly TZ_WRITABLE when connected. A proxy
  // socket runs its handshake through them.
  virtual int connectWants();
  virtual int connectStep(int ready);
  // Receives one datagram: bytes received, 0 when none is waiting (or it was
  // empty), -1 on failure. With from not null and a positive result, *from
  // receives a new address of the sender (the caller deletes it), else null.
  virtual int readFrom(void* buffer, int count, tz_net_address** from);
  // Sends one datagram to the address: bytes sent, 0 when it would block, -1
  // on failure.
  virtual int writeTo(const void* buffer, int count, const tz_net_address* to);
  // Waits until the socket is ready for one of the mask bits (TZ_READABLE,
  // TZ_WRITABLE, TZ_EXCEPTION), at most timeoutMs (negative: no limit).
  // Returns the bits that are ready, 0 when the time ran out.
  virtual int wait(int mask, int timeoutMs);
  // Registers the socket in the set for the mask bits.
  virtual void addToSet(tz_socket_set* set, int mask);
  // Registers the socket in the set for the mask bits once (see
  // tz_socket_set::addOneShot), with a tag that comes back with its reports;
  // rearmIn asks for one more report, from any thread.
  void addOnceToSet(tz_socket_set* set, int mask, uint32_t tag = 0);
  void rearmIn(tz_socket_set* set, int mask, uint32_t tag = 0);
  // Takes the socket out of the set (one registration of each bit).
  virtual void removeFromSet(tz_socket_set* set);
  // The mask bits for which the set's last select found the socket ready.
  virtual int readyIn(tz_socket_set* set, int mask);
  // False when the descriptor is invalid or already closed; else closes it.
  virtual bool close();
  // setBlocking(false) makes the socket non-blocking. False on failure.
  virtual bool setBlocking(bool blocking);
  // setNoDelay(true) sends small writes at once instead of holding them back
  // until earlier data is acknowledged (TCP only). False on failure.
  bool setNoDelay(bool noDelay);
  // New addresses (the caller deletes them): the local one (0.0.0.0:0 when
  // unknown), the peer's (null when unknown or not connected).
  virtual tz_net_address* localAddress();
  virtual tz_net_address* remoteAddress();

  // Connects to a numeric address. With wait, a blocking connect (false when
  // it failed). Without, the socket is made non-blocking and the connect only
  // started; a later wait reports writable once connected, or the exception
  // bit when the connect failed. Returns false when the connect could not be
  // started.
  bool connectTo(const tz_net_address* address, bool wait);
  // Binds to all local addresses at the port with SO_REUSEADDR, and listens
  // with the backlog for a TCP socket. False on failure.
  bool bindAndListen(uint16_t port, int backlog);

  bool hasFailed() const { return failed; }
  bool isClosed() const { return closed; }
  int socketType() const { return type; }
  // The descriptor, or -1.
  int descriptor() const { return handle; }
  // Gives the descriptor up: the socket no longer uses or closes it (it acts
  // as an invalid one). Returns it, for another socket object to adopt.
  int releaseHandle();

 protected:
  // read and write of the plain socket, for subclasses that gate them.
  int plainRead(void* buffer, int count);
  int plainWrite(const void* buffer, int count);

  int handle;   // owned descriptor, or -1
  bool closed;  // set once close() has closed the descriptor
  int type;     // TZ_SOCKET_TCP, or anything else for UDP
  bool failed;  // set when the descriptor could not be created
};

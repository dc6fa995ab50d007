// One socket that the server serves: it owns the socket, queues outgoing
// packets, assembles the incoming message and hands each complete message to a
// virtual handler. The socket pool (socketpool.h) polls a connection on its
// one thread and hands it to one worker at a time, which runs doTask.
//
// Threads: doTask runs on one worker at a time (the busy protocol below) and
// holds `lock` for its whole run; the pool's thread polls it (socketpool's
// pollReady, after its PollKind) and the pool's teardown thread releases it;
// send and requestClose may be called from any thread.
// A connection that is in a pool is deleted only by the pool (release).
#pragma once

#include <atomic>
#include <cstdint>

#include "sessions/Packet.h"
#include "tzmin/LockedList.h"
#include "tzmin/string/tz_string.h"
#include "tzmin/threads/tz_critical_section.h"

class socketpool;
class StreamClaims;
struct PoolMember;
class tz_file;
class tz_log_sink;
class tz_socket;

// Readiness bits of `readiness` (the socket layer's mask bits).
const uint32_t kReadable = 1;
const uint32_t kWritable = 2;
const uint32_t kErrorBit = 4;

class Connection {
 public:
  // An outgoing endpoint: id is the peer's IPv4 address (first dotted number
  // in the lowest byte), port its port; no socket and no pool yet.
  Connection(uint32_t address, uint32_t port);
  // An accepted socket (owned from now on) served by pool; id and port 0.
  Connection(tz_socket* socket, socketpool* pool);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Serves the connection once: a queued packet written, a piece of the
  // incoming message read and, once complete, handled. Run by a worker.
  virtual void doTask(socketpool* pool);
  // A message after the first. The payload stream stands after the type
  // byte. False closes the connection. Here: reports the type as unknown.
  virtual bool handleMessage(uint8_t type, tz_file* payload);
  // The first message. Here: sets established and forwards to handleMessage.
  virtual bool handleFirstMessage(uint8_t type, tz_file* payload);
  // Sets busy, closes and deletes the socket, deletes the queued packets.
  virtual ~Connection();
  // Deletes the connection once a worker still leaving doTask has let go of
  // `lock`. The pool calls it after taking the socket out of its set, on its
  // teardown thread (the deletion of a client connection may wait for the
  // file index and the client registry).
  virtual void release();
  // Whether an accepting door may take another socket: false here.
  virtual bool canAccept();
  // Deletes the connection.
  virtual void destroy();
  // The peer's address as "%d.%d.%d.%d" (empty when not known yet).
  virtual const char* addressText();

  // The most bytes (headers and payloads) that outgoing may hold; a single
  // packet may be larger. A peer that takes its replies more slowly than it
  // asks for them (or not at all) would otherwise make the server hold them
  // without bound.
  static constexpr uint64_t kMaxQueuedBytes = 4u * 1024 * 1024;

  // Queues packet (the connection takes ownership) and returns at once; it
  // goes out when the socket is next writable. Any thread. A packet that
  // would take a non-empty queue past kMaxQueuedBytes is dropped instead and
  // the connection closes (requestClose).
  void send(Packet* packet);
  // Set once the peer may receive compressed frames: send then compresses
  // each packet that shrinks by it (Packet::compress). Any thread.
  std::atomic<bool> compressReplies{false};
  // Marks the connection for closing and makes the pool notice it: the next
  // poll hands it to a worker whose doTask removes it. Any thread. This is
  // the way to set closing; the pool never polls an idle socket on its own.
  void requestClose();
  bool isClosing() const { return closing; }
  bool isBusy() const { return busy; }
  // True when packets wait in outgoing. Any thread.
  bool hasQueued() const;
  // How the pool polls a connection: what it waits for and what an error
  // report means. The pool's one pollReady (socketpool) reads it.
  enum class PollKind {
    kStream,    // a connected socket: readable and error, writable while
                // packets are queued; an error removes the connection
    kListener,  // a listening door: readable (a socket to accept) and error;
                // an error removes the door. When its socket relays one
                // connection (a proxy's BIND): what the handshake waits for,
                // and an error goes to its worker
    kDatagram,  // a UDP door: readable; an error counts as readable, since
                // only a read clears it
  };
  PollKind pollKind() const { return pollKind_; }
  tz_socket* connectionSocket() const { return socket; }
  // Where the connection reports: its pool's log, or the default log while it
  // has no pool. Any thread.
  tz_log_sink& log() const;

  // Guards the connection's state for the whole of a doTask.
  tz_critical_section lock;

  // Written only by the thread that runs doTask (or before the connection is
  // shared); cross-thread readers of a client connection's id hold the
  // client registry's lock, under which the login sets it.
  uint32_t id;
  uint32_t port;
  uint64_t bytesSent;      // by the worker in doTask; 64-bit: a long session moves gigabytes
  uint64_t bytesReceived;  // by the worker in doTask

 protected:
  // Ends a doTask that keeps the connection: arms the socket again or has
  // the pool register it, and clears busy (socketpool::finished). Called
  // with `lock` held: once busy is cleared the pool may remove the
  // connection, but releases it only after `lock`.
  void finishTask(socketpool* pool);
  // The work of doTask: a queued packet written when the socket is writable;
  // a piece of the incoming message read when it is readable and, once the
  // message is complete, handled and its replies written at once. False when
  // the connection is to be removed.
  bool serveOnce();
  // Writes what it can of the first queued packet: Packet's kFinished (also
  // when none is queued), kPending or kFailed. Serving worker only.
  int writeFirst();
  // Writes the queued packets until the socket would block. False when a
  // write failed (the connection is to be removed). Serving worker only.
  bool writeReplies();

  bool established;  // worker only: the first message was accepted
  // Set once (requestClose); read by the pool and the worker.
  std::atomic<bool> closing;
  uint32_t readiness;  // written by whoever claims busy (see below); read by the worker that runs doTask
  tz_socket* socket;   // owned; null for an endpoint not connected yet
  socketpool* pool;    // borrowed; outlives the connection
  Packet incoming;     // the message being received; worker only
  LockedList outgoing;  // Packet*, owned, oldest first; its own lock
  uint64_t queuedBytes GUARDED_BY(outgoing.lock) = 0;  // header and payload bytes in outgoing
  // The busy protocol: busy is claimed (compare-and-swap) by the pool's
  // thread when it hands the connection to a worker (its poll found work),
  // or by a worker that got the report of a stream's socket; the worker
  // clears it when doTask ends normally (finishTask). While busy nobody else
  // serves the connection, so one worker at a time serves it. On every path
  // that removes the connection busy stays set until it is released.
  // A subclass's doTask ends with finishTask: clearing busy alone would leave
  // the socket unarmed or unregistered.
  std::atomic<bool> busy;
  tz_string addressText_;  // constant after construction, or set by the worker at login

 // Set by the class's constructor; constant afterwards.
  PollKind pollKind_ = PollKind::kStream;

 private:
  friend class socketpool;
  friend class StreamClaims;  // the busy protocol's claims and the stream's rearm
  // The pool's bookkeeping of this connection while it is a member, else
  // null; owned by the pool. Written by the pool's thread under the pool's
  // attention lock.
  PoolMember* poolMember = nullptr;
  // The descriptor whose one-shot registration the worker arms again when
  // its run ends, or -1 (the pool's thread registers the connection then).
  // Written by whoever claimed busy, and by the worker (watchConnect) during
  // its run.
  int rearmHandle = -1;
  uint32_t rearmTag = 0;  // the tag of that registration; written with rearmHandle
  // Set by the worker at the end of a run that read the start of the next
  // message (Packet's read-ahead), cleared when the pool hands it out: the
  // pool's thread reads it instead of the packet, which is the worker's.
  std::atomic<bool> readAheadWaiting{false};
  // Set by whoever found the connection busy while looking for it (the
  // pool's thread, or a worker with a report): the end of the run asks for
  // attention on it (see StreamClaims::claim).
  std::atomic<bool> lookAgain{false};
};

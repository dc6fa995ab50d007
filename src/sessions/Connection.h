// One socket that the server serves: it owns the socket, queues outgoing
// packets, assembles the incoming message and hands each complete message to a
// virtual handler. The socket pool (socketpool.h) polls a connection on its
// one thread and hands it to one worker at a time, which runs doTask.
//
// Threads: doTask runs on one worker at a time (the busy protocol below) and
// holds `lock` for its whole run; pollReady, registerSocket and release run on
// the pool's thread; send and requestClose may be called from any thread.
// A connection that is in a pool is deleted only by the pool (release).
#pragma once

#include <atomic>
#include <cstdint>

#include "sessions/Packet.h"
#include "tzmin/LockedList.h"
#include "tzmin/string/tz_string.h"
#include "tzmin/threads/tz_critical_section.h"

class socketpool;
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
  // Pool's thread: takes the socket out of the pool's set and deletes the
  // connection (after a worker still leaving doTask has let go of `lock`).
  virtual void release();
  // Whether an accepting door may take another socket: false here.
  virtual bool canAccept();
  // Deletes the connection.
  virtual void destroy();
  // Pool's thread, after a select: true when a worker should run doTask
  // now (busy is then set). A connection whose socket is in error is
  // handed to the pool for removal instead.
  virtual bool pollReady();
  // Pool's thread: registers the socket in the pool's set (readable and
  // error, writable while packets are queued).
  virtual void registerSocket();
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
  // Marks the connection for closing and makes the pool notice it: the next
  // poll hands it to a worker whose doTask removes it. Any thread. This is
  // the way to set closing; the pool never polls an idle socket on its own.
  void requestClose();
  bool isClosing() const { return closing; }
  bool isBusy() const { return busy; }
  // True when packets wait in outgoing. Any thread.
  bool hasQueued() const;
  // The socket-set mask the pool registers: readable and error, and writable
  // while packets are queued.
  int interestMask() const;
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
  int32_t bytesSent;      // by the worker in doTask
  int32_t bytesReceived;  // by the worker in doTask

 protected:
  // Ends a doTask that keeps the connection: clears busy and wakes the pool,
  // which registers the socket again. Touches nothing of the connection after
  // busy is cleared (the pool may release it from then on, after `lock`).
  void finishTask(socketpool* pool);
  // The serving part of doTask: writes a queued packet when the socket took
  // writable, then reads and, once complete, handles a message. False when
  // the connection is to be removed. *handled tells whether a complete
  // message went to a handler.
  bool serveOnce(bool* handled);

  bool established;  // worker only: the first message was accepted
  // Set once (requestClose); read by the pool and the worker.
  std::atomic<bool> closing;
  uint32_t readiness;  // pool's thread writes in pollReady; the worker reads it
  tz_socket* socket;   // owned; null for an endpoint not connected yet
  socketpool* pool;    // borrowed; outlives the connection
  Packet incoming;     // the message being received; worker only
  LockedList outgoing;  // Packet*, owned, oldest first; its own lock
  uint64_t queuedBytes = 0;  // header and payload bytes in outgoing; guarded by outgoing's lock
  // The busy protocol: the pool's thread sets busy when it hands the
  // connection to a worker (pollReady returns true), and the worker clears it
  // when doTask ends normally (finishTask). While busy the pool neither polls
  // nor registers the connection, so one worker at a time serves it. On every
  // path that removes the connection busy stays set until it is released.
  // A subclass's doTask ends with finishTask: clearing busy alone would leave
  // the socket unregistered until the pool's next wake-up or time-out.
  std::atomic<bool> busy;
  tz_string addressText_;  // constant after construction, or set by the worker at login

 private:
  friend class socketpool;
  // Pool bookkeeping, touched only by the pool's thread unless noted.
  bool inPool = false;         // in the pool's members
  uint64_t memberSeq = 0;      // order of joining members
  int armedMask = 0;           // what the socket is registered for in the set, 0: not
  int handle = -1;             // the descriptor registered in the pool's map
  int handedOutIndex = -1;     // position in the pool's list of busy connections
  uint64_t polledRound = 0;    // the pool cycle in which it was last polled
  bool attentionQueued = false;  // guarded by the pool's attentionLock
};

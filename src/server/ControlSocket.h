// The control socket: console commands for a running server over a Unix
// stream socket, for operators of a service that has no console. Each client
// sends command lines and gets, for each, what the console prints for it
// (the same commands of the same shell, ControlSession.h) and an end marker.
//
// Access: the socket is made with mode 0660; a peer is served only when its
// credentials (SO_PEERCRED) show root, the server's own user, or the socket
// file's group as its group or one of its supplementary groups. Refused, with
// a line and counted: a peer without access, a client beyond the limit of
// clients, a line longer than the limit; closed, with a line and counted: a
// client silent for the time limit; closed and counted: one that leaves an
// answer unread that long.
//
// Threads: one thread accepts; each client has a thread of its own (they are
// few, see controlClients), so a client whose command waits for it to read
// holds up nobody else. start and stop belong to the main thread.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "network/tz_unix_socket.h"
#include "tzmin/thread_annotations.h"
#include "tzmin/threads/tz_critical_section.h"
#include "tzmin/threads/tz_thread.h"

class CommandShell;
class ConsolePrinter;
struct ControlCounters;

struct ControlSetup {
  std::string path;         // where the socket goes
  int maxClients = 8;       // served at once
  int maxLineBytes = 4096;  // longest command line, line end not counted
  int timeoutMs = 30000;    // silence, or an answer unread, before closing
  bool verbose = false;     // the sessions' printVerbose shows
  CommandShell* shell = nullptr;        // borrowed; runs the commands
  ControlCounters* counters = nullptr;  // borrowed
  ConsolePrinter* log = nullptr;        // borrowed; the refusals of access are said there
};

class ControlSocket {
 public:
  explicit ControlSocket(const ControlSetup& setup);
  // Stops when still running.
  ~ControlSocket();
  ControlSocket(const ControlSocket&) = delete;
  ControlSocket& operator=(const ControlSocket&) = delete;

  // Makes the socket and starts accepting. False, after one line to the log,
  // when the socket cannot be made (the server then runs without it).
  bool start();
  // Stops accepting, closes every client (a command running for one ends at its
  // next output) and waits for their threads; removes the socket file.
  void stop();

 private:
  struct Client {
    int fd = -1;
    tz_thread_handle thread = 0;
    bool finished = false;  // the thread is about to end (guarded by the owner's lock_)
    ControlSocket* owner = nullptr;
  };

  static void acceptMain(void* socket);
  static void clientMain(void* client);
  void acceptLoop();
  void serve(Client* client);
  // Checks the newly accepted fd and hands it to a new client thread, or refuses it.
  void admit(int fd);
  // Ends the threads of clients that have finished.
  void reapFinished(bool all) EXCLUDES(lock_);
  // Closes a client's descriptor after reading what it sent (bounded).
  static void closeAfterReading(int fd);
  // Whether the peer may use the socket.
  bool mayUse(const tz_peer_credentials& peer) const;

  const ControlSetup setup_;
  int listener_ = -1;
  int wakeRead_ = -1;   // readable once stop has begun
  int wakeWrite_ = -1;
  gid_t madeGroup_ = 0;  // the socket's group when it was made
  tz_unix_identity made_;
  tz_thread_handle acceptThread_ = 0;
  tz_critical_section lock_;  // guards clients_ and each client's finished flag
  std::list<Client*> clients_ GUARDED_BY(lock_);  // owned; deleted once reaped
};

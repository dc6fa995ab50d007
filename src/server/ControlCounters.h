// Counters of the control socket: the clients it served and the ones it
// refused or closed, by reason. Raised by the control socket's threads, read
// by the metrics writer from any thread. Each field only ever grows.
#pragma once

#include <atomic>
#include <cstdint>

struct ControlCounters {
  // Connections served (past the access check and the client limit).
  std::atomic<uint64_t> accepted{0};
  // Command lines run.
  std::atomic<uint64_t> commands{0};
  // Refused at connect: the peer is neither root, the server's user nor in
  // the socket's group.
  std::atomic<uint64_t> refusedAccess{0};
  // Refused at connect: controlClients clients were connected already.
  std::atomic<uint64_t> refusedClients{0};
  // Closed: a line longer than controlLineBytes.
  std::atomic<uint64_t> refusedLongLine{0};
  // Closed: nothing received for controlTimeout seconds.
  std::atomic<uint64_t> closedSilent{0};
  // Closed: an answer left unread for controlTimeout seconds (or a client
  // that went away before reading all of it).
  std::atomic<uint64_t> closedUnread{0};
};

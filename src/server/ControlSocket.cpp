// The control socket (see ControlSocket.h).
#include "server/ControlSocket.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "server/CommandShell.h"
#include "server/ConsolePrinter.h"
#include "server/ControlCounters.h"
#include "server/ControlSession.h"

namespace {
const mode_t kSocketMode = 0660;
const int kBacklog = 16;
// Stack of a client thread: the commands format lines and copy pages of the
// index into vectors on the heap; this is room enough.
const uint32_t kStackBytes = 256 * 1024;
// How long stop waits for a client thread: it ends at its next wait or write.
const uint32_t kJoinMs = 10000;
const size_t kReadChunk = 4096;
// The pause after an accept that failed for want of descriptors or memory.
const int kBackOffMs = 100;
}  // namespace

ControlSocket::ControlSocket(const ControlSetup& setup) : setup_(setup) {}

ControlSocket::~ControlSocket() { stop(); }

bool ControlSocket::start() {
  // The service's runtime folder exists before the server starts; a server
  // started by hand gets its folder made (one level, readable by all, as the
  // service's is), the socket's own mode guarding it.
  size_t slash = setup_.path.rfind('/');
  if (slash != std::string::npos && slash > 0) mkdir(setup_.path.substr(0, slash).c_str(), 0755);
  std::string error;
  listener_ = tz_unix_listen(setup_.path, kSocketMode, kBacklog, &error);
  if (listener_ < 0) {
    setup_.log->printLine("Control socket: %s; running without it.", error.c_str());
    return false;
  }
  tz_unix_identity_of(setup_.path, &made_);
  madeGroup_ = getegid();
  tz_file_group(setup_.path, &madeGroup_);
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    setup_.log->printLine("Control socket: no pipe to stop it; running without it.");
    tz_unix_remove(setup_.path, made_);
    close(listener_);
    listener_ = -1;
    return false;
  }
  wakeRead_ = ends[0];
  wakeWrite_ = ends[1];
  acceptThread_ = tz_add_thread(acceptMain, kStackBytes, this);
  if (acceptThread_ == 0) {
    setup_.log->printLine("Control socket: no thread to accept; running without it.");
    stop();
    return false;
  }
  setup_.log->printLine("Control socket: %s", setup_.path.c_str());
  return true;
}

void ControlSocket::stop() {
  if (listener_ < 0) return;
  if (wakeWrite_ >= 0) {
    char byte = 1;
    ssize_t ignored = write(wakeWrite_, &byte, 1);  // stays readable: every waiter sees it
    (void)ignored;
  }
  if (acceptThread_) tz_wait_thread(acceptThread_, 0);
  acceptThread_ = 0;
  reapFinished(true);
  tz_unix_remove(setup_.path, made_);
  close(listener_);
  listener_ = -1;
  if (wakeRead_ >= 0) close(wakeRead_);
  if (wakeWrite_ >= 0) close(wakeWrite_);
  wakeRead_ = wakeWrite_ = -1;
}

void ControlSocket::acceptMain(void* socket) { static_cast<ControlSocket*>(socket)->acceptLoop(); }

void ControlSocket::acceptLoop() {
  for (;;) {
    tz_wait_result waited = tz_wait_fd(listener_, false, -1, wakeRead_);
    if (waited == tz_wait_result::kWoken || waited == tz_wait_result::kFailed) return;
    int fd = tz_unix_accept(listener_);
    if (fd < 0) {
      // Out of descriptors, the connection stays queued and the socket stays
      // readable: wait a little rather than spin (a stop still ends the wait).
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
        tz_wait_fd(wakeRead_, false, kBackOffMs, -1);
      continue;
    }
    reapFinished(false);
    admit(fd);
  }
}

bool ControlSocket::mayUse(const tz_peer_credentials& peer) const {
  if (peer.uid == 0 || peer.uid == geteuid()) return true;
  // The socket's group now (an operator may have changed it), else as made.
  gid_t group = madeGroup_;
  tz_file_group(setup_.path, &group);
  return peer.gid == group || std::find(peer.groups.begin(), peer.groups.end(), group) != peer.groups.end();
}

void ControlSocket::admit(int fd) {
  tz_peer_credentials peer;
  bool known = tz_unix_peer_credentials(fd, &peer);
  std::string refusal;
  if (!known || !mayUse(peer)) {
    setup_.counters->refusedAccess++;
    refusal = known ? "refused: user " + std::to_string(peer.uid) +
                          " is neither root, the server's user nor in the socket's group"
                    : "refused: the peer's credentials cannot be read";
    setup_.log->printLine("Control socket: %s (process %d).", refusal.c_str(), known ? static_cast<int>(peer.pid) : 0);
  } else {
    tz_lock_guard hold(lock_);
    if (static_cast<int>(clients_.size()) >= setup_.maxClients) {
      setup_.counters->refusedClients++;
      refusal = "refused: " + std::to_string(setup_.maxClients) +
                " control clients are connected already (controlClients)";
    } else {
      Client* client = new Client;
      client->fd = fd;
      client->owner = this;
      clients_.push_back(client);
      client->thread = tz_add_thread(clientMain, kStackBytes, client);
      if (client->thread == 0) {
        clients_.pop_back();
        delete client;
        refusal = "refused: no thread for another control client";
      } else {
        setup_.counters->accepted++;
        return;
      }
    }
  }
  ControlSession session(fd, setup_.timeoutMs, wakeRead_, false);
  session.notice(refusal);
  closeAfterReading(fd);
}

void ControlSocket::closeAfterReading(int fd) {
  // What the client sent already is read first: closing a socket with unread
  // bytes may report a reset to the client before it reads the line.
  char chunk[kReadChunk];
  for (int i = 0; i < 16 && tz_unix_read(fd, chunk, sizeof chunk) > 0; ++i) {
  }
  close(fd);
}

void ControlSocket::reapFinished(bool all) {
  for (;;) {
    Client* done = nullptr;
    {
      tz_lock_guard hold(lock_);
      for (Client* client : clients_) {
        if (all || client->finished) {
          done = client;
          break;
        }
      }
      if (done) clients_.remove(done);
    }
    if (!done) return;
    tz_wait_thread(done->thread, kJoinMs);
    delete done;
  }
}

void ControlSocket::clientMain(void* client) {
  Client* self = static_cast<Client*>(client);
  self->owner->serve(self);
  closeAfterReading(self->fd);
  tz_lock_guard hold(self->owner->lock_);
  self->finished = true;
}

void ControlSocket::serve(Client* client) {
  ControlSession session(client->fd, setup_.timeoutMs, wakeRead_, setup_.verbose);
  std::string pending;  // received, not yet a whole line
  const size_t maxLine = static_cast<size_t>(setup_.maxLineBytes);
  char chunk[kReadChunk];
  for (;;) {
    size_t end = pending.find('\n');
    if (end == std::string::npos) {
      if (pending.size() > maxLine) {
        setup_.counters->refusedLongLine++;
        session.notice("refused: a line longer than " + std::to_string(maxLine) + " bytes (controlLineBytes)");
        return;
      }
      tz_wait_result waited = tz_wait_fd(client->fd, false, setup_.timeoutMs, wakeRead_);
      if (waited == tz_wait_result::kWoken) {
        session.notice("closed: the server is stopping");
        return;
      }
      if (waited == tz_wait_result::kTimedOut) {
        setup_.counters->closedSilent++;
        session.notice("closed: nothing received for " + std::to_string(setup_.timeoutMs / 1000) +
                       " s (controlTimeout)");
        return;
      }
      if (waited == tz_wait_result::kFailed) return;
      long got = tz_unix_read(client->fd, chunk, sizeof chunk);
      if (got == 0) return;  // the client is done
      if (got < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) continue;
        return;  // a reset: the client is gone
      }
      pending.append(chunk, static_cast<size_t>(got));
      continue;
    }
    std::string line = pending.substr(0, end);
    pending.erase(0, end + 1);
    if (line.size() > maxLine) {
      setup_.counters->refusedLongLine++;
      session.notice("refused: a line longer than " + std::to_string(maxLine) + " bytes (controlLineBytes)");
      return;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A NUL would cut the line short of what the client sent.
    std::replace(line.begin(), line.end(), '\0', ' ');
    setup_.counters->commands++;
    setup_.shell->dispatch(line.c_str(), session);
    if (!session.endAnswer()) {
      if (tz_wait_fd(wakeRead_, false, 0, -1) != tz_wait_result::kReady) setup_.counters->closedUnread++;
      return;
    }
  }
}

// A test client of the control socket (see ControlLink.h).
#include "support/ControlLink.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {
// The result is negative once the deadline has passed.
long long msLeft(std::chrono::steady_clock::time_point deadline) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
}
}  // namespace

ControlLink::~ControlLink() { close(); }

// close comes first, so an earlier connection and its buffered lines are dropped. The path must
// fit with its terminating NUL, so a path of sizeof sun_path bytes or more is refused.
bool ControlLink::connect(const std::string& path) {
  close();
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close();
    return false;
  }
  return true;
}

// Resetting pending_ and ended_ lets a later connect start with no stale lines and no end of
// stream.
void ControlLink::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  pending_.clear();
  ended_ = false;
}

// An interrupted send is retried. The result is false if the link is not open or a send fails or
// writes nothing.
bool ControlLink::sendRaw(const std::string& bytes) {
  size_t done = 0;
  // Bounded: each round writes something or gives up.
  while (fd_ >= 0 && done < bytes.size()) {
    ssize_t sent = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    done += static_cast<size_t>(sent);
  }
  return fd_ >= 0;
}

// Lines already buffered are returned even after the end of stream or the deadline; a last piece
// with no '\n' is never returned.
bool ControlLink::readLine(std::string* line, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      *line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return true;
    }
    if (fd_ < 0 || ended_) return false;
    long long left = msLeft(deadline);
    if (left <= 0) return false;
    pollfd wait = {fd_, POLLIN, 0};
    int ready = poll(&wait, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char chunk[65536];
    ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ended_ = true;
      continue;  // the lines already received still count
    }
    pending_.append(chunk, static_cast<size_t>(got));
  }
}

// A line "." alone ends a full answer (true); ". text" ends it with a notice (false). Any other
// line that starts with "." loses that dot, so ".." becomes ".".
bool ControlLink::ask(const std::string& line, std::vector<std::string>* answer, std::string* notice,
                      int timeoutMs) {
  answer->clear();
  if (notice) notice->clear();
  // A refusal may come (and the connection close) before the line is sent:
  // what the server said is read either way.
  sendRaw(line + "\n");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string got;
  while (readLine(&got, static_cast<int>(std::max(0LL, msLeft(deadline))))) {
    if (got == ".") return true;
    if (got.compare(0, 2, ". ") == 0) {
      if (notice) *notice = got.substr(2);
      return false;
    }
    answer->push_back(got.compare(0, 1, ".") == 0 ? got.substr(1) : got);
  }
  return false;
}

// Lines are read and dropped until the server ends the stream or the time is up.
bool ControlLink::waitForClose(int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string ignored;
  while (!ended_ && msLeft(deadline) > 0) readLine(&ignored, static_cast<int>(msLeft(deadline)));
  return ended_;
}

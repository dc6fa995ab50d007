// Unix stream sockets (see tz_unix_socket.h).
#include "network/tz_unix_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#ifndef SO_PEERGROUPS
#define SO_PEERGROUPS 59  // Linux 4.13 and later; older kernels refuse it (groups then unknown)
#endif

namespace {

bool fillAddress(const std::string& path, sockaddr_un* address) {
  memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address->sun_path) return false;
  memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

int64_t nowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// True when a server accepts connections at path now.
bool someoneListens(const std::string& path) {
  int fd = tz_unix_connect(path);
  if (fd < 0) return false;
  close(fd);
  return true;
}

}  // namespace

// The name is bound under a temporary sibling and renamed at the end, so the path only ever shows
// the finished socket. A stale socket at path refuses connections, so someoneListens returns false
// and the rename replaces it.
int tz_unix_listen(const std::string& path, mode_t mode, int backlog, std::string* error) {
  // The fresh name beside the final one: same folder, so rename is atomic.
  std::string fresh = path + ".new" + std::to_string(getpid());
  sockaddr_un address;
  // The check is made on the longer temporary name. The limit reported is what is left for path
  // itself: sun_path less its NUL, less the suffix. For example, with a 108-byte sun_path and the
  // suffix ".new1234", that leaves 99.
  if (!fillAddress(fresh, &address)) {
    *error = "the path " + path + " is too long for a Unix socket (at most " +
             std::to_string(sizeof address.sun_path - 1 - (fresh.size() - path.size())) + " characters)";
    return -1;
  }
  if (someoneListens(path)) {
    *error = "a server already listens at " + path;
    return -1;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *error = std::string("cannot make a Unix socket: ") + strerror(errno);
    return -1;
  }
  // A leftover of that name would make bind fail with EADDRINUSE.
  unlink(fresh.c_str());  // left by a run of the same process ID that crashed
  const char* step = nullptr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    step = "bind";
  } else if (chmod(fresh.c_str(), mode) != 0) {
    step = "chmod";
  } else if (listen(fd, backlog) != 0) {
    step = "listen";
  } else if (rename(fresh.c_str(), path.c_str()) != 0) {
    step = "rename";
  }
  // The error text is built before unlink and close, so strerror still reads the errno of the step
  // that failed.
  if (step) {
    *error = "cannot listen at " + path + " (" + step + "): " + strerror(errno);
    unlink(fresh.c_str());
    close(fd);
    return -1;
  }
  return fd;
}

// Only EINTR is retried. When nothing is waiting on the non-blocking listener, -1 comes back with
// errno EAGAIN.
int tz_unix_accept(int listener) {
  for (;;) {
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

bool tz_unix_peer_credentials(int fd, tz_peer_credentials* credentials) {
  ucred cred;
  socklen_t length = sizeof cred;
  // Without SO_PEERCRED the connection gives no identity at all, so this is the only failure that
  // returns false.
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred) return false;
  credentials->pid = cred.pid;
  credentials->uid = cred.uid;
  credentials->gid = cred.gid;
  credentials->groups.clear();
  // Asked with room for 64 groups, then with the size the kernel says it needs.
  std::vector<gid_t> groups(64);
  for (int attempt = 0; attempt < 2; ++attempt) {
    socklen_t bytes = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &bytes) == 0) {
      groups.resize(bytes / sizeof(gid_t));
      credentials->groups = groups;
      break;
    }
    // On ERANGE the kernel writes the needed size into bytes, and the second pass retries with
    // that size. For example, a peer in 100 groups fails first with bytes = 400, then succeeds
    // with 100 entries. Any other error, a size over 65536 groups, or a second failure leaves
    // groups empty while the call still returns true.
    if (errno != ERANGE || bytes / sizeof(gid_t) > 65536) break;
    groups.resize(bytes / sizeof(gid_t));
  }
  return true;
}

int tz_unix_connect(const std::string& path) {
  sockaddr_un address;
  if (!fillAddress(path, &address)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  // This socket has no SOCK_NONBLOCK, so connect blocks until the server accepts or refuses.
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  for (;;) {
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    if (errno != EINTR) break;
  }
  // close may overwrite errno, so the connect error is saved and restored for the caller.
  int saved = errno;
  close(fd);
  errno = saved;
  return -1;
}

bool tz_file_group(const std::string& path, gid_t* group) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return false;
  *group = status.st_gid;
  return true;
}

bool tz_unix_identity_of(const std::string& path, tz_unix_identity* identity) {
  struct stat status;
  // lstat judges a symbolic link at path by itself, not by its target.
  if (lstat(path.c_str(), &status) != 0) return false;
  identity->device = status.st_dev;
  identity->inode = status.st_ino;
  return true;
}

void tz_unix_remove(const std::string& path, const tz_unix_identity& made) {
  tz_unix_identity now;
  if (tz_unix_identity_of(path, &now) && now.device == made.device && now.inode == made.inode) unlink(path.c_str());
}

tz_wait_result tz_wait_fd(int fd, bool forWriting, int ms, int wake) {
  // The deadline is fixed once, so a poll interrupted by a signal resumes with only the time left.
  // When ms < 0 the deadline is unused.
  const int64_t deadline = ms < 0 ? 0 : nowMs() + ms;
  for (;;) {
    pollfd fds[2] = {{fd, static_cast<short>(forWriting ? POLLOUT : POLLIN), 0}, {wake, POLLIN, 0}};
    int left = ms < 0 ? -1 : static_cast<int>(deadline - nowMs());
    if (ms >= 0 && left < 0) left = 0;
    int ready = poll(fds, wake >= 0 ? 2 : 1, left);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return tz_wait_result::kFailed;
    }
    // A readable wake wins over a ready fd and over a timeout.
    if (wake >= 0 && fds[1].revents) return tz_wait_result::kWoken;
    if (ready == 0) return tz_wait_result::kTimedOut;
    if (fds[0].revents & POLLNVAL) return tz_wait_result::kFailed;
    // POLLHUP and POLLERR count as ready: the read or write that follows tells.
    return tz_wait_result::kReady;
  }
}

long tz_unix_read(int fd, void* buffer, size_t count) {
  for (;;) {
    // MSG_DONTWAIT keeps this read from blocking even on a blocking socket. An empty socket gives
    // -1 with EAGAIN.
    ssize_t got = recv(fd, buffer, count, MSG_DONTWAIT);
    if (got >= 0) return static_cast<long>(got);
    if (errno == EINTR) continue;
    return -1;
  }
}

bool tz_unix_write_all(int fd, const char* data, size_t length, int ms, int wake, size_t* written) {
  // A negative ms gets a deadline of now, as ms = 0 does. The first time the socket is full, left
  // is then 0 or less and the write gives up without waiting.
  const int64_t deadline = nowMs() + (ms < 0 ? 0 : ms);
  size_t done = 0;
  bool ok = true;
  while (done < length) {
    ssize_t sent = send(fd, data + done, length - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      done += static_cast<size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      ok = false;
      break;
    }
    // A send of 0 bytes also reaches this wait.
    int left = static_cast<int>(deadline - nowMs());
    if (left <= 0 || tz_wait_fd(fd, true, left, wake) != tz_wait_result::kReady) {
      ok = false;
      break;
    }
  }
  // done is reported whether the write succeeded or failed.
  if (written) *written = done;
  return ok;
}

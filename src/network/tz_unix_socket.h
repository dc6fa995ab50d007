// Unix stream sockets of the local machine, for the control socket: a
// listening socket put in place at a path with a chosen mode, accepting, the
// peer's credentials, connecting, and bounded waits for reading and writing.
// Thin wrappers of the system calls: interrupted calls are retried, writes
// never raise SIGPIPE, every descriptor is close-on-exec. No state, no lock:
// each descriptor is used by one thread at a time.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Who is at the other end of a connected Unix socket, as the kernel saw it
// when the peer connected.
struct tz_peer_credentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;               // the peer's effective group
  std::vector<gid_t> groups;   // its supplementary groups (empty when unknown)
};

// Makes a listening socket at path with the given mode: binds a fresh name
// beside path, sets its mode and renames it over path, so that the path never
// shows a socket with other permissions and a stale socket left by an earlier
// run is replaced. A path where a server still accepts connections is left
// alone. Returns the listening descriptor (non-blocking), or -1 with *error
// set to one line saying why.
int tz_unix_listen(const std::string& path, mode_t mode, int backlog, std::string* error);

// Accepts a connection (non-blocking, close-on-exec); -1 when none is waiting
// or the accept failed.
int tz_unix_accept(int listener);

// The peer's credentials (SO_PEERCRED, and SO_PEERGROUPS where the kernel has
// it); false when they cannot be read.
bool tz_unix_peer_credentials(int fd, tz_peer_credentials* credentials);

// Connects to the socket at path (blocking); -1 with errno set when it cannot.
int tz_unix_connect(const std::string& path);

// The owner group of the file at path; false when it cannot be read.
bool tz_file_group(const std::string& path, gid_t* group);

// Removes the socket at path if it is still the one that tz_unix_listen made
// there (same device and inode as `made`, from tz_unix_identity); another
// server's socket put there since is left alone.
struct tz_unix_identity {
  dev_t device = 0;
  ino_t inode = 0;
};
bool tz_unix_identity_of(const std::string& path, tz_unix_identity* identity);
void tz_unix_remove(const std::string& path, const tz_unix_identity& made);

// What a bounded wait ended with.
enum class tz_wait_result { kReady, kTimedOut, kWoken, kFailed };

// Waits until fd is readable (or writable, when forWriting), at most ms
// milliseconds (ms < 0: no limit), or until wake (when >= 0) is readable.
tz_wait_result tz_wait_fd(int fd, bool forWriting, int ms, int wake);

// Reads what is there (at most count bytes): the number read, 0 when the peer
// closed, -1 when nothing is waiting (non-blocking) or on failure (errno tells).
long tz_unix_read(int fd, void* buffer, size_t count);

// Writes all of data within ms milliseconds in total, waiting while the peer
// does not read (the socket may be blocking or not). False when the time ran
// out, wake became readable or the peer is gone; *written then says how far it got.
bool tz_unix_write_all(int fd, const char* data, size_t length, int ms, int wake, size_t* written = nullptr);

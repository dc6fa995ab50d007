// Pings and /proc readings of the server (see ServerProbe.h).
#include "loadgen/ServerProbe.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "support/WireBytes.h"

namespace {

const uint8_t kMarker = 0xE3;
const uint8_t kPing = 0x96;
const uint8_t kPong = 0x97;
// 1 + 1 + 4 + 4 + 4 bytes; a datagram of any other size is ignored.
const size_t kPongSize = 14;  // marker, type, value, users, files

int64_t nowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

}  // namespace

ServerProbe::ServerProbe(const sockaddr_in& server, pid_t pid) : door_(server), pid_(pid) {
  // The pings go to the TCP port plus 4, e.g. 4661 gives 4665; if the socket cannot be made,
  // socket_ stays negative and every send and read returns false.
  door_.sin_port = htons(static_cast<uint16_t>(ntohs(server.sin_port) + 4));
  socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

ServerProbe::~ServerProbe() {
  if (socket_ >= 0) close(socket_);
}

bool ServerProbe::sendPing() {
  if (socket_ < 0) return false;
  // Each ping carries a new sequence number, incremented before use.
  std::string datagram = WireWriter().u8(kMarker).u8(kPing).u32(++sequence_).bytes();
  ssize_t sent = sendto(socket_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&door_),
                        sizeof door_);
  return sent == static_cast<ssize_t>(datagram.size());
}

bool ServerProbe::takeReply(ServerCounts* counts) {
  if (socket_ < 0) return false;
  bool found = false;
  char buffer[64];
  // Bounded: a reply per ping sent, and pings are few.
  for (int i = 0; i < 1000; ++i) {
    // Reads until the nonblocking socket has nothing left; each valid pong overwrites counts, so
    // the last one read wins, whatever ping it answers.
    ssize_t size = recv(socket_, buffer, sizeof buffer, 0);
    if (size < 0) break;
    if (static_cast<size_t>(size) != kPongSize) continue;
    WireReader in(std::string(buffer, size));
    if (in.u8() != kMarker || in.u8() != kPong) continue;
    in.u32();  // the value we sent
    counts->users = in.u32();
    counts->files = in.u32();
    found = true;
  }
  return found;
}

bool ServerProbe::ping(ServerCounts* counts, int timeoutMs) {
  int64_t deadline = nowMs() + timeoutMs;
  // nextSend 0 sends the first ping at once; a timeoutMs of 0 or less returns false without
  // sending.
  int64_t nextSend = 0;
  while (true) {
    int64_t now = nowMs();
    if (now >= deadline) return false;
    // Resends every 200 ms until a pong comes, since UDP datagrams can be lost.
    if (now >= nextSend) {
      sendPing();
      nextSend = now + 200;
    }
    pollfd wait = {socket_, POLLIN, 0};
    // Polls until the earlier of the deadline and the next send, at least 1 ms so the loop does
    // not spin.
    int ms = static_cast<int>(std::min(deadline, nextSend) - now);
    if (poll(&wait, 1, ms < 1 ? 1 : ms) > 0 && takeReply(counts)) return true;
  }
}

ProcessUsage ServerProbe::usage() const {
  ProcessUsage usage;
  // Without a pid the readings stay at their defaults and ok stays false.
  if (pid_ <= 0) return usage;
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid_));
  FILE* file = fopen(path, "r");
  if (file == nullptr) return usage;
  char line[2048];
  bool read = fgets(line, sizeof line, file) != nullptr;
  fclose(file);
  if (!read) return usage;
  // The command name may hold blanks and parentheses: the fields start after
  // the last ')'. Field 3 is the state; utime and stime are fields 14 and 15,
  // num_threads field 20.
  const char* rest = strrchr(line, ')');
  if (rest == nullptr) return usage;
  unsigned long utime = 0, stime = 0;
  long threads = 0;
  // rest + 2 skips ")" and the blank; the format skips the state and fields 4 to 13, reads 14 and
  // 15, skips 16 to 19 and reads 20.
  if (sscanf(rest + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu %*d %*d %*d %*d %ld", &utime, &stime,
             &threads) != 3) {
    return usage;
  }
  // Ticks are per second: utime 250 at 100 ticks per second gives 2500 ms.
  long ticks = sysconf(_SC_CLK_TCK);
  if (ticks <= 0) ticks = 100;
  usage.userMs = static_cast<int64_t>(utime) * 1000 / ticks;
  usage.systemMs = static_cast<int64_t>(stime) * 1000 / ticks;
  usage.cpuMs = usage.userMs + usage.systemMs;
  usage.threads = static_cast<int>(threads);

  snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid_));
  file = fopen(path, "r");
  if (file == nullptr) return usage;
  while (fgets(line, sizeof line, file) != nullptr) {
    long long kb = 0;
    // ok is set only when a VmRSS line is found, so it stays false if the status file cannot be
    // read even after stat parsed.
    if (sscanf(line, "VmRSS: %lld kB", &kb) == 1) {
      usage.rssKb = kb;
      usage.ok = true;
    }
  }
  fclose(file);
  return usage;
}

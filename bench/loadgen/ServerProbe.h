// What the load generator learns about the server besides its replies: the
// counts that the server's UDP door reports for a ping (0x96 -> 0x97: users
// and files), and the process's resident memory and CPU time from /proc.
// One thread uses a probe.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <cstdint>

struct ServerCounts {
  uint32_t users = 0;
  uint32_t files = 0;
};

struct ProcessUsage {
  bool ok = false;
  int64_t rssKb = 0;     // VmRSS
  int64_t cpuMs = 0;     // user + system time of all its threads
  int64_t userMs = 0;
  int64_t systemMs = 0;
  int threads = 0;
};

class ServerProbe {
 public:
  // server: the server's TCP address; the UDP door listens on its port + 4.
  // pid: the server process (0: not known, usage() then fails).
  ServerProbe(const sockaddr_in& server, pid_t pid);
  ~ServerProbe();
  ServerProbe(const ServerProbe&) = delete;
  ServerProbe& operator=(const ServerProbe&) = delete;

  // Sends a ping without waiting. False when the datagram could not go out.
  bool sendPing();
  // Takes a reply that has come (any ping's, the newest wins) without
  // waiting. False when none is there.
  bool takeReply(ServerCounts* counts);
  // Pings and waits up to timeoutMs for the answer (resending every 200 ms:
  // a datagram may be dropped).
  bool ping(ServerCounts* counts, int timeoutMs);

  // The server process's memory and CPU time now.
  ProcessUsage usage() const;
  pid_t pid() const { return pid_; }

 private:
  int socket_ = -1;
  sockaddr_in door_;
  pid_t pid_;
  uint32_t sequence_ = 0;
};

// The servers asked to prove their address before they join the server list. A server learned
// from an announcement (0xA0) or named in a server list (0xA1) is sent a ping (0x96) with a random
// 32-bit value from the UDP door's own socket; only the matching pong (0x97) from that address and
// UDP port adds it. A forger who names an address it does not own never sees the value.
//
// Challenges go out at a limited rate (a token bucket, one list can name 230 servers) and the
// table of those waiting is bounded; a challenge unanswered within the timeout is forgotten.
// Threads: any thread; one internal lock guards the table.
#pragma once

#include <cstdint>
#include <map>
#include <utility>

#include "tzmin/threads/tz_critical_section.h"

struct ServerNetCounters;

struct ServerChallengeLimits {
  uint32_t perSecond = 4;      // challenges sent per second at most (also the burst)
  uint32_t maxPending = 256;   // challenges waiting for an answer at most
  uint32_t timeoutMs = 30000;  // how long an answer may take
};

class ServerChallenges {
 public:
  // counters (borrowed, may be null) get the refusals and expiries.
  ServerChallenges(const ServerChallengeLimits& limits, ServerNetCounters* counters);
  ServerChallenges(const ServerChallenges&) = delete;
  ServerChallenges& operator=(const ServerChallenges&) = delete;

  // Who asked for a challenge. Servers named in lists may use only the upper half of the rate's
  // burst: a flood of forged lists must not keep a server that announces itself from joining.
  enum class Origin { kAnnouncement, kNamedInList };

  // May the server at address and TCP port be challenged now? True, with the random value to send
  // in *value, when the rate and the table allow; the challenge is then waiting. False when one is
  // already waiting for that server (not counted) or when refused (counted).
  bool start(uint32_t address, uint32_t tcpPort, Origin origin, uint64_t nowNs, uint32_t* value) EXCLUDES(lock_);
  // A pong with value from address and UDP port: true, with the server's TCP port in *tcpPort,
  // when it answers a waiting challenge, which ends. False otherwise (counted).
  bool answer(uint32_t address, uint32_t udpPort, uint32_t value, uint64_t nowNs, uint32_t* tcpPort)
      EXCLUDES(lock_);

  // Challenges waiting now (expired ones included until the next start or answer).
  size_t pending() const EXCLUDES(lock_);

 private:
  struct Pending {
    uint32_t value;
    uint64_t deadlineNs;
  };
  using Key = std::pair<uint32_t, uint32_t>;  // address, TCP port
  // Forgets the challenges past their deadline.
  void expire(uint64_t nowNs) REQUIRES(lock_);

  const ServerChallengeLimits limits_;
  ServerNetCounters* counters_;  // borrowed, may be null
  mutable tz_critical_section lock_;
  std::map<Key, Pending> pending_ GUARDED_BY(lock_);
  double tokens_ GUARDED_BY(lock_);   // challenges that may go out now
  uint64_t lastNs_ GUARDED_BY(lock_);  // when tokens_ was last refilled
};

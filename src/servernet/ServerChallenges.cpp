// Address challenges of new servers (see ServerChallenges.h).
#include "servernet/ServerChallenges.h"

#include <random>

#include "tzmin/thread_annotations.h"

#include "servernet/ServerAddress.h"
#include "servernet/ServerNetCounters.h"
#include "servernet/UdpBudget.h"

namespace {

// The value a forger would have to guess: from the system's random source, not a seeded sequence
// whose next values the earlier ones would give away.
class ValueSource {
 public:
  uint32_t next() EXCLUDES(lock_) {
    tz_lock_guard hold(lock_);
    return uint32_t(source_());
  }

 private:
  tz_critical_section lock_;
  std::random_device source_ GUARDED_BY(lock_);
};

uint32_t unguessableValue() {
  static ValueSource values;  // made at first use
  return values.next();
}

}  // namespace

ServerChallenges::ServerChallenges(const ServerChallengeLimits& limits, ServerNetCounters* counters)
    : limits_(limits), counters_(counters), tokens_(double(limits.perSecond)), lastNs_(UdpBudget::steadyNowNs()) {}

void ServerChallenges::expire(uint64_t nowNs) {
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it->second.deadlineNs <= nowNs) {
      it = pending_.erase(it);
      if (counters_ != nullptr) countOne(counters_->challengesExpired);
    } else {
      ++it;
    }
  }
}

bool ServerChallenges::start(uint32_t address, uint32_t tcpPort, Origin origin, uint64_t nowNs, uint32_t* value) {
  tz_lock_guard hold(lock_);
  expire(nowNs);
  Key key(address, tcpPort);
  if (pending_.count(key) != 0) return false;
  if (nowNs > lastNs_) {
    tokens_ += double(nowNs - lastNs_) * limits_.perSecond / 1e9;
    if (tokens_ > limits_.perSecond) tokens_ = limits_.perSecond;
    lastNs_ = nowNs;
  }
  double reserve = origin == Origin::kNamedInList ? double(limits_.perSecond) / 2 : 0;
  if (tokens_ < 1 + reserve) {
    if (counters_ != nullptr) countOne(counters_->challengesRefusedByRate);
    return false;
  }
  if (pending_.size() >= limits_.maxPending) {
    if (counters_ != nullptr) countOne(counters_->challengesRefusedByTableFull);
    return false;
  }
  tokens_ -= 1;
  *value = unguessableValue();
  pending_[key] = Pending{*value, nowNs + uint64_t(limits_.timeoutMs) * 1000000};
  if (counters_ != nullptr) countOne(counters_->challengesSent);
  return true;
}

bool ServerChallenges::answer(uint32_t address, uint32_t udpPort, uint32_t value, uint64_t nowNs,
                              uint32_t* tcpPort) {
  tz_lock_guard hold(lock_);
  expire(nowNs);
  // The pong comes from the UDP port, the server is known by its TCP port.
  if (udpPort >= kUdpPortOffset) {
    auto it = pending_.find(Key(address, udpPort - kUdpPortOffset));
    if (it != pending_.end() && it->second.value == value) {
      *tcpPort = it->first.second;
      pending_.erase(it);
      return true;
    }
  }
  if (counters_ != nullptr) countOne(counters_->pongsUnmatched);
  return false;
}

size_t ServerChallenges::pending() const {
  tz_lock_guard hold(lock_);
  return pending_.size();
}

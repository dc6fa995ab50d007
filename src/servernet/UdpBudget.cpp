// Token buckets of the UDP door's output (see UdpBudget.h).
#include "servernet/UdpBudget.h"

#include <chrono>

#include "servernet/ServerNetCounters.h"

// The global bucket starts full, with one second of output, timed from now.
UdpBudget::UdpBudget(const UdpBudgetLimits& limits, ServerNetCounters* counters)
    : limits_(limits), counters_(counters), global_{double(limits.globalBytesPerSecond), steadyNowNs()} {}

uint64_t UdpBudget::steadyNowNs() {
  return uint64_t(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

void UdpBudget::refill(Bucket* bucket, double perSecond, double cap, uint64_t nowNs) {
  if (nowNs > bucket->lastNs) {
    // Tokens grow by elapsed nanoseconds times the rate over 1e9: at 4096 B/s, 0.5 s adds 2048,
    // capped at burst (16384 by default).
    bucket->tokens += double(nowNs - bucket->lastNs) * perSecond / 1e9;
    if (bucket->tokens > cap) bucket->tokens = cap;
  }
  // A clock that went back (another caller's older time) adds nothing and keeps the later time.
  if (nowNs > bucket->lastNs) bucket->lastNs = nowNs;
}

UdpBudget::Bucket* UdpBudget::bucketOf(uint32_t address, uint64_t nowNs) {
  auto found = buckets_.find(address);
  if (found != buckets_.end()) {
    // splice moves the entry to the front without invalidating the iterator stored in entry.age.
    byAge_.splice(byAge_.begin(), byAge_, found->second.age);
    return &found->second.bucket;
  }
  // maxAddresses 0 means no limit; at the cap the back of byAge_ (least recently used) leaves both
  // the map and the list.
  if (limits_.maxAddresses != 0 && buckets_.size() >= limits_.maxAddresses) {
    buckets_.erase(byAge_.back());
    byAge_.pop_back();
    if (counters_ != nullptr) countOne(counters_->udpBudgetEvictions);
  }
  byAge_.push_front(address);
  Entry& entry = buckets_[address];
  // A new destination starts full, so it may receive burstBytes at once.
  entry.bucket = Bucket{double(limits_.burstBytes), nowNs};
  entry.age = byAge_.begin();
  return &entry.bucket;
}

UdpBudget::Verdict UdpBudget::take(uint32_t address, uint32_t bytes, uint64_t nowNs) {
  tz_lock_guard hold(lock_);
  return check(address, bytes, nowNs, true);
}

bool UdpBudget::hasRoom(uint32_t address, uint32_t bytes) {
  tz_lock_guard hold(lock_);
  // Even without taking, the lookup may create a bucket and evict another.
  return check(address, bytes, steadyNowNs(), false) == Verdict::kSend;
}

UdpBudget::Verdict UdpBudget::check(uint32_t address, uint32_t bytes, uint64_t nowNs, bool takeThem) {
  Bucket* own = bucketOf(address, nowNs);
  refill(own, limits_.bytesPerSecond, limits_.burstBytes, nowNs);
  refill(&global_, limits_.globalBytesPerSecond, limits_.globalBytesPerSecond, nowNs);
  // Address is checked before global, so a send both would refuse counts only as an address drop;
  // nothing is taken unless both pass.
  if (own->tokens < bytes) {
    if (counters_ != nullptr) countOne(counters_->udpDroppedByAddressBudget);
    return Verdict::kOverAddress;
  }
  if (global_.tokens < bytes) {
    if (counters_ != nullptr) countOne(counters_->udpDroppedByGlobalBudget);
    return Verdict::kOverGlobal;
  }
  if (takeThem) {
    own->tokens -= bytes;
    global_.tokens -= bytes;
  }
  return Verdict::kSend;
}

UdpBudget::Verdict UdpBudget::take(uint32_t address, uint32_t bytes) { return take(address, bytes, steadyNowNs()); }

size_t UdpBudget::trackedAddresses() const {
  tz_lock_guard hold(lock_);
  return buckets_.size();
}

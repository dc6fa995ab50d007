// How many bytes the UDP door may send now: a token bucket per destination address (IPv4 address
// only, so that ports do not multiply it) and one for all output. The answer to a request goes to
// the request's source, which anyone can forge, so without these the door would send any host as
// much as others ask it to.
//
// Threads: any thread; one internal lock guards the table and the global bucket.
#pragma once

#include <cstdint>
#include <list>
#include <unordered_map>

#include "tzmin/threads/tz_critical_section.h"

struct ServerNetCounters;

struct UdpBudgetLimits {
  uint32_t burstBytes = 16 * 1024;          // what one address may get at once
  uint32_t bytesPerSecond = 4 * 1024;       // and then per second
  uint32_t globalBytesPerSecond = 1 << 20;  // all output per second (also its burst)
  uint32_t maxAddresses = 65536;            // destinations tracked; the least recently used goes
};

class UdpBudget {
 public:
  enum class Verdict { kSend, kOverAddress, kOverGlobal };

  // counters (borrowed, may be null) get the drops and evictions.
  UdpBudget(const UdpBudgetLimits& limits, ServerNetCounters* counters);
  UdpBudget(const UdpBudget&) = delete;
  UdpBudget& operator=(const UdpBudget&) = delete;

  // Takes bytes from address's bucket and from the global one when both hold them (kSend);
  // otherwise takes nothing, counts the drop and says which budget refused. nowNs: a monotonic
  // time in nanoseconds (the steady clock by default).
  Verdict take(uint32_t address, uint32_t bytes, uint64_t nowNs) EXCLUDES(lock_);
  Verdict take(uint32_t address, uint32_t bytes) EXCLUDES(lock_);

  // Whether bytes would fit both budgets now, without taking them. When not, counts a drop as
  // take does: the caller drops the whole answer before it does the work of making it.
  bool hasRoom(uint32_t address, uint32_t bytes) EXCLUDES(lock_);

  // The destinations tracked now.
  size_t trackedAddresses() const EXCLUDES(lock_);

  static uint64_t steadyNowNs();

 private:
  struct Bucket {
    double tokens;
    uint64_t lastNs;
  };
  struct Entry {
    Bucket bucket;
    std::list<uint32_t>::iterator age;  // place in byAge_
  };
  // Refills, then decides as take does, taking the bytes only when takeThem.
  Verdict check(uint32_t address, uint32_t bytes, uint64_t nowNs, bool takeThem) REQUIRES(lock_);
  static void refill(Bucket* bucket, double perSecond, double cap, uint64_t nowNs);
  // The bucket of address, made full (and the least recently used dropped) when new; the entry
  // moves to the front of byAge_.
  Bucket* bucketOf(uint32_t address, uint64_t nowNs) REQUIRES(lock_);

  const UdpBudgetLimits limits_;
  ServerNetCounters* counters_;  // borrowed, may be null
  mutable tz_critical_section lock_;
  Bucket global_ GUARDED_BY(lock_);
  std::unordered_map<uint32_t, Entry> buckets_ GUARDED_BY(lock_);
  std::list<uint32_t> byAge_ GUARDED_BY(lock_);  // most recently used first
};

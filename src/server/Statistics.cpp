// Counters of client activity (see Statistics.h).
#include "server/Statistics.h"

// Global object 10. Its counters need no run-time construction (they are
// constant-initialised), so no other global object depends on the order.
Statistics statistics;

Statistics::Counts Statistics::peek() const {
  Counts counts;
  counts.logins = logins.load(std::memory_order_relaxed);
  counts.searches = searches.load(std::memory_order_relaxed);
  counts.offers = offers.load(std::memory_order_relaxed);
  counts.sourceRequests = sourceRequests.load(std::memory_order_relaxed);
  counts.callbackRequests = callbackRequests.load(std::memory_order_relaxed);
  return counts;
}

Statistics::Counts Statistics::take() {
  Counts counts;
  counts.logins = logins.exchange(0, std::memory_order_relaxed);
  counts.searches = searches.exchange(0, std::memory_order_relaxed);
  counts.offers = offers.exchange(0, std::memory_order_relaxed);
  counts.sourceRequests = sourceRequests.exchange(0, std::memory_order_relaxed);
  counts.callbackRequests = callbackRequests.exchange(0, std::memory_order_relaxed);
  return counts;
}

// Counters of client activity (see ClientActivity.h).
#include "index/ClientActivity.h"

// Each counter is loaded on its own, so the five values need not come from a single instant; the
// totals are neither read nor changed here.
ClientActivity::Counts ClientActivity::peek() const {
  Counts counts;
  counts.logins = logins.load(std::memory_order_relaxed);
  counts.searches = searches.load(std::memory_order_relaxed);
  counts.offers = offers.load(std::memory_order_relaxed);
  counts.sourceRequests = sourceRequests.load(std::memory_order_relaxed);
  counts.callbackRequests = callbackRequests.load(std::memory_order_relaxed);
  return counts;
}

// exchange(0) returns a counter and resets it in one atomic step, so an increment that races with
// take lands either in this result or in the next one.
ClientActivity::Counts ClientActivity::take() {
  Counts counts;
  counts.logins = logins.exchange(0, std::memory_order_relaxed);
  counts.searches = searches.exchange(0, std::memory_order_relaxed);
  counts.offers = offers.exchange(0, std::memory_order_relaxed);
  counts.sourceRequests = sourceRequests.exchange(0, std::memory_order_relaxed);
  counts.callbackRequests = callbackRequests.exchange(0, std::memory_order_relaxed);
  return counts;
}

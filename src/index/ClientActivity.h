// Counters of client activity: logins, searches, offers, source requests and callback requests.
// The server keeps one (its statistics) and hands it to the file index and the client door, which
// raise the counters as they serve. Any thread raises a counter with an atomic increment and takes
// no lock; take reads and clears each counter in one atomic step, so no increment is lost. Each
// counter also has a total since construction that take leaves alone (for the metrics file,
// whose counters must only grow).
#pragma once

#include <atomic>
#include <cstdint>

class ClientActivity {
 public:
  // The five counters at one moment.
  struct Counts {
    uint32_t logins = 0;
    uint32_t searches = 0;
    uint32_t offers = 0;
    uint32_t sourceRequests = 0;
    uint32_t callbackRequests = 0;
  };

  ClientActivity() = default;
  ClientActivity(const ClientActivity&) = delete;
  ClientActivity& operator=(const ClientActivity&) = delete;

  // Each raises its counter by one. Any thread; lock-free.
  // A login message, before it is checked, whatever the outcome.
  void countLogin() { raise(logins, totals.logins); }
  // A file search (0x16) or a user search (0x1A); more results (0x21) do not count.
  void countSearch() { raise(searches, totals.searches); }
  // A list of files handed to the file index, once per list.
  void countOffer() { raise(offers, totals.offers); }
  // A source request (0x19).
  void countSourceRequest() { raise(sourceRequests, totals.sourceRequests); }
  // A callback request (0x1C).
  void countCallbackRequest() { raise(callbackRequests, totals.callbackRequests); }

  // The same five counted since construction and never reset.
  struct Totals {
    std::atomic<uint64_t> logins{0};
    std::atomic<uint64_t> searches{0};
    std::atomic<uint64_t> offers{0};
    std::atomic<uint64_t> sourceRequests{0};
    std::atomic<uint64_t> callbackRequests{0};
  };

  // The counters as they stand; they go on counting.
  Counts peek() const;
  // The counters as they stand, each set back to 0 in the same atomic step.
  Counts take();

  // Counted since the last take (or since construction).
  std::atomic<uint32_t> logins{0};
  std::atomic<uint32_t> searches{0};
  std::atomic<uint32_t> offers{0};
  std::atomic<uint32_t> sourceRequests{0};
  std::atomic<uint32_t> callbackRequests{0};
  // Counted since construction; take leaves them alone.
  Totals totals;

 private:
  static void raise(std::atomic<uint32_t>& sinceTake, std::atomic<uint64_t>& total) {
    sinceTake.fetch_add(1, std::memory_order_relaxed);
    total.fetch_add(1, std::memory_order_relaxed);
  }
};

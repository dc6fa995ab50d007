// Counters of client activity for the statistics file: logins, searches,
// offers, source requests and callback requests since the last line written,
// and the writing of that line ("log.txt", when the stats setting is on).
// Worker threads raise the counters with atomic increments and take no lock;
// the writer takes them with atomic exchanges, so no increment is lost
// between reading a counter and clearing it. writeLine runs on one thread
// (the maintenance task).
#pragma once

#include <atomic>
#include <cstdint>

class Statistics {
 public:
  // The five counters at one moment.
  struct Counts {
    uint32_t logins = 0;
    uint32_t searches = 0;
    uint32_t offers = 0;
    uint32_t sourceRequests = 0;
    uint32_t callbackRequests = 0;
  };

  Statistics() = default;
  Statistics(const Statistics&) = delete;
  Statistics& operator=(const Statistics&) = delete;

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

  // The same five counted from start-up and never reset (for the metrics
  // file, whose counters must only grow).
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

  // When enabled: appends one line to the file fileName (opened for each
  // line, created when absent, never truncated): "%u,%u,%u,%u,%u,%u,%u,%u\r\n"
  // with the line's sequence number, the number of clients, the number of
  // files, then the five counters, which start again from 0. A file that
  // cannot be opened skips the line (its sequence number is used up) and
  // keeps the counts for the next one. Nothing at all when not enabled.
  void writeLine(const char* fileName = kFileName);

  // The statistics file, in the working folder.
  static const char kFileName[];

  // Set from the "stats" key at start-up, before the maintenance task runs.
  bool enabled = false;
  // The number of the last line written (or skipped); the first line is 1.
  // Maintenance thread only.
  uint32_t sequence = 0;

  // Counted since the last take (or since construction).
  std::atomic<uint32_t> logins{0};
  std::atomic<uint32_t> searches{0};
  std::atomic<uint32_t> offers{0};
  std::atomic<uint32_t> sourceRequests{0};
  std::atomic<uint32_t> callbackRequests{0};
  // Counted since start-up; take leaves them alone.
  Totals totals;

 private:
  static void raise(std::atomic<uint32_t>& sinceLine, std::atomic<uint64_t>& total) {
    sinceLine.fetch_add(1, std::memory_order_relaxed);
    total.fetch_add(1, std::memory_order_relaxed);
  }
};

// The server's statistics (global object 10): lives for the whole process.
extern Statistics statistics;

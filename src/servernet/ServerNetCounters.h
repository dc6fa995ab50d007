// What the server-to-server network refused or dropped, counted by kind since start-up, for the
// operator's metrics. Every field is a relaxed atomic: any thread adds, any thread reads; the
// counts are independent of one another (no snapshot is consistent across fields).
#pragma once

#include <atomic>
#include <cstdint>

struct ServerNetCounters {
  // UDP datagrams the door did not send: the destination address had spent its budget, or all
  // UDP output had spent the global one.
  std::atomic<uint64_t> udpDroppedByAddressBudget{0};
  std::atomic<uint64_t> udpDroppedByGlobalBudget{0};
  // Destinations forgotten by the budget table to make room for a new one (least recently used).
  std::atomic<uint64_t> udpBudgetEvictions{0};

  // Pings that ask a server to prove its address before it joins the list.
  std::atomic<uint64_t> challengesSent{0};
  std::atomic<uint64_t> challengesRefusedByRate{0};       // more than the rate allows
  std::atomic<uint64_t> challengesRefusedByTableFull{0};  // too many waiting for an answer
  std::atomic<uint64_t> challengesExpired{0};             // no answer in time
  std::atomic<uint64_t> pongsUnmatched{0};                // 0x97 answering no challenge

  // Servers: added after a good answer; refused because the datagram named another address than
  // its source; refused because the list is full.
  std::atomic<uint64_t> serversAdded{0};
  std::atomic<uint64_t> serversRefusedForged{0};
  std::atomic<uint64_t> serversRefusedListFull{0};

  // "serverList.met" at start-up: records left out (damaged, or beyond the list's cap), and
  // temporary files of interrupted saves removed.
  std::atomic<uint64_t> serverListRecordsDropped{0};
  std::atomic<uint64_t> staleTempFilesRemoved{0};
};

// Adds one to a counter (relaxed: counts only, they order nothing).
inline void countOne(std::atomic<uint64_t>& counter) { counter.fetch_add(1, std::memory_order_relaxed); }

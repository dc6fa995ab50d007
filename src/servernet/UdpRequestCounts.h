// Datagrams that the UDP door received, counted by their type byte from the
// start of the process and never reset (for the metrics file). The door's
// worker adds with relaxed atomic increments; any thread reads.
#pragma once

#include <atomic>
#include <cstdint>

struct UdpRequestCounts {
  std::atomic<uint64_t> byType[256] = {};  // handled datagrams, by type byte
  std::atomic<uint64_t> notOurs{0};        // datagrams without the marker byte

  uint64_t of(uint8_t type) const { return byType[type].load(std::memory_order_relaxed); }
};

// The bounds on a search expression read from the network: its node count and its size in
// bytes. An expression beyond either is refused as an unreadable one is, so that no client or
// peer can park a huge expression in a connection or keep the index busy matching one.
// Plain values, given to the readers of expressions; the server fills them from its settings.
#pragma once

#include <atomic>
#include <cstdint>

// Refusals of search expressions, by kind; read by any thread (relaxed).
struct SearchRefusals {
  std::atomic<uint64_t> tooManyNodes{0};  // more nodes than maxNodes
  std::atomic<uint64_t> tooManyBytes{0};  // a network form longer than maxBytes
};

struct SearchLimits {
  uint32_t maxNodes = 256;          // nodes of the whole tree, at least 1
  uint32_t maxBytes = 16 * 1024;    // bytes of the network form, at least 1
  SearchRefusals* refusals = nullptr;  // borrowed; where refusals are counted (null: nowhere)
};

// What reading one expression has used so far. One per expression read.
struct SearchParse {
  SearchParse(const SearchLimits& limits, uint32_t start) : limits(limits), start(start) {}

  const SearchLimits& limits;  // borrowed for the read
  const uint32_t start;        // stream position of the expression's first byte
  uint32_t nodes = 0;          // nodes read so far
  int depth = 0;               // depth of the node being read (the root is 1)
};

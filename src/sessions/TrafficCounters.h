// Bytes and messages that the client connections moved, counted from the
// start of the process and never reset (for the metrics file). Workers add
// with relaxed atomic increments; any thread reads.
#pragma once

#include <atomic>
#include <cstdint>

struct TrafficCounters {
  std::atomic<uint64_t> bytesIn{0};      // headers and payloads received
  std::atomic<uint64_t> bytesOut{0};     // headers and payloads sent
  std::atomic<uint64_t> messagesIn{0};   // complete messages received
  std::atomic<uint64_t> messagesOut{0};  // packets sent whole
  // Of those, the ones that travelled as compressed frames.
  std::atomic<uint64_t> compressedIn{0};
  std::atomic<uint64_t> compressedOut{0};
  // Compressed frames refused (and their connections closed), by reason.
  std::atomic<uint64_t> inflateTooLarge{0};  // inflating beyond the payload bound
  std::atomic<uint64_t> inflateCorrupt{0};   // not one whole zlib stream
};

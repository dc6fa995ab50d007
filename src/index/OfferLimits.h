// The bounds on what one client may file in the index. Plain values; the server fills them from
// its settings and hands them to the index when it is made.
#pragma once

#include <cstdint>

struct OfferLimits {
  // Distinct files one client may offer; files beyond are ignored (and counted), the client
  // stays connected.
  uint32_t maxFilesPerClient = 10000;
  // Tags one offered record may hold; a record with more is refused (and counted).
  uint32_t maxTagsPerRecord = 64;
  // Bytes one tag of an offered record may take in its network form; a record with a longer tag
  // is refused (and counted).
  uint32_t maxTagLength = 4096;
};

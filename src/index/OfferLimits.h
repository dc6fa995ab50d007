// The bounds on what one client may file in the index. Plain values; the server fills them from
// its settings and hands them to the index when it is made.
#pragma once

#include <cstdint>

struct OfferLimits {
  // Distinct files one client may offer; files beyond are ignored (and counted), the client
  // stays connected.
  uint32_t maxFilesPerClient = 10000;
  // Files (one per file and client, as the file count counts them) the whole index may hold;
  // files offered beyond are ignored (and counted), their clients stay connected and the files
  // held keep being served. The server sets it from the machine's memory; the default here only
  // keeps the file count within its 32 bits.
  uint32_t maxFiles = INT32_MAX;
  // Tags one offered record may hold; a record with more is refused (and counted).
  uint32_t maxTagsPerRecord = 64;
  // Bytes one tag of an offered record may take in its network form; a record with a longer tag
  // is refused (and counted).
  uint32_t maxTagLength = 4096;
};

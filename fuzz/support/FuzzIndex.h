// File indexes for the fuzz targets: each kind the configuration can choose, small, with a filter
// (scanning kinds) and two listed digests (white list), and optionally a few files that a high-ID
// client offers.
#pragma once

#include <cstdint>

class FileIndex;

namespace fuzz {

// The ID of the client that offers the prepared files (a high ID).
const uint32_t kOfferingClient = 0x0B00000A;

// A new index (owned by the caller) of kind kind % 3: keyword, full scan, white list, with
// tableSize buckets. With files, it holds three files offered by kOfferingClient.
FileIndex* makeIndex(int kind, bool files, uint32_t tableSize = 31);

}  // namespace fuzz

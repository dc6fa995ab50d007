// The optional features a client may announce at login (a u32 of bits in its login record's tag
// 0x20) and the server may grant. A client that announces none, or a server whose
// `clientFeatures` setting is 0, speaks the plain protocol throughout: 4-byte 0x40, 0xE3 frames,
// tags with 2-byte names and types 1 to 7, 32-bit sizes.
#pragma once

#include <cstdint>

enum ClientFeature : uint32_t {
  // Frames with the marker 0xD4: the type byte, then a zlib stream of the rest of the payload.
  kFeatureCompression = 0x001,
  // Tags whose type byte has bit 0x80 set carry a one-byte name; types 0x08 (u16), 0x09 (u8),
  // 0x0B (u64) and 0x11 to 0x20 (strings of 1 to 16 bytes with no length field).
  kFeatureCompactTags = 0x008,
  // Names are UTF-8 (they are either way: nothing changes on the wire).
  kFeatureUtf8 = 0x010,
  // Files of 4 GiB or more: `Size` holds the low 32 bits, tag 0x3A the high 32 bits; size limits
  // of 2^32 or more travel as expression node kind 8.
  kFeatureLargeFiles = 0x100,
};

// Every feature this server can grant.
constexpr uint32_t kSupportedClientFeatures =
    kFeatureCompression | kFeatureCompactTags | kFeatureUtf8 | kFeatureLargeFiles;

// The login record's tag (one-byte name 0x20, an integer) that carries the announced bits.
constexpr int kTagIdClientFeatures = 0x20;

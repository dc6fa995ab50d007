// Tags as clients send them. A client granted compact tags may write, beside the plain forms, a
// type byte with bit 0x80 set followed by a one-byte name, and the types 0x08 (u16), 0x09 (u8),
// 0x0B (u64) and 0x11 to 0x20 (strings of 1 to 16 bytes without a length field), with either
// form of name. Every tag is read into the plain form that every client reads: small integers
// become 32-bit integer tags, short strings string tags. A u64 that fits 32 bits becomes a
// 32-bit integer tag; one that does not is handed to the caller (ClientMeta keeps a file size as
// `Size` with its high 32 bits in tag 0x3A, and leaves any other out).
// No state; any thread.
#pragma once

#include <cstdint>

class MetaTag;
class tz_file;

// The type bytes of the compact forms.
constexpr uint8_t kCompactNameBit = 0x80;  // set on the type byte: a one-byte name follows
constexpr uint8_t kTagU16 = 0x08;
constexpr uint8_t kTagU8 = 0x09;
constexpr uint8_t kTagU64 = 0x0B;
constexpr uint8_t kTagShortString1 = 0x11;   // a string of 1 byte
constexpr uint8_t kTagShortString16 = 0x20;  // a string of 16 bytes

// Whether type (without kCompactNameBit) is one of the compact value types above.
inline bool isCompactValueType(uint8_t type) {
  return type == kTagU16 || type == kTagU8 || type == kTagU64 || (type >= kTagShortString1 && type <= kTagShortString16);
}

// The high 32 bits of a file size of 4 GiB or more: an integer tag with this one-byte name
// beside `Size`, which holds the low 32 bits.
constexpr int kTagIdSizeHigh = 0x3A;

// One tag read as a client sends it (compact: the client was granted compact tags; without it
// only the plain forms are read, exactly as readTag reads them). Null for a tag that cannot be
// read (reported as readTag reports it; short input is silent). When the tag is a u64 that does
// not fit 32 bits, *high receives its high 32 bits (else 0) and the tag holds the low ones.
MetaTag* readClientTag(tz_file* stream, bool compact, uint32_t* high);

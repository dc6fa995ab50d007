// Reads and writes of record fields that refuse what the stream cannot hold. A length read from
// input is checked against the bytes the stream still has before anything is allocated for it;
// a write that falls short is an error instead of a silent success. Failures raise tz_err, which
// the tag and record readers and writers catch. No state; any thread.
#pragma once

#include <cstdint>

class tz_file;
class tz_string;

// Raises "readAll error" when the stream knows its end and fewer than count bytes remain.
void requireRemaining(tz_file* stream, uint64_t count);

// True when the stream knows its end and fewer than count bytes remain.
bool exceedsRemaining(tz_file* stream, uint64_t count);

// Reads a wire string (16-bit length, then the bytes) into out. Raises "read string error" for
// the length 0xFFFF and "readAll error" on short input, in which case out is unchanged.
void readWireString(tz_file* stream, tz_string* out);

// Reads length bytes into a new tz_malloc block (the caller frees it with tz_free); null for 0.
// On a stream with a known end a length beyond it raises at once; on one without, the block
// grows with the bytes that arrive, so a false length costs no more than the bytes really sent.
uint8_t* readBlock(tz_file* stream, uint32_t length);

// Writes that raise "write error" unless the stream takes every byte.
void writeBytes(tz_file* stream, const void* data, uint32_t count);
void write8(tz_file* stream, uint8_t value);
void write16(tz_file* stream, uint16_t value);
void write32(tz_file* stream, uint32_t value);

// Streams of the round-trip checks; see RoundTrip.h.
#include "support/RoundTrip.h"

#include "tzmin/memory/tz_malloc.h"

namespace fuzz {
namespace {
// A buffer for an empty input, so that the stream never stands over null.
uint8_t emptyInput[1];
}  // namespace

Input::Input(const uint8_t* data, size_t size)
    : file(size > 0 ? const_cast<uint8_t*>(data) : emptyInput, static_cast<uint32_t>(size), 0) {}

Output::Output() : file(new tz_memory_file(nullptr, 0, 256)) {}

Output::~Output() {
  tz_free(file->data());
  delete file;
}

Bytes Output::bytes() { return Bytes(file->data(), file->data() + file->tell()); }

}  // namespace fuzz

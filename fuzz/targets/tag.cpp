// Tags in their one wire form (network and disk alike): the input is read as a run of tags with
// readTag until it ends or a tag cannot be read. Each tag read must write back exactly byteSize
// bytes that read again to the same tag; its clone writes the same bytes; its text form and
// display name never run past their buffers.
#include <cstring>

#include "records/MetaTag.h"
#include "support/RoundTrip.h"

namespace {

using namespace fuzz;

Bytes bytesOf(MetaTag* tag) {
  Output out;
  require(tag->toBytes(out.stream()), "a tag that was read cannot be written");
  return out.bytes();
}

void check(MetaTag* tag) {
  Bytes once = bytesOf(tag);
  require(tag->byteSize() == once.size(), "a tag's byteSize differs from what it writes");
  Input in(once);
  MetaTag* again = readTag(in.stream());
  require(again != nullptr && in.remaining() == 0, "a written tag does not read back whole");
  require(bytesOf(again) == once, "a tag read back writes other bytes");
  delete again;
  MetaTag* copy = tag->clone();
  require(bytesOf(copy) == once && copy->tagId == tag->tagId, "a clone differs from its tag");
  delete copy;
  char text[256];
  tag->toText(text, sizeof text);
  require(strlen(text) < sizeof text, "toText ran past its buffer");
  char small[4];
  tag->toText(small, sizeof small);
  (void)strlen(tag->displayName());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setUpProcess();
  Input in(data, size);
  while (in.remaining() > 0) {
    MetaTag* tag = readTag(in.stream());
    if (tag == nullptr) break;
    check(tag);
    delete tag;
  }
  return 0;
}

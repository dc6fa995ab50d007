// A tag holding a text; on the wire a 16-bit length and the bytes; shown as the text, cut to
// the buffer.
// No locking (see MetaTag.h).
#pragma once

#include "records/MetaTag.h"

class MetaTagString : public MetaTag {
 public:
  MetaTagString() : MetaTag(kTagString) {}

  bool toBytes(tz_file* stream) override;
  bool fromValue(tz_file* stream) override;
  uint32_t byteSize() override;
  MetaTag* clone() const override;
  void* valuePointer() override;
  void setValue(const void* value) override;
  char* toText(char* buffer, int size) const override;

  tz_string value;  // null when the tag has no text
};

// A tag holding a BoolArray; on the wire a 16-bit bit count n, then (when n is not 0) n/8 + 1
// bytes of bits. It has no text form.
// No locking (see MetaTag.h).
#pragma once

#include "records/MetaTag.h"
#include "tzmin/BoolArray.h"

class MetaTagBoolArray : public MetaTag {
 public:
  MetaTagBoolArray() : MetaTag(kTagBoolArray) {}

  bool toBytes(tz_file* stream) override;
  bool fromValue(tz_file* stream) override;
  uint32_t byteSize() override;
  MetaTag* clone() const override;
  void* valuePointer() override;
  void setValue(const void* value) override;
  char* toText(char* buffer, int size) const override;

  BoolArray value;
};

// A tag holding a single-precision float; on the wire its IEEE 754 bits, little-endian; shown as "%f".
// No locking (see MetaTag.h).
#pragma once

#include "records/MetaTag.h"

class MetaTagFloat : public MetaTag {
 public:
  MetaTagFloat() : MetaTag(kTagFloat) {}

  bool toBytes(tz_file* stream) override;
  bool fromValue(tz_file* stream) override;
  uint32_t byteSize() override;
  MetaTag* clone() const override;
  void* valuePointer() override;
  void setValue(const void* value) override;
  char* toText(char* buffer, int size) const override;

  float value = 0.0f;
};

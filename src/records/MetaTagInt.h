// A tag holding an unsigned 32-bit number; on the wire 4 bytes little-endian; shown in signed
// decimal.
// No locking (see MetaTag.h).
#pragma once

#include "records/MetaTag.h"

class MetaTagInt : public MetaTag {
 public:
  MetaTagInt() : MetaTag(kTagInt) {}

  bool toBytes(tz_file* stream) override;
  bool fromValue(tz_file* stream) override;
  uint32_t byteSize() override;
  MetaTag* clone() const override;
  void* valuePointer() override;
  void setValue(const void* value) override;
  char* toText(char* buffer, int size) const override;

  uint32_t value = 0;
};

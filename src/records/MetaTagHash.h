// A tag holding 16 bytes, an MD4 digest; on the wire the 16 bytes as they lie; shown as 32 hex
// digits.
// No locking (see MetaTag.h).
#pragma once

#include "records/MD4Hash.h"
#include "records/MetaTag.h"

class MetaTagHash : public MetaTag {
 public:
  MetaTagHash() : MetaTag(kTagHash) {}

  bool toBytes(tz_file* stream) override;
  bool fromValue(tz_file* stream) override;
  uint32_t byteSize() override;
  MetaTag* clone() const override;
  void* valuePointer() override;
  void setValue(const void* value) override;
  char* toText(char* buffer, int size) const override;

  MD4Hash value;
};

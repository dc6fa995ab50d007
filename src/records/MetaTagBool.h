// A tag holding a bool; on the wire one byte (any non-zero byte reads as true, written as 1).
// No locking (see MetaTag.h).
#pragma once

#include "records/MetaTag.h"

class MetaTagBool : public MetaTag {
 public:
  MetaTagBool() : MetaTag(kTagBool) {}

  bool toBytes(tz_file* stream) override;
  bool fromValue(tz_file* stream) override;
  uint32_t byteSize() override;
  MetaTag* clone() const override;
  void* valuePointer() override;
  void setValue(const void* value) override;
  char* toText(char* buffer, int size) const override;

  bool value = false;
};

// A tag holding a block of bytes; on the wire a 32-bit length, then the bytes. It has no text form.
// No locking (see MetaTag.h).
#pragma once

#include "records/Blob.h"
#include "records/MetaTag.h"

class MetaTagBlob : public MetaTag {
 public:
  MetaTagBlob() : MetaTag(kTagBlob) {}

  bool toBytes(tz_file* stream) override;
  bool fromValue(tz_file* stream) override;
  uint32_t byteSize() override;
  MetaTag* clone() const override;
  void* valuePointer() override;
  void setValue(const void* value) override;
  char* toText(char* buffer, int size) const override;

  ~MetaTagBlob() override;

  Blob value;  // value.data is owned (tz_malloc), null when value.length is 0
};

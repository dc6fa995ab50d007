// Sample records of the fuzz targets; see SampleRecords.h.
#include "support/SampleRecords.h"

#include "records/MD4Hash.h"
#include "records/MetaTag.h"
#include "records/SpecialTagTable.h"
#include "tzmin/BoolArray.h"

namespace fuzz {

SampleRecords::SampleRecords() {
  file.setById(kTagIdName, "Foo Bar.mp3");
  uint32_t size = 1000;
  file.setById(kTagIdSize, &size);
  file.setById(kTagIdType, "Audio");
  file.setById(kTagIdFormat, "mp3");
  file.setById(kTagIdDescription, "Some Movie.avi in divx");
  uint32_t huge = 0xFFFFFFFFu;
  // bitrate is the largest uint32 here and 5 in other, so numeric comparisons meet both ends of
  // the range.
  file.set("bitrate", &huge, kTagInt);
  file.set("codec", "divx", kTagString);
  // A string tag made with a null name, so that matchers meet a tag without a name.
  file.addTag(makeTag(kTagString, nullptr, "nameless text"));
  MD4Hash hash;
  hash.bytes[0] = 1;
  file.set("hash", &hash, kTagHash);
  float f = 0.5f;
  file.set("f", &f, kTagFloat);
  bool b = true;
  file.set("b", &b, kTagBool);
  BoolArray bits(9);
  file.set("bits", &bits, kTagBoolArray);
  // other has an empty name and small numbers; empty is left as constructed, with no tags set.
  other.setById(kTagIdName, "");
  uint32_t small = 5;
  other.setById(kTagIdAvailability, &small);
  other.set("bitrate", &small, kTagInt);
}

const SampleRecords& sampleRecords() {
  // The records are never deleted, so they stay readable even while other statics are destroyed at
  // exit.
  static const SampleRecords* records = new SampleRecords();
  return *records;
}

}  // namespace fuzz

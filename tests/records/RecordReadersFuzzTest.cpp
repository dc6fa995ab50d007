// Arbitrary and mangled bytes given to every reader: each gives false (or null) or a valid object,
// never a crash, a hang or a leak. The number of cases is fixed, the seed too, so a failure can be
// replayed; the sanitizer builds run the same cases.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "RecordTestSupport.h"
#include "records/Blob.h"
#include "records/MD4Hash.h"
#include "records/Meta.h"
#include "records/MetaList.h"
#include "records/MetaTag.h"
#include "records/SpecialTagTable.h"
#include "tzmin/BoolArray.h"

namespace {

using namespace records_test;

const int kCases = 4000;

// A valid list of records holding tags of every class, to be mangled.
Bytes validListBytes() {
  MetaList list;
  for (int r = 0; r < 3; r++) {
    Meta* record = new Meta();
    uint32_t size = 1000u + r;
    record->setById(kTagIdSize, &size);
    record->setById(kTagIdName, "file.bin");
    MD4Hash hash;
    hash.bytes[r] = 1;
    record->set("h", &hash, kTagHash);
    float f = 0.5f;
    record->set("f", &f, kTagFloat);
    bool b = true;
    record->set("b", &b, kTagBool);
    BoolArray bits(17);
    record->set("bits", &bits, kTagBoolArray);
    uint8_t raw[4] = {1, 2, 3, 4};
    Blob blob{4, raw};
    record->set("blob", &blob, kTagBlob);
    list.add(record);
  }
  Bytes bytes = written([&list](tz_file* s) { return list.toDisk(s); });
  list.clear();
  return bytes;
}

// Writing what was read gives exactly byteSize bytes, and reading those back writes the same again.
template <typename Object>
void expectStable(Object* object, bool (Object::*write)(tz_file*), bool (Object::*read)(tz_file*),
                  uint32_t formatBytes) {
  bool ok = false;
  Bytes once = written([&](tz_file* s) { return (object->*write)(s); }, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(object->byteSize() + formatBytes, once.size());
  Object again;
  Input in(once);
  ASSERT_TRUE((again.*read)(in.stream()));
  EXPECT_EQ(written([&](tz_file* s) { return (again.*write)(s); }), once);
  if constexpr (std::is_same<Object, MetaList>::value) again.clear();
}

class RecordReadersFuzzTest : public ::testing::Test {
 protected:

  Bytes nextInput(std::mt19937& rng, const Bytes& valid) {
    Bytes bytes;
    switch (rng() % 3) {
      case 0: {  // random bytes, often with small counts and lengths in front
        bytes.resize(rng() % 80);
        for (uint8_t& b : bytes) b = uint8_t(rng() % 4 == 0 ? rng() % 8 : rng());
        break;
      }
      case 1: {  // a valid list with a few bytes changed
        bytes = valid;
        for (int n = 1 + rng() % 4; n > 0; n--) bytes[rng() % bytes.size()] = uint8_t(rng());
        break;
      }
      default:  // a valid list cut short
        bytes.assign(valid.begin(), valid.begin() + rng() % valid.size());
        break;
    }
    return bytes;
  }

  LogCapture quiet;
};

TEST_F(RecordReadersFuzzTest, EveryReaderRefusesOrGivesAValidObject) {
  std::mt19937 rng(20240601);
  const Bytes valid = validListBytes();
  int accepted = 0;
  for (int i = 0; i < kCases; i++) {
    Bytes input = nextInput(rng, valid);
    // Each reader sees the input from the start and, where the list form has a format byte,
    // also from the second byte on.
    Bytes tail(input.begin() + (input.empty() ? 0 : 1), input.end());

    {
      Input in(input);
      try {
        std::unique_ptr<MetaTag> tag(readTag(in.stream()));
        if (tag) {
          Bytes out = written([&](tz_file* s) { return tag->toBytes(s); });
          EXPECT_EQ(tag->byteSize(), out.size());
        }
      } catch (const tz_err&) {
        // only a missing type byte may raise
        EXPECT_TRUE(input.empty());
      }
    }
    for (const Bytes* bytes : {&input, &tail}) {
      Meta disk, network;
      Input a(*bytes), b(*bytes);
      if (disk.fromDisk(a.stream())) expectStable(&disk, &Meta::toDisk, &Meta::fromDisk, 0);
      if (network.fromNetwork(b.stream())) expectStable(&network, &Meta::toNetwork, &Meta::fromNetwork, 0);
    }
    {
      MetaList disk, network;
      Input a(input), b(tail);
      if (disk.fromDisk(a.stream())) {
        accepted++;
        expectStable(&disk, &MetaList::toDisk, &MetaList::fromDisk, 1);
      }
      if (network.fromNetwork(b.stream())) {
        expectStable(&network, &MetaList::toNetwork, &MetaList::fromNetwork, 0);
      }
      disk.clear();
      network.clear();
    }
    {
      std::string text(input.begin(), input.end());
      text.resize(32, 'a');
      MD4Hash hash;
      if (fromHex(&hash, text.c_str())) {
        MD4Hash back;
        char hexText[kMD4HexLength + 1];
        writeHex(hash, hexText);
        ASSERT_TRUE(fromHex(&back, hexText));
        EXPECT_EQ(back, hash);
      }
    }
  }
  // The mangled inputs must reach the readers' success paths too, not only their refusals.
  EXPECT_GT(accepted, kCases / 20);
}

// What a reader makes of bytes, written back: its bytes when it accepted them, else "refused" or
// "raised" (a tz_err, which only readTag lets out).
std::string listOutcome(tz_file* in) {
  MetaList list;
  if (!list.fromDisk(in)) {
    list.clear();  // the records read before the bad one stay in the list
    return "refused";
  }
  Bytes out = written([&list](tz_file* s) { return list.toDisk(s); });
  list.clear();
  return std::string(out.begin(), out.end());
}
std::string tagOutcome(tz_file* in) {
  try {
    std::unique_ptr<MetaTag> tag(readTag(in));
    if (!tag) return "refused";
    Bytes out = written([&tag](tz_file* s) { return tag->toBytes(s); });
    return std::string(out.begin(), out.end());
  } catch (const tz_err&) {
    return "raised";
  }
}

// A stream that does not know its end (as a socket) takes other paths through the readers: no
// count is refused up front for being larger than what is left, and blocks grow as they fill. The
// readers must come to the same outcome as over the same bytes with a known end, and read the same.
TEST_F(RecordReadersFuzzTest, StreamsWithoutKnownEndReadWhatAKnownEndReads) {
  std::mt19937 rng(77);
  const Bytes valid = validListBytes();
  int accepted = 0;
  for (int i = 0; i < kCases / 4; i++) {
    Bytes input = nextInput(rng, valid);
    SCOPED_TRACE("case " + std::to_string(i));
    UnsizedInput unsizedList(input), unsizedTag(input);
    Input sizedList(input), sizedTag(input);
    std::string list = listOutcome(&unsizedList);
    ASSERT_EQ(listOutcome(sizedList.stream()), list);
    if (list != "refused") accepted++;
    ASSERT_EQ(tagOutcome(sizedTag.stream()), tagOutcome(&unsizedTag));
  }
  // The comparison must cover the readers' success paths too, not only their refusals.
  EXPECT_GT(accepted, kCases / 4 / 20);
}

}  // namespace

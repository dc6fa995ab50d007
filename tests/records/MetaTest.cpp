// Records: their wire form, the reading rules and the operations on tags by name and id.
#include <gtest/gtest.h>

#include "RecordTestSupport.h"
#include "records/Blob.h"
#include "records/Meta.h"
#include "records/MetaTagString.h"
#include "records/SpecialTagTable.h"

namespace {

using namespace records_test;

// Size = 1000 as the readers take it: a type byte, a 16-bit name length of 1, the one-byte name of
// the Size id, then E8 03 00 00, which is 1000 little-endian and is what
// NetworkReadAppendsAndDiskReadReplaces reads back.
const Bytes kSizeTag = hex("03 01 00 02 E8 03 00 00");
// A string tag whose text "a.b" follows its 16-bit length, 3; the reads only reach it when every
// earlier tag reads cleanly.
const Bytes kNameTag = hex("02 01 00 01 03 00") + text("a.b");
// Type byte 9 is one makeTag does not know, so reading this tag fails, as the expected log of
// BadSecondTagStopsTheReadAndKeepsTheFirst shows.
const Bytes kUnknownTag = hex("09 01 00 6E 00");

class MetaTest : public ::testing::Test {
 protected:

  // Serializes the fixture record with toNetwork into a fresh memory stream and returns exactly
  // the bytes written.
  Bytes networkBytes() {
    return written([this](tz_file* s) { return record.toNetwork(s); });
  }
  bool readNetwork(const Bytes& bytes) {
    // Input holds its own copy of the bytes with a known end, alive until the read returns.
    Input in(bytes);
    return record.fromNetwork(in.stream());
  }
  bool readDisk(const Bytes& bytes) {
    Input in(bytes);
    return record.fromDisk(in.stream());
  }
  void addInt(const char* name, uint32_t value) { record.addTag(makeTag(kTagInt, name, &value)); }

  // Declared before record, so the capture is in place while record is built and, since members
  // are destroyed in reverse order, still in place while record is destroyed.
  LogCapture log;
  Meta record;
};

// An empty record is only its tag count, 0, as four bytes, and byteSize agrees.
TEST_F(MetaTest, EmptyRecordIsFourZeroBytes) {
  EXPECT_EQ(networkBytes(), hex("00 00 00 00"));
  EXPECT_EQ(record.byteSize(), 4u);
}

TEST_F(MetaTest, NetworkAndDiskFormsAreTheSameBytes) {
  uint32_t size = 1000;
  record.setById(kTagIdSize, &size);
  record.set("artist", "someone", kTagString);
  Bytes network = networkBytes();
  Bytes disk = written([this](tz_file* s) { return record.toDisk(s); });
  EXPECT_EQ(network, disk);
  EXPECT_EQ(record.byteSize(), network.size());
  // The count comes first as four little-endian bytes (2 here), then the tags in the order they
  // were set, Size before artist.
  EXPECT_EQ(Bytes(network.begin(), network.begin() + 12), hex("02 00 00 00") + kSizeTag);
}

TEST_F(MetaTest, NetworkReadAppendsAndDiskReadReplaces) {
  addInt("one", 1);
  addInt("two", 2);
  // fromNetwork adds the tags it reads to the two already present, giving three.
  ASSERT_TRUE(readNetwork(hex("01 00 00 00") + kSizeTag));
  EXPECT_EQ(record.tags.count(), 3);
  // fromDisk drops the existing tags first, so only the Size tag remains.
  ASSERT_TRUE(readDisk(hex("01 00 00 00") + kSizeTag));
  EXPECT_EQ(record.tags.count(), 1);
  EXPECT_EQ(record.intValueById(kTagIdSize), 1000u);
}

TEST_F(MetaTest, BadSecondTagStopsTheReadAndKeepsTheFirst) {
  // Count 3, but the second tag has an unknown type, so the read stops there: the Size tag already
  // read stays, and the name tag is never reached.
  const Bytes body = hex("03 00 00 00") + kSizeTag + kUnknownTag + kNameTag;
  const std::string tagMessages = "P:ERROR: unknown type MetaTag::makeTag() 9\nP:error in tag from bytes\n";
  EXPECT_FALSE(readDisk(body));
  EXPECT_EQ(record.tags.count(), 1);
  EXPECT_EQ(log.all(), tagMessages + "P:ERROR: Meta::fromDisk()\n");

  // Clears the tags and the messages so the network read starts from the same empty state.
  record.clear();
  log.reset();
  EXPECT_FALSE(readNetwork(body));
  EXPECT_EQ(record.tags.count(), 1);
  // Both forms log the same tag errors; only the closing message differs in kind, print for
  // fromDisk and verbose for fromNetwork.
  EXPECT_EQ(log.all(), tagMessages + "V:ERROR: Meta::fromNetwork()\n");
}

TEST_F(MetaTest, ShortInputFailsTheRead) {
  EXPECT_FALSE(readDisk(hex("02 00 00 00") + kSizeTag));      // second tag missing
  EXPECT_FALSE(readDisk(hex("01 00 00 00 03 01 00 02 E8")));  // tag cut short
  EXPECT_FALSE(readDisk(hex("01 00")));                       // count cut short
  EXPECT_FALSE(readNetwork(hex("FF FF FF FF") + kSizeTag));   // count beyond the input
}

TEST_F(MetaTest, TagOperationsByNameAndId) {
  // A second addTagIfAbsent with the same name fails even with another type, and setValue fails on
  // an absent name instead of adding it.
  EXPECT_TRUE(record.addTagIfAbsent("genre", kTagString));
  EXPECT_FALSE(record.addTagIfAbsent("genre", kTagInt));
  EXPECT_TRUE(record.setValue("genre", "jazz"));
  EXPECT_FALSE(record.setValue("missing", "x"));
  char buffer[256];
  EXPECT_STREQ(record.text("genre", buffer, 255), "jazz");
  // Absent names give an empty text and a null value rather than a failure.
  EXPECT_STREQ(record.text("missing", buffer, 255), "");
  EXPECT_STREQ(static_cast<const char*>(record.value("genre")), "jazz");
  EXPECT_EQ(record.value("missing"), nullptr);

  uint32_t port = 4662;
  record.setById(kTagIdPort, &port);
  // setById names the tag by the single byte of its id, so findTag with that byte finds it.
  EXPECT_EQ(record.findTag("\x0f")->tagId, kTagIdPort);
  EXPECT_EQ(*static_cast<uint32_t*>(record.valueById(kTagIdPort)), 4662u);
  port = 4663;
  // Setting an id that is already present replaces its value; the count stays at two, genre and
  // port.
  record.setById(kTagIdPort, &port);
  EXPECT_EQ(record.tags.count(), 2);
  EXPECT_EQ(record.intValueById(kTagIdPort), 4663u);

  float rating = 2.5f;
  record.set("rating", &rating, kTagFloat);
  EXPECT_EQ(record.floatValue("rating"), 2.5f);
  // Absent names read as 0 both as a float and as an int.
  EXPECT_EQ(record.floatValue("missing"), 0.0f);
  EXPECT_EQ(record.intValue("missing"), 0u);

  record.removeTagById(kTagIdPort);
  record.removeTag("genre");
  // Removing an absent name does nothing, so only rating is left.
  record.removeTag("missing");
  EXPECT_EQ(record.tags.count(), 1);
  EXPECT_EQ(record.findTag("genre"), nullptr);
  record.clear();
  EXPECT_EQ(record.tags.count(), 0);
}

TEST_F(MetaTest, TagWithoutNameNeverMatches) {
  // A tag made with a null name is never matched, not even by the empty name.
  record.addTag(makeTag(kTagString, nullptr, "x"));
  EXPECT_EQ(record.findTag("n"), nullptr);
  EXPECT_EQ(record.findTag(""), nullptr);
}

TEST_F(MetaTest, ValueOfAnotherTypeIsNeitherReadNorWrittenAsAnInteger) {
  // A peer may send any type under any name: "ping" as a text, "history" as a bit array.
  ASSERT_TRUE(readNetwork(hex("02 00 00 00") + hex("02 01 00 0C 01 00 41") + hex("06 01 00 0D 40 00") +
                          Bytes(9, 0xFF)));
  // Ping holds a text and history a bit array, so reading either as an integer, or ping as a
  // float, gives 0.
  EXPECT_EQ(record.intValueById(kTagIdPing), 0u);
  EXPECT_EQ(record.intValueById(kTagIdHistory), 0u);
  EXPECT_EQ(record.floatValue("\x0c"), 0.0f);
  uint32_t zero = 0, four = 4;
  record.setById(kTagIdPing, &zero);
  // set by name with kTagInt on the history tag replaces it with an integer tag of value 4 in its
  // own place, without adding a tag.
  record.set("\x0d", &four, kTagInt);
  EXPECT_EQ(record.tags.count(), 2);
  EXPECT_EQ(record.intValueById(kTagIdPing), 0u);
  EXPECT_EQ(record.intValueById(kTagIdHistory), 4u);
  // Replaced in place: the order of the tags stays.
  EXPECT_EQ(static_cast<MetaTag*>(record.tags.get(0))->tagId, kTagIdPing);
  EXPECT_EQ(static_cast<MetaTag*>(record.tags.get(1))->type, uint32_t(kTagInt));
}

TEST_F(MetaTest, CopyFromClonesEveryTagInOrder) {
  addInt("one", 1);
  record.set("two", "2", kTagString);
  Meta copy;
  copy.set("old", "gone", kTagString);
  // copyFrom drops the copy's own tag and clones each source tag, so the tag pointers differ while
  // the written bytes match.
  copy.copyFrom(&record);
  EXPECT_EQ(copy.tags.count(), 2);
  EXPECT_NE(copy.findTag("one"), record.findTag("one"));
  Bytes mine = networkBytes();
  EXPECT_EQ(written([&copy](tz_file* s) { return copy.toNetwork(s); }), mine);
  // Null and the record itself as source both leave the tags as they are.
  copy.copyFrom(nullptr);
  copy.copyFrom(&copy);
  EXPECT_EQ(copy.tags.count(), 2);
}

TEST_F(MetaTest, DumpPrintsOneLinePerTag) {
  uint32_t size = 1000;
  record.setById(kTagIdSize, &size);
  record.set("artist", "someone", kTagString);
  uint8_t raw[3] = {};
  Blob blob{3, raw};
  record.set("cover", &blob, kTagBlob);
  record.dump();
  // Each tag prints as one line message: the Size id under its display name, other tags under
  // their own names, and a blob as its byte count.
  EXPECT_EQ(log.all(), "L:Size: 1000L:artist: someoneL:cover: [3 bytes]");
}

}  // namespace

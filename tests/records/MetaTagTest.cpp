// Tags: wire bytes, name rules, sizes, text forms and the refusal of malformed input.
#include <gtest/gtest.h>

#include <memory>

#include "RecordTestSupport.h"
#include "records/MetaTag.h"
#include "records/MetaTagBlob.h"
#include "records/MetaTagBool.h"
#include "records/MetaTagBoolArray.h"
#include "records/MetaTagHash.h"
#include "records/MetaTagInt.h"
#include "records/MetaTagString.h"
#include "records/SpecialTagTable.h"

namespace {

using namespace records_test;
using TagPtr = std::unique_ptr<MetaTag>;

// Writes the tag through toBytes into memory and returns exactly the bytes produced.
Bytes bytesOf(MetaTag* tag) {
  return written([tag](tz_file* s) { return tag->toBytes(s); });
}

// readTag returns a new tag, which the TagPtr owns, or null when the bytes are refused.
TagPtr read(const Bytes& bytes) {
  Input in(bytes);
  return TagPtr(readTag(in.stream()));
}

class MetaTagTest : public ::testing::Test {
 protected:
  // Captures log output for the whole test, so tests can require specific messages or none at all.
  LogCapture log;
};

TEST_F(MetaTagTest, SpecialSizeTagHasItsDocumentedBytes) {
  uint32_t size = 1000;
  TagPtr tag(makeTagById(kTagIdSize, &size));
  // 03 is the integer type, 01 00 a one-byte name, 02 the Size name byte, then 1000 low byte
  // first: 1 + 2 + 1 + 4 = 8 bytes.
  EXPECT_EQ(bytesOf(tag.get()), hex("03 01 00 02 E8 03 00 00"));
  EXPECT_EQ(tag->byteSize(), 8u);
  EXPECT_EQ(tag->tagId, kTagIdSize);
  EXPECT_STREQ(tag->displayName(), "Size");
}

TEST_F(MetaTagTest, NamedStringTagHasItsDocumentedBytes) {
  TagPtr tag(makeTag(kTagString, "artist", "abc"));
  // Type, two-byte name length 6, "artist", two-byte value length 3, "abc": 1 + 2 + 6 + 2 + 3 = 14
  // bytes.
  EXPECT_EQ(bytesOf(tag.get()), hex("02 06 00") + text("artist") + hex("03 00") + text("abc"));
  EXPECT_EQ(tag->byteSize(), 14u);
}

// One tag of every class with each kind of name; all are written, sized and read back.
std::vector<TagPtr> oneOfEach() {
  std::vector<TagPtr> tags;
  MD4Hash hash;
  for (int i = 0; i < 16; i++) hash.bytes[i] = uint8_t(i * 17);
  uint32_t number = 0xDEADBEEF;
  float real = 3.5f;
  bool yes = true;
  // Sizes of 0, 8 and 13 bits cover an empty array, a whole byte and a partly filled last byte.
  BoolArray none(0), eight(8), odd(13);
  eight.set(0, true);
  eight.set(7, true);
  odd.set(12, true);
  uint8_t blobBytes[] = {1, 2, 3, 0, 5};
  Blob blob{5, blobBytes};
  Blob emptyBlob;
  // Each value is paired with no name, a one-byte id name, a free-text name and an empty name,
  // giving 48 tags.
  for (const char* name : {(const char*)nullptr, "\x0b", "free name", ""}) {
    tags.emplace_back(makeTag(kTagHash, name, &hash));
    tags.emplace_back(makeTag(kTagString, name, "hello"));
    tags.emplace_back(makeTag(kTagString, name, nullptr));
    tags.emplace_back(makeTag(kTagInt, name, &number));
    tags.emplace_back(makeTag(kTagFloat, name, &real));
    tags.emplace_back(makeTag(kTagBool, name, &yes));
    tags.emplace_back(makeTag(kTagBool, name, nullptr));
    tags.emplace_back(makeTag(kTagBoolArray, name, &none));
    tags.emplace_back(makeTag(kTagBoolArray, name, &eight));
    tags.emplace_back(makeTag(kTagBoolArray, name, &odd));
    tags.emplace_back(makeTag(kTagBlob, name, &blob));
    tags.emplace_back(makeTag(kTagBlob, name, &emptyBlob));
  }
  return tags;
}

TEST_F(MetaTagTest, EveryClassRoundTripsWithExactByteSize) {
  for (TagPtr& tag : oneOfEach()) {
    SCOPED_TRACE(testing::Message() << "type " << tag->type << " name " << tag->name.c_str());
    Bytes bytes = bytesOf(tag.get());
    EXPECT_EQ(tag->byteSize(), bytes.size());

    Input in(bytes);
    TagPtr back(readTag(in.stream()));
    ASSERT_NE(back, nullptr);
    // The reader must consume exactly the tag's bytes and nothing beyond them.
    EXPECT_EQ(in.consumed(), bytes.size());
    EXPECT_EQ(back->type, tag->type);
    EXPECT_EQ(bytesOf(back.get()), bytes);

    // A clone must keep the tagId and write the same bytes as the original.
    TagPtr copy(tag->clone());
    EXPECT_EQ(copy->tagId, tag->tagId);
    EXPECT_EQ(bytesOf(copy.get()), bytes);
  }
}

TEST_F(MetaTagTest, TagWithoutNameTravelsAsTheLetterN) {
  uint32_t v = 7;
  TagPtr tag(makeTag(kTagInt, nullptr, &v));
  // A missing name is sent as the one-letter name 6E ('n'), which reads back as no name with tagId
  // 0.
  EXPECT_EQ(bytesOf(tag.get()), hex("03 01 00 6E 07 00 00 00"));
  TagPtr back = read(bytesOf(tag.get()));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->name.text(), nullptr);
  EXPECT_EQ(back->tagId, 0);
}

// A one-byte name is read as a signed byte: 0xC8 gives -56. Known ids show their table name (0x0B,
// "Description"); any other id shows the byte itself.
TEST_F(MetaTagTest, OneByteNameGivesTagIdAsSignedByte) {
  struct Case {
    uint8_t nameByte;
    int tagId;
    const char* shown;
  } cases[] = {{0x0B, 11, "Description"}, {0x41, 65, "A"}, {0xC8, -56, "\xC8"}, {0x18, 24, "\x18"}};
  for (const Case& c : cases) {
    TagPtr tag = read(hex("03 01 00") + Bytes{c.nameByte} + hex("01 00 00 00"));
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(tag->tagId, c.tagId);
    EXPECT_STREQ(tag->displayName(), c.shown);
  }
  // A zero-length name reads back as empty text rather than null, with tagId 0.
  TagPtr unnamed = read(hex("03 00 00 01 00 00 00"));
  ASSERT_NE(unnamed, nullptr);
  EXPECT_EQ(unnamed->tagId, 0);
  EXPECT_STREQ(unnamed->name.text(), "");
}

TEST_F(MetaTagTest, MakeTagRefusesUnknownTypes) {
  // Types 8 and 0 are both refused, and each refusal logs one line.
  EXPECT_EQ(makeTag(8, "x", nullptr), nullptr);
  EXPECT_EQ(makeTag(0, nullptr, nullptr), nullptr);
  EXPECT_EQ(log.all(),
            "P:ERROR: unknown type MetaTag::makeTag() 8\n"
            "P:ERROR: unknown type MetaTag::makeTag() 0\n");
}

TEST_F(MetaTagTest, MakeTagByIdUsesTheTable) {
  TagPtr name(makeTagById(kTagIdName, "song.mp3"));
  EXPECT_EQ(name->type, uint32_t(kTagString));
  EXPECT_STREQ(name->name.text(), "\x01");
  TagPtr partHash(makeTagById(kTagIdPartHash, nullptr));
  EXPECT_EQ(partHash->type, uint32_t(kTagHash));
  EXPECT_STREQ(partHash->displayName(), "Part Hash");
  // Ids 0 and 24 have no table entry, so no tag is made.
  EXPECT_EQ(makeTagById(0, nullptr), nullptr);
  EXPECT_EQ(makeTagById(24, nullptr), nullptr);
}

TEST_F(MetaTagTest, NonZeroBoolByteReadsTrueAndIsWrittenAsOne) {
  // Any non-zero byte (here 0x7F) reads as true, and true is always written back as 01.
  TagPtr tag = read(hex("05 01 00 6E 7F"));
  ASSERT_NE(tag, nullptr);
  EXPECT_TRUE(static_cast<MetaTagBool*>(tag.get())->value);
  EXPECT_EQ(bytesOf(tag.get()), hex("05 01 00 6E 01"));
}

TEST_F(MetaTagTest, BoolArrayWritesCountAndOneSpareByte) {
  BoolArray none(0), eight(8);
  TagPtr empty(makeTag(kTagBoolArray, nullptr, &none));
  TagPtr full(makeTag(kTagBoolArray, nullptr, &eight));
  EXPECT_EQ(bytesOf(empty.get()), hex("06 01 00 6E 00 00"));
  // Both sizes match the bytes written: 6 for the empty array and 8 for eight bits.
  EXPECT_EQ(empty->byteSize(), 6u);
  EXPECT_EQ(bytesOf(full.get()), hex("06 01 00 6E 08 00 00 00"));
  EXPECT_EQ(full->byteSize(), 8u);
}

TEST_F(MetaTagTest, EachClassShowsItsValueAsText) {
  char buffer[256];
  TagPtr longText(makeTag(kTagString, "t", "abcdef"));
  // The limit includes the terminator, so a limit of 4 keeps three characters.
  EXPECT_STREQ(longText->toText(buffer, 4), "abc");
  EXPECT_STREQ(longText->toText(buffer, 255), "abcdef");
  TagPtr noText(makeTag(kTagString, "t", nullptr));
  EXPECT_STREQ(noText->toText(buffer, 255), "");
  uint32_t allOnes = 4294967295u;
  // Integers are shown as signed, so 4294967295 becomes -1.
  EXPECT_STREQ(TagPtr(makeTag(kTagInt, "i", &allOnes))->toText(buffer, 255), "-1");
  float real = 1.5f;
  EXPECT_STREQ(TagPtr(makeTag(kTagFloat, "f", &real))->toText(buffer, 255), "1.500000");
  bool yes = true;
  EXPECT_STREQ(TagPtr(makeTag(kTagBool, "b", &yes))->toText(buffer, 255), "true");
  EXPECT_STREQ(TagPtr(makeTag(kTagBool, "b", nullptr))->toText(buffer, 255), "false");
  MD4Hash hash;
  hash.bytes[15] = 0xAB;
  EXPECT_STREQ(TagPtr(makeTag(kTagHash, "h", &hash))->toText(buffer, 255),
               "000000000000000000000000000000ab");
  BoolArray bits(3);
  // Bit arrays and blobs both show as empty text.
  EXPECT_STREQ(TagPtr(makeTag(kTagBoolArray, "a", &bits))->toText(buffer, 255), "");
  EXPECT_STREQ(TagPtr(makeTag(kTagBlob, "x", nullptr))->toText(buffer, 255), "");
}

TEST_F(MetaTagTest, UnknownTypeByteIsReportedAndRefused) {
  // An unknown type byte logs two lines: one from the tag factory and one from the reader.
  EXPECT_EQ(read(hex("09 01 00 6E 00")), nullptr);
  EXPECT_EQ(log.all(), "P:ERROR: unknown type MetaTag::makeTag() 9\nP:error in tag from bytes\n");
}

// Each body below ends too early or claims more than the input holds; all must give null without
// logging.
TEST_F(MetaTagTest, MalformedBodiesAreRefusedSilently) {
  const char* cases[] = {
      "03 01 00 02 E8 03",           // integer cut short
      "03 05 00 41",                 // name cut short
      "02 01 00 6E FF FF 41 41",     // string length 0xFFFF
      "02 01 00 6E 10 00 41 41",     // string longer than the input
      "01 01 00 6E 00 01 02",        // hash cut short
      "07 01 00 6E FF FF FF FF 00",  // blob length far beyond the input
      "07 01 00 6E 05 00 00 00 01",  // blob cut short
      "06 01 00 6E 40 00 01",        // bit array cut short
      "04 01 00 6E 00 00",           // float cut short
      "05 01 00 6E",                 // bool missing
  };
  for (const char* c : cases) {
    EXPECT_EQ(read(hex(c)), nullptr) << c;
  }
  EXPECT_EQ(log.all(), "");
}

TEST_F(MetaTagTest, MissingTypeByteRaisesToTheCaller) {
  // With no type byte at all, the stream's tz_err escapes readTag, unlike a truncated body, which
  // gives null.
  Input in(Bytes{});
  EXPECT_THROW(readTag(in.stream()), tz_err);
}

// On a stream with no known end, a genuine 200000-byte blob must still be read in full.
TEST_F(MetaTagTest, StreamWithoutKnownEndReadsLongBlobsAndRefusesFalseLengths) {
  Bytes payload(200000);
  for (size_t i = 0; i < payload.size(); i++) payload[i] = uint8_t(i * 31);
  Blob blob{uint32_t(payload.size()), payload.data()};
  TagPtr tag(makeTag(kTagBlob, "big", &blob));
  UnsizedInput whole(bytesOf(tag.get()));
  TagPtr back(readTag(&whole));
  ASSERT_NE(back, nullptr);
  const Blob& got = static_cast<MetaTagBlob*>(back.get())->value;
  ASSERT_EQ(got.length, payload.size());
  EXPECT_EQ(memcmp(got.data, payload.data(), payload.size()), 0);

  // The length 00 00 00 40 is 0x40000000 read low byte first; with only three bytes following, the
  // read must fail.
  UnsizedInput lying(hex("07 01 00 6E 00 00 00 40 01 02 03"));  // claims 1 GiB
  EXPECT_EQ(readTag(&lying), nullptr);
}

TEST_F(MetaTagTest, WriteFailuresAreReportedAsFalse) {
  uint32_t v = 1;
  TagPtr number(makeTag(kTagInt, "num", &v));
  TagPtr words(makeTag(kTagString, "str", "text"));
  // The "num" tag takes 1 + 2 + 3 + 4 = 10 bytes, so every limit from 0 to 7 runs out before the
  // write finishes.
  for (int limit = 0; limit < 8; limit++) {
    ShortOutput out(limit);
    EXPECT_FALSE(number->toBytes(&out)) << limit;
  }
  // A limit of 6 covers the type byte, the name length and "str", so the failure comes in the
  // string's own part of the write.
  ShortOutput out(6);
  EXPECT_FALSE(words->toBytes(&out));
  std::string messages = log.all();
  EXPECT_NE(messages.find("V:**TZ error in MetaTag::toBytes()\n"), std::string::npos);
  EXPECT_NE(messages.find("V:**TZ error in MetaTagString::toBytes()\n"), std::string::npos);
}

TEST_F(MetaTagTest, TextTooLongForTheWireIsNotWritten) {
  std::string huge(70000, 'x');
  TagPtr tag(makeTag(kTagString, "s", huge.c_str()));
  bool ok = true;
  // written reports through ok whether the write succeeded, and it must be false here.
  written([&](tz_file* s) { return tag->toBytes(s); }, &ok);
  EXPECT_FALSE(ok);
}

TEST_F(MetaTagTest, SetValueCopiesTheValue) {
  BoolArray bits(20);
  bits.set(19, true);
  TagPtr array(makeTag(kTagBoolArray, "a", &bits));
  // makeTag copied the bits, so changing the source afterwards does not reach the tag.
  bits.set(19, false);
  EXPECT_EQ(static_cast<MetaTagBoolArray*>(array.get())->value.get(19), 1);
  // Setting a value from the tag's own storage must not clear or corrupt it.
  array->setValue(array->valuePointer());  // itself: unchanged
  EXPECT_EQ(static_cast<MetaTagBoolArray*>(array.get())->value.get(19), 1);

  uint8_t raw[] = {9, 8};
  Blob blob{2, raw};
  TagPtr bytes(makeTag(kTagBlob, "b", &blob));
  // The blob's bytes were copied when the tag was made, so changing raw leaves the tag at 9.
  raw[0] = 0;
  EXPECT_EQ(static_cast<MetaTagBlob*>(bytes.get())->value.data[0], 9);
  bytes->setValue(bytes->valuePointer());
  EXPECT_EQ(static_cast<MetaTagBlob*>(bytes.get())->value.data[0], 9);
}

}  // namespace

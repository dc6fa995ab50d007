// Server records: the network form with its 16 leading bytes, the disk form with the failed
// calls in the history tag, the after-read step, setAddress, copyFrom and the display name.
#include "records/ServerRecord.h"

#include <gtest/gtest.h>

#include "records/MetaTagString.h"
#include "records/RecordTestSupport.h"
#include "records/ServerAddressText.h"
#include "records/SpecialTagTable.h"

namespace {

using namespace records_test;

// A record of 10.0.0.1:4661 named "ab".
void fillSample(ServerRecord* record) {
  record->address = tz_parse_dotted("10.0.0.1");
  record->port = 4661;
  record->setById(kTagIdName, "ab");
}

// The tag "Name" = "ab": type 2, name 01, text "ab".
const Bytes kNameTag = hex("02 0100 01 0200 6162");

TEST(ServerRecord, NetworkFormIsSixteenZerosAddressPortAndTags) {
  ServerRecord record;
  fillSample(&record);
  bool ok = false;
  Bytes bytes = written([&](tz_file* s) { return record.toNetwork(s); }, &ok);
  ASSERT_TRUE(ok);
  // Sixteen zero bytes, the address as 0A 00 00 01, the port 4661 as 35 12 (0x1235 little-endian),
  // the tag count 1, then the Name tag.
  Bytes expected = Bytes(16, 0) + hex("0A000001 3512 01000000") + kNameTag;
  EXPECT_EQ(expected, bytes);
  EXPECT_EQ(bytes.size(), record.byteSize());
}

TEST(ServerRecord, NetworkReadSkipsTheLeadingBytesAndAppliesTheAfterReadStep) {
  // Leading bytes of any value; tags: history = 3, pref = 7, users = 99 (a string, from outside).
  Bytes body = Bytes(16, 0xAB) + hex("0A000002 3612 03000000") + hex("03 0100 0D 03000000") +
               hex("03 0100 0E 07000000") + hex("02 0500") + text("users") + hex("0200 3939");
  // The count 03 00 00 00 covers three tags, and the port 36 12 is 0x1236, 4662.
  Input input(body);
  ServerRecord record;
  ASSERT_TRUE(record.fromNetwork(input.stream()));
  // Every byte must be consumed, the sixteen leading ones included.
  EXPECT_EQ(body.size(), input.consumed());
  EXPECT_EQ(tz_parse_dotted("10.0.0.2"), record.address);
  EXPECT_EQ(4662u, record.port);
  // The after-read step takes failedCalls from the history tag and preference from the pref tag.
  EXPECT_EQ(3u, record.failedCalls);
  EXPECT_EQ(7, record.preference);
  EXPECT_EQ(0, record.ping);
  // A ping tag absent from the input is added as an integer holding 0.
  MetaTag* ping = record.findTag(specialTag(kTagIdPing)->name);
  ASSERT_NE(nullptr, ping);
  EXPECT_EQ(uint32_t(kTagInt), ping->type);
  EXPECT_EQ(0u, record.intValueById(kTagIdPing));
  // users arrived as the string "99" and files not at all; both end up as integer tags holding 0.
  for (const char* name : {"users", "files"}) {
    MetaTag* tag = record.findTag(name);
    ASSERT_NE(nullptr, tag) << name;
    EXPECT_EQ(uint32_t(kTagInt), tag->type) << name;
    EXPECT_EQ(0u, record.intValue(name)) << name;
  }
}

TEST(ServerRecord, DiskFormKeepsFailedCallsInTheHistoryTag) {
  ServerRecord record;
  fillSample(&record);
  record.failedCalls = 4;
  bool ok = false;
  Bytes bytes = written([&](tz_file* s) { return record.toDisk(s); }, &ok);
  ASSERT_TRUE(ok);
  // The disk form has no leading bytes; failedCalls 4 is written as a history tag after Name,
  // which makes the count 2.
  Bytes expected = hex("0A000001 3512 02000000") + kNameTag + hex("03 0100 0D 04000000");
  EXPECT_EQ(expected, bytes);

  Input input(bytes);
  ServerRecord back;
  // Reading it back restores failedCalls from that history tag.
  ASSERT_TRUE(back.fromDisk(input.stream()));
  EXPECT_EQ(record.address, back.address);
  EXPECT_EQ(4661u, back.port);
  EXPECT_EQ(4u, back.failedCalls);
  char name[64];
  EXPECT_STREQ("ab", back.displayName(name, sizeof name));
}

TEST(ServerRecord, ShortOrBadInputIsRefused) {
  struct Case {
    const char* what;
    Bytes bytes;
    bool network;
  } cases[] = {
      {"network form cut in the leading bytes", Bytes(10, 0), true},
      {"network form cut in the port", Bytes(16, 0) + hex("0A000001 35"), true},
      {"network form without tag count", Bytes(16, 0) + hex("0A000001 3512"), true},
      {"disk form cut in the address", hex("0A00"), false},
      {"disk form with a huge tag count", hex("0A000001 3512 FFFFFFFF"), false},
      {"disk form with an unknown tag type", hex("0A000001 3512 01000000 09 0100 01"), false},
      {"disk form with a string length 0xFFFF", hex("0A000001 3512 01000000 02 FFFF"), false},
  };
  // The cut points fall in the leading bytes, the port, before the count and in the address; the
  // other cases give a count far beyond the input, a type byte makeTag does not know, and a string
  // length of 0xFFFF with no text after it.
  for (const Case& c : cases) {
    Input input(c.bytes);
    ServerRecord record;
    bool ok = c.network ? record.fromNetwork(input.stream()) : record.fromDisk(input.stream());
    EXPECT_FALSE(ok) << c.what;
  }
}

TEST(ServerRecord, SetAddressParsesDottedText) {
  struct Case {
    const char* text;
    const char* expected;  // dotted form, or null for 0
  } cases[] = {
      {"10.0.0.1", "10.0.0.1"},   {"10.0.0.300", "10.0.0.44"}, {" 1. 2.3.4x", "1.2.3.4"},
      {"10.0.0", nullptr},        {"", nullptr},               {"host.example", nullptr},
      {"0.0.0.0", nullptr},       {"1..2.3", nullptr},
  };
  for (const Case& c : cases) {
    ServerRecord record;
    // The port is set to the given value whether or not the text parses.
    bool ok = record.setAddress(c.text, 4665);
    EXPECT_EQ(c.expected != nullptr, ok) << c.text;
    EXPECT_EQ(4665u, record.port) << c.text;
    EXPECT_EQ(c.expected ? tz_parse_dotted(c.expected) : 0u, record.address) << c.text;
    char dotted[16];
    if (c.expected) {
      EXPECT_STREQ(c.expected, tz_format_dotted(record.address, dotted));
    }
  }
  ServerRecord record;
  // Null text is refused.
  EXPECT_FALSE(record.setAddress(nullptr, 1));
}

TEST(ServerRecord, CopyFromCopiesFieldsThenTags) {
  ServerRecord source;
  fillSample(&source);
  source.failedCalls = 2;
  source.preference = -3;
  ServerRecord copy;
  copy.setById(kTagIdDescription, "old");
  // The fields are copied and the tags replaced: the copy's Description goes, and only the Name
  // tag from source remains.
  copy.copyFrom(&source);
  EXPECT_EQ(source.address, copy.address);
  EXPECT_EQ(source.port, copy.port);
  EXPECT_EQ(2u, copy.failedCalls);
  EXPECT_EQ(-3, copy.preference);
  EXPECT_EQ(1, copy.tags.count());
  EXPECT_EQ(nullptr, copy.valueById(kTagIdDescription));
}

TEST(ServerRecord, DisplayNameFallsBackToTheDottedAddress) {
  ServerRecord record;
  record.address = tz_parse_dotted("192.168.1.20");
  char name[64];
  // With no Name tag the dotted address is shown, and an empty Name falls back the same way.
  EXPECT_STREQ("192.168.1.20", record.displayName(name, sizeof name));
  record.setById(kTagIdName, "");
  EXPECT_STREQ("192.168.1.20", record.displayName(name, sizeof name));
  record.setById(kTagIdName, "Main");
  EXPECT_STREQ("Main", record.displayName(name, sizeof name));
}

TEST(ServerAddress, UdpPortIsTcpPortPlusFourWhenItFits) {
  // 4661 + 4 = 4665; 65531 + 4 = 65535 still fits in 16 bits, while 65532 + 4 = 65536 does not and
  // gives 0, as does a TCP port above 65535.
  EXPECT_EQ(4665, udpPortOf(4661));
  EXPECT_EQ(65535, udpPortOf(65531));
  EXPECT_EQ(0, udpPortOf(65532));
  EXPECT_EQ(0, udpPortOf(70000));
}

}  // namespace

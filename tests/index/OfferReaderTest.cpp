// Offers read straight from their bytes: whatever the reader takes, the records layer takes too,
// and the stored block is byte for byte the one made from the records it reads.
#include "index/OfferReader.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "index/IndexTestSupport.h"
#include "index/StoredRecord.h"

using namespace index_test;

namespace {

// Writes the low 16 bits of v, low byte first. For example, 0x1234 becomes 34 12.
void put16(Bytes& bytes, uint32_t v) {
  bytes.push_back(uint8_t(v));
  bytes.push_back(uint8_t(v >> 8));
}
// Writes the four bytes of v, low byte first.
void put32(Bytes& bytes, uint32_t v) {
  for (int i = 0; i < 4; i++) bytes.push_back(uint8_t(v >> (8 * i)));
}
// The text goes out as a 16-bit length followed by its raw bytes, with no terminator. Because the
// length comes from std::string, embedded NUL bytes are written too.
void putText(Bytes& bytes, const std::string& text) {
  put16(bytes, uint32_t(text.size()));
  bytes.insert(bytes.end(), text.begin(), text.end());
}

// One tag of any type (now and then an unknown one or a forbidden length) under names that
// include NUL bytes, the special ids, "n" and the empty name; texts with NUL bytes.
void randomTag(std::mt19937& random, Bytes& bytes);

// One tag in a compact form: a one-byte name on any type, or the compact integers and short
// strings under either form of name; now and then a u64 beyond 32 bits (`Size` among them).
void randomCompactTag(std::mt19937& random, Bytes& bytes) {
  // One of these name bytes is picked for each tag written in the one-byte-name form.
  static const uint8_t oneByteNames[] = {0x01, 0x02, 0x03, 0x3A, 0x15, 'n', 0x00, 0x20};
  const uint8_t kinds[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x08, 0x09, 0x0B, 0x11, 0x14, 0x20, 0x0C};
  // sizeof kinds is the element count here, because the elements are single bytes.
  const uint8_t type = kinds[random() % sizeof kinds];
  // The one-byte-name form is chosen three times in four.
  const bool oneByteName = random() % 4 != 0;
  // A plain type under a full name has no compact form. randomTag then writes a whole plain tag
  // and picks its own type, so the type chosen here is dropped.
  if (!oneByteName && type <= 0x05) {  // the plain forms
    randomTag(random, bytes);
    return;
  }
  // The high bit marks the one-byte-name form. For example, type 0x08 with a one-byte name is
  // written as 0x88.
  bytes.push_back(uint8_t(type | (oneByteName ? 0x80 : 0)));
  if (oneByteName) {
    bytes.push_back(oneByteNames[random() % sizeof oneByteNames]);
  } else {
    // Without the high bit, the name follows as length-prefixed text.
    putText(bytes, random() % 2 ? "\x02" : "Other");
  }
  switch (type) {
    case 0x01:
      for (int i = 0; i < 16; i++) bytes.push_back(uint8_t(random()));
      break;
    case 0x02:
      putText(bytes, random() % 2 ? "Blue moon" : "");
      break;
    case 0x03:
    case 0x04:
      put32(bytes, random());
      break;
    case 0x05:
      bytes.push_back(uint8_t(random() % 2));
      break;
    case 0x08:
      // put16 keeps only the low 16 bits of the 32-bit random value.
      put16(bytes, random());
      break;
    case 0x09:
      bytes.push_back(uint8_t(random()));
      break;
    case 0x0B:
      // Two 32-bit words go out, low then high. The high word is 1 to 3 in about one tag in four,
      // which takes the value past 32 bits. Otherwise it is 0.
      put32(bytes, random());
      put32(bytes, random() % 3 == 0 ? random() % 4 : 0);
      break;
    // The type byte and the name are written, with no value after them.
    case 0x0C:  // no such type
      break;
    default:
      // Types 0x11, 0x14 and 0x20 write type - 0x10 bytes: 1, 4 or 16 letters. About one byte in
      // five is NUL.
      for (int i = 0; i < type - 0x10; i++) bytes.push_back(uint8_t(random() % 5 == 0 ? 0 : 'a' + random() % 26));
      break;
  }
}

void randomTag(std::mt19937& random, Bytes& bytes) {
  static const std::vector<std::string> names = {"n", "", "Other", std::string("a\0b", 3), std::string("n\0", 2),
                                                 "\x01", "\x15", std::string("\x15\0z", 3), "\x02"};
  static const std::vector<std::string> texts = {"Blue moon", "", std::string("ri\0ver", 6), "x", "\xE9t\xE9"};
  // The type is usually 1 to 7. One time in fifty it is 1 to 9, and types 8 and 9 fall into the
  // default case, which writes no value.
  const uint8_t type = uint8_t(1 + random() % (random() % 50 == 0 ? 9 : 7));
  bytes.push_back(type);
  if (random() % 200 == 0) {
    // One name in 200 claims 0xFFFF bytes, but none follow.
    put16(bytes, 0xFFFF);
  } else {
    putText(bytes, names[random() % names.size()]);
  }
  switch (type) {
    case 1:
      for (int i = 0; i < 16; i++) bytes.push_back(uint8_t(random()));
      break;
    case 2:
      putText(bytes, texts[random() % texts.size()]);
      break;
    case 3:
    case 4:
      put32(bytes, random());
      break;
    case 5:
      // Two times in three the byte is 0 or 1; otherwise it is any byte.
      bytes.push_back(uint8_t(random() % 3 == 0 ? random() : random() % 2));
      break;
    case 6: {
      const uint32_t bits = random() % 40;
      put16(bytes, bits);
      // A nonzero bit count is followed by bits / 8 + 1 bytes. For example, 16 bits gives 3 bytes
      // and 7 bits gives 1.
      for (uint32_t i = 0; i < (bits ? bits / 8 + 1 : 0); i++) bytes.push_back(uint8_t(random()));
      break;
    }
    case 7: {
      const uint32_t length = random() % 6;
      put32(bytes, length);
      for (uint32_t i = 0; i < length; i++) bytes.push_back(uint8_t(random()));
      break;
    }
    default:
      break;
  }
}

// The offer is a 32-bit record count of 0 to 3. Each record is 22 random bytes, a 32-bit tag count
// of 0 to 5, and that many tags. In the compact form, about half the tags are compact ones.
Bytes randomOffer(std::mt19937& random, bool compact) {
  Bytes bytes;
  const uint32_t records = random() % 4;
  put32(bytes, records);
  for (uint32_t r = 0; r < records; r++) {
    for (int i = 0; i < 22; i++) bytes.push_back(uint8_t(random()));
    const uint32_t tags = random() % 6;
    put32(bytes, tags);
    for (uint32_t t = 0; t < tags; t++) {
      if (compact && random() % 2 == 0) {
        randomCompactTag(random, bytes);
      } else {
        randomTag(random, bytes);
      }
    }
  }
  // The count is always written, so the offer is never empty here. One offer in eight is cut to a
  // random shorter length, possibly zero, so both readers also meet offers that end early.
  if (random() % 8 == 0 && !bytes.empty()) bytes.resize(random() % bytes.size());  // cut short
  return bytes;
}

}  // namespace

class OfferReaderTest : public ::testing::TestWithParam<bool> {};

TEST_P(OfferReaderTest, StoredBlocksEqualThoseOfTheRecordsRead) {
  const bool compact = GetParam();
  // The fixed seed makes every run see the same offers, and n in each message names the failing
  // one.
  std::mt19937 random(29);
  LogCapture quiet;  // the records layer reports what it refuses
  int read = 0;
  for (int n = 0; n < 4000; n++) {
    const Bytes bytes = randomOffer(random, compact);
    ClientMetaList records;
    Input input(bytes);
    uint32_t shortfall = 0;
    const bool readAsRecords = records.fromClient(input.stream(), compact, &shortfall);
    OfferReader offer;
    const bool readQuickly = offer.read(bytes.data(), bytes.size(), 4096, compact);
    EXPECT_EQ(readQuickly, readAsRecords) << n;
    if (readQuickly) {
      // The shortfall is compared only for offers the reader took.
      EXPECT_EQ(offer.shortfall(), shortfall) << n;
    }
    if (readQuickly && readAsRecords) {
      read++;
      // Both readers must give the same number of records. The records layer's list is then walked
      // in step with the reader's records.
      ASSERT_EQ(offer.records().size(), size_t(records.metas.count()));
      tz_link* cursor = nullptr;
      for (const OfferReader::Record& record : offer.records()) {
        ClientMeta* meta = static_cast<ClientMeta*>(records.metas.next(cursor));
        EXPECT_EQ(Bytes(record.digest, record.digest + 16), Bytes(meta->hash.bytes, meta->hash.bytes + 16));
        EXPECT_EQ(record.tagCount, uint32_t(meta->tags.count()));
        uint32_t quickLength = 0;
        bool quickLeftOut = false;
        std::unique_ptr<uint8_t, StoredBlockDelete> quick(storeOffered(offer, record, 77, 4662, &quickLength, &quickLeftOut));
        // storeOffered is given client 77 and port 4662 as arguments. The record gets the same
        // values before storeRecord, so both blocks describe the same source.
        meta->clientId = 77;
        meta->port = 4662;
        uint32_t length = 0;
        bool leftOut = false;
        std::unique_ptr<uint8_t, StoredBlockDelete> block(storeRecord(meta, 1, &length, &leftOut));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(Bytes(quick.get(), quick.get() + quickLength), Bytes(block.get(), block.get() + length)) << n;
        EXPECT_EQ(quickLeftOut, leftOut) << n;
      }
    }
    // The records are emptied before the next offer is read.
    records.clear();
  }
  // With the cut-short and broken tags, the check only requires that more than a quarter of the
  // 4000 offers are read whole.
  EXPECT_GT(read, 1000);  // most offers are whole
}

INSTANTIATE_TEST_SUITE_P(Forms, OfferReaderTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Compact" : "Plain"; });

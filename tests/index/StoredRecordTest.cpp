// Stored records and their view: a result copied from the stored block is byte for byte the
// record's own network form, and every search node answers alike over the block and over the
// decoded record; the full scan's quick test never turns away a record that matches.
#include "index/StoredRecord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>

#include "index/BoolNode.h"
#include "index/FullScanFilter.h"
#include "index/GramMask.h"
#include "index/IndexTestSupport.h"
#include "index/MatchAllNode.h"
#include "index/ResultPage.h"
#include "index/CaseFold.h"
#include "index/FileEntry.h"
#include "index/SN_IntTagCompare.h"
#include "index/TagStringNode.h"
#include "records/MetaTagBlob.h"
#include "records/MetaTagBoolArray.h"
#include "records/MetaTagHash.h"
#include "records/WireFields.h"
#include "tzmin/BoolArray.h"
#include "tzmin/file/tz_memory_file.h"

using namespace index_test;

namespace {

// Texts in ASCII, Latin-1 bytes (no UTF-8), and UTF-8 in both cases, with the Kelvin sign (which
// folds to an ASCII "k") and Japanese.
const std::vector<std::string> kTexts = {"Blue",  "moon",     "RIVER side", "x",   "",           "\xE9t\xE9",
                                         "a-b_c", "zz",       "20 01",      "CAF\xC3\x89", "caf\xC3\xA9 ok",
                                         "\xC3\x89T\xC3\x89", "\xE2\x84\xAAo", "\xE6\x97\xA5\xE6\x9C\xAC"};
const std::vector<std::string> kNames = {"n", "", "Other", "other", "Size", "\x01", "\x02", "\x15", "ab", "\x3A"};

// A record of random tags of every type under names that include the special ones, the name that
// stands for none ("n"), the empty one and names that differ in case only.
ClientMeta* randomRecord(std::mt19937& random) {
  ClientMeta* record = new ClientMeta();
  for (uint8_t& byte : record->hash.bytes) byte = uint8_t(random());
  record->clientId = random();
  record->port = random() & 0xFFFF;
  for (int t = 0, tags = int(random() % 7); t < tags; t++) {
    const std::string& name = kNames[random() % kNames.size()];
    switch (random() % 7) {
      case 0:
      case 1:
      case 2: {
        std::string text = kTexts[random() % kTexts.size()] + " " + kTexts[random() % kTexts.size()];
        record->addTag(makeTag(kTagString, name.c_str(), text.c_str()));
        break;
      }
      case 3: {
        uint32_t value = random() % 4 == 0 ? 0xFFFFFFF0u : random() % 3000;
        record->addTag(makeTag(kTagInt, name.c_str(), &value));
        break;
      }
      case 4: {
        uint8_t hash[16] = {'m', 'o', 'o', 'n'};
        record->addTag(makeTag(kTagHash, name.c_str(), hash));
        break;
      }
      case 5: {
        BoolArray bits;
        bits.resize(int32_t(random() % 20));
        record->addTag(makeTag(kTagBoolArray, name.c_str(), &bits));
        break;
      }
      default: {
        Blob blob{4, reinterpret_cast<uint8_t*>(const_cast<char*>("Blue"))};
        record->addTag(makeTag(kTagBlob, name.c_str(), &blob));
        break;
      }
    }
  }
  return record;
}

SearchNode* randomNode(std::mt19937& random, int depth) {
  const std::string& text = kTexts[random() % kTexts.size()];
  const std::string& name = kNames[random() % kNames.size()];
  switch (random() % (depth > 1 ? 7 : 4)) {
    case 0:
      return new StringTermNode(text.substr(0, 1 + random() % 4).c_str());
    case 1:
      return new TagStringNode(text.substr(std::min<size_t>(random() % 2, text.size())).c_str(), name.c_str());
    case 2:
      return new SN_IntTagCompare(name.c_str(), random() % 6, int32_t(random() % 3000) - 16);
    case 3:
      return new MatchAllNode();
    default:
      return new BoolNode(random() % 5, randomNode(random, depth - 1), randomNode(random, depth - 1));
  }
}

Bytes networkForm(ClientMeta* record) {
  Bytes bytes(record->byteSize());
  tz_memory_file out(bytes.data(), uint32_t(bytes.size()), 0);
  EXPECT_TRUE(record->toNetwork(&out));
  return bytes;
}

}  // namespace

TEST(StoredRecordTest, ResultCopiedFromTheBlockIsTheRecordsOwnNetworkForm) {
  std::mt19937 random(5);
  int leftOutCount = 0;
  for (int n = 0; n < 300; n++) {
    std::unique_ptr<ClientMeta> record(randomRecord(random));
    const uint32_t sources = 1 + random() % 300;
    uint32_t length = 0;
    bool leftOut = false;
    std::unique_ptr<uint8_t, StoredBlockDelete> block(storeRecord(record.get(), sources, &length, &leftOut));
    ASSERT_NE(block, nullptr);
    leftOutCount += leftOut ? 1 : 0;
    uint8_t tail[kAvailabilityTagBytes];
    writeAvailabilityTag(tail, sources);
    ResultPage page;
    page.add(record->hash.bytes, block.get(), length, tail, leftOut ? kAvailabilityTagBytes : 0);
    record->setById(kTagIdAvailability, &sources);  // what the index once kept in its record
    const Bytes expected = networkForm(record.get());
    EXPECT_EQ(Bytes(page.record(0), page.record(0) + page.recordLength(0)), expected);

    // The record read back, and its "Availability" as a search finds it, whichever way it is kept.
    ClientMeta loaded;
    ASSERT_TRUE(loadRecord(block.get(), length, &loaded, tail, leftOut ? kAvailabilityTagBytes : 0));
    loaded.hash = record->hash;
    EXPECT_EQ(networkForm(&loaded), expected);
    const RecordView view = leftOut ? RecordView(block.get() + kStoredHeader, length - kStoredHeader, sources)
                                    : RecordView(block.get() + kStoredHeader, length - kStoredHeader);
    StoredTag tag;
    ASSERT_TRUE(view.find(specialTag(kTagIdAvailability)->name, &tag));
    EXPECT_EQ(tag.type, kTagInt);
    EXPECT_EQ(Bytes(tag.value, tag.value + tag.valueLength), Bytes(tail + 4, tail + 8));
  }
  // Records that close with the index's "Availability" (most) and records that do not.
  EXPECT_GT(leftOutCount, 30);
  EXPECT_LT(leftOutCount, 270);
}

TEST(StoredRecordTest, EveryNodeAnswersAlikeOverTheBlockAndTheRecord) {
  std::mt19937 random(17);
  int matched = 0;
  for (int n = 0; n < 400; n++) {
    // The index only ever holds records read from the network (where the name "n" means none).
    std::unique_ptr<ClientMeta> made(randomRecord(random));
    std::unique_ptr<ClientMeta> record(new ClientMeta());
    Input input(networkForm(made.get()));
    ASSERT_TRUE(record->fromNetwork(input.stream()));
    uint32_t length = 0;
    bool leftOut = false;
    std::unique_ptr<uint8_t, StoredBlockDelete> block(storeRecord(record.get(), 1, &length, &leftOut));
    ASSERT_NE(block, nullptr);
    const RecordView view = leftOut ? RecordView(block.get() + kStoredHeader, length - kStoredHeader, 1)
                                    : RecordView(block.get() + kStoredHeader, length - kStoredHeader);
    GramMask grams;  // as the index keeps them: the pairs of each string tag's text
    uint8_t traits = 0;
    uint32_t at = 0;
    StoredTag tag;
    while (view.next(&at, &tag)) {
      if (tag.type != kTagString) continue;
      grams.addText(reinterpret_cast<const char*>(tag.value), tag.valueLength);
      if (foldsBeyondAscii(reinterpret_cast<const char*>(tag.value), tag.valueLength)) traits |= kTraitFoldsWide;
    }
    for (int q = 0; q < 40; q++) {
      Search search;
      search.combine(randomNode(random, 4), kOpAnd);
      const bool expected = search.matches(record.get());
      EXPECT_EQ(search.matches(view), expected) << textOf(search);
      if (expected) {
        matched++;
        const FullScanFilter filter(search);
        EXPECT_TRUE(filter.gramsAllow(grams.folded()) && filter.mayMatch(view, grams.folded(), traits)) << textOf(search);
      }
    }
  }
  EXPECT_GT(matched, 1000);  // the cases exercise matches, not only misses
}

TEST(StoredRecordTest, FoldedSearchFindsWhatAPlainLowerCasedSearchFinds) {
  std::mt19937 random(3);
  const std::string alphabet = "aAbBzZ09 -\xE9\xC9@`[{";
  for (int n = 0; n < 3000; n++) {
    std::string hay;
    for (int i = 0, size = int(random() % 70); i < size; i++) hay += alphabet[random() % alphabet.size()];
    std::string text;
    for (int i = 0, size = 1 + int(random() % 3); i < size; i++) text += alphabet[random() % alphabet.size()];
    for (char& c : text) c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
    std::string lowered = hay;
    for (char& c : lowered) c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
    for (uint32_t rare = 0; rare < text.size(); rare++) {
      const FullScanFilter::Needle needle{text, rare, 0, Grams128()};
      EXPECT_EQ(foldedContains(reinterpret_cast<const uint8_t*>(hay.data()), hay.size(), needle),
                lowered.find(text) != std::string::npos)
          << hay << " / " << text;
    }
  }
}

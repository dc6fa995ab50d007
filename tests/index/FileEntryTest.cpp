// File entries: the sources, the traits and the filing number share the entry's words, and the
// block keeps its length in front of it; every change of one must leave the others as they were.
#include "index/FileEntry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

struct Case {
  uint32_t length;  // of the block
  uint8_t traits;
  uint64_t filed;
};

}  // namespace

TEST(FileEntryTest, SourcesComeAndGoWithoutTouchingTheOtherFields) {
  // Lengths at the edges of the length's 1 to 4 bytes in front of the block.
  const Case cases[] = {
      {14, kTraitAvailabilityLeftOut, 1},
      {127, kTraitLargeFile, 123456789},
      {128, kTraitFoldsWide | kTraitAvailabilityLeftOut, uint64_t(1) << 31},
      {16383, 0, 2},
      {16384, kTraitLargeFile, uint64_t(1) << 40},
      {(1u << 21) - 1, kTraitFoldsWide, 3},
      {FileEntry::kMaxBlockLength, 0xFF & ~kTraitHighSource, FileEntry::kMaxFiled},
  };
  std::mt19937 random(11);
  for (const Case& c : cases) {
    FileEntry entry;
    // Only the length is read from the block here, and it is freed with the entry. A block that
    // leaves out its "Availability" is not searched for it when sources change.
    entry.hold(newStoredBlock(c.length), c.traits | kTraitAvailabilityLeftOut);
    entry.setFiled(c.filed);
    std::vector<Source> model;
    for (int step = 0; step < 400; step++) {
      // Clients 1..40, half of them high IDs; adds outnumber removals so that arrays grow past 32.
      const uint32_t client = 1 + random() % 40;
      const uint32_t id = client % 2 == 0 ? client : kMaxLowId + client;
      if (random() % 3 != 0 || model.empty()) {
        const uint16_t port = static_cast<uint16_t>(4000 + step);
        entry.addSource(id, port);
        model.push_back({id, port});
      } else {
        const auto gone = std::remove_if(model.begin(), model.end(), [&](const Source& s) { return s.clientId == id; });
        const int expected = static_cast<int>(model.end() - gone);
        model.erase(gone, model.end());
        ASSERT_EQ(entry.removeSources(id), expected);
      }
      ASSERT_EQ(entry.sourceCount(), model.size()) << step;
      const Source* copied = entry.sources();
      for (size_t i = 0; i < model.size(); i++) {
        EXPECT_EQ(copied[i].clientId, model[i].clientId) << step << " " << i;
        EXPECT_EQ(copied[i].port, model[i].port) << step << " " << i;
      }
      if (!model.empty()) {
        EXPECT_TRUE(entry.hasSource(model.back().clientId, model.back().port));
        EXPECT_FALSE(entry.hasSource(model.back().clientId, 1));
      }
      const bool high = std::any_of(model.begin(), model.end(), [](const Source& s) { return isHighId(s.clientId); });
      EXPECT_EQ(entry.hasHighSource(), high) << step;
      ASSERT_EQ(entry.blockLength(), c.length) << step;
      ASSERT_EQ(entry.traits() & ~kTraitHighSource, c.traits | kTraitAvailabilityLeftOut) << step;
      ASSERT_EQ(entry.filed(), c.filed) << step;
      ASSERT_FALSE(entry.free());
    }
    uint8_t* block = entry.takeBlock();
    EXPECT_TRUE(entry.free());
    deleteStoredBlock(block);
    entry.release();
    EXPECT_EQ(entry.sourceCount(), 0u);
    EXPECT_EQ(entry.filed(), 0u);
  }
}

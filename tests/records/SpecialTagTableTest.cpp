// The table of special tags.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "records/MetaTag.h"
#include "records/SpecialTagTable.h"

namespace {

TEST(SpecialTagTableTest, HoldsTwentyThreeTagsAfterAnEmptyEntry) {
  fillSpecialTagTable();
  EXPECT_EQ(specialTagTable[0].type, 0u);
  EXPECT_STREQ(specialTagTable[0].displayName, "");
  struct Row {
    int id;
    const char* shown;
    uint32_t type;
  } rows[] = {{1, "Name", kTagString},
              {2, "Size", kTagInt},
              {5, "Collection Type", kTagString},
              {7, "Part Hash", kTagHash},
              {8, "part trans", kTagInt},
              {11, "Description", kTagString},
              {16, "IP", kTagInt},
              {18, "tempFileName", kTagString},
              {23, "parts", kTagInt}};
  for (const Row& row : rows) {
    EXPECT_STREQ(specialTagTable[row.id].displayName, row.shown);
    EXPECT_EQ(specialTagTable[row.id].type, row.type);
    EXPECT_EQ(specialTagTable[row.id].name[0], char(row.id));
    EXPECT_EQ(specialTagTable[row.id].name[1], '\0');
  }
  for (int id = 1; id <= 23; id++) EXPECT_NE(specialTagTable[id].type, 0u) << id;
}

TEST(SpecialTagTableTest, OnlyIdsOneToTwentyThreeAreLookedUp) {
  EXPECT_EQ(specialTag(0), nullptr);
  EXPECT_EQ(specialTag(24), nullptr);
  EXPECT_EQ(specialTag(-56), nullptr);
  EXPECT_STREQ(specialTag(22)->displayName, "QTime");
}

TEST(SpecialTagTableTest, FillingFromSeveralThreadsAtOnceIsSafe) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([] {
      for (int i = 0; i < 100; i++) {
        fillSpecialTagTable();
        EXPECT_STREQ(specialTag(2)->displayName, "Size");
      }
    });
  }
  for (std::thread& t : threads) t.join();
}

}  // namespace

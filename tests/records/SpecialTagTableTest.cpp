// The table of special tags.
#include <gtest/gtest.h>

#include "records/MetaTag.h"
#include "records/SpecialTagTable.h"

namespace {

TEST(SpecialTagTableTest, HoldsTwentyThreeTags) {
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
  // Display names are compared exactly, so their casing, as in "part trans" and "tempFileName", is
  // part of the table.
  for (const Row& row : rows) {
    EXPECT_STREQ(specialTag(row.id)->displayName, row.shown);
    EXPECT_EQ(specialTag(row.id)->type, row.type);
  }
  // Every id from 1 to 23 has a nonzero type, and its tag name is one byte equal to the id
  // followed by the terminator.
  for (int id = 1; id <= 23; id++) {
    EXPECT_NE(specialTag(id)->type, 0u) << id;
    EXPECT_EQ(specialTag(id)->name[0], char(id)) << id;
    EXPECT_EQ(specialTag(id)->name[1], '\0') << id;
  }
}

TEST(SpecialTagTableTest, OnlyIdsOneToTwentyThreeAreLookedUp) {
  // Ids outside 1 to 23, negative ones included, give null rather than an entry.
  EXPECT_EQ(specialTag(0), nullptr);
  EXPECT_EQ(specialTag(24), nullptr);
  EXPECT_EQ(specialTag(-56), nullptr);
  EXPECT_STREQ(specialTag(22)->displayName, "QTime");
}

}  // namespace

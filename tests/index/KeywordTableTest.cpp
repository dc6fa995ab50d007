// The keyword table: finds, additions, growth and removals checked against a plain map, with the
// lists moved along with their cells.
#include "index/KeywordTable.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "index/KeyedHash.h"

namespace {

// Each list's slots are its keyword and how many times it was found or added, so that a list
// that moved to another cell, or lost or swapped its contents, shows.
TEST(KeywordTableTest, FindsAddsGrowsAndRemovesAsAPlainMapDoes) {
  KeyedHash hash;
  KeywordTable table(hash);
  std::map<uint32_t, uint32_t> plain;  // keyword -> times added to
  std::mt19937 random(11);
  for (int round = 0; round < 30000; round++) {
    // Few keywords, so that removals leave holes inside probe runs that wrap the table's end.
    const uint32_t keyword = 1 + random() % 300;
    if (random() % 3 != 0) {
      // Given the place, as filing is, or left to the table.
      const uint32_t place = round % 2 == 0 ? KeywordTable::placeOf(hash, keyword) : table.placeOf(keyword);
      KeywordList& list = table.findOrAdd(keyword, place);
      if (list.slots.empty()) list.slots.push_back(keyword);
      list.slots.push_back(++plain[keyword]);
    } else {
      auto found = table.find(keyword);
      ASSERT_EQ(found == table.end(), plain.count(keyword) == 0);
      if (found != table.end()) {
        table.erase(found);
        plain.erase(keyword);
      }
    }
    ASSERT_EQ(table.size(), plain.size());
    const uint32_t probe = 1 + random() % 300;
    auto found = table.find(probe, table.placeOf(probe));
    auto expected = plain.find(probe);
    ASSERT_EQ(found == table.end(), expected == plain.end()) << "round " << round;
    if (found != table.end()) {
      ASSERT_EQ(found->first, probe);
      ASSERT_EQ(found->second.slots.size(), expected->second + 1);
      ASSERT_EQ(found->second.slots.front(), probe);
      ASSERT_EQ(found->second.slots.back(), expected->second);
    }
  }
  // The walk over the cells gives each list once.
  std::map<uint32_t, uint32_t> walked;
  const KeywordTable& constant = table;
  for (const auto& list : constant) walked[list.first] = static_cast<uint32_t>(list.second.slots.size() - 1);
  EXPECT_EQ(walked, plain);
  EXPECT_GE(table.memoryBytes(), table.size() * sizeof(KeywordTable::value_type));
}

TEST(KeywordTableTest, ZeroAndUnknownKeywordsAreNotFound) {
  KeyedHash hash;
  KeywordTable table(hash);
  EXPECT_TRUE(table.find(5) == table.end());  // no cells yet
  table.reserve(100);
  EXPECT_GE(table.memoryBytes(), 100 * sizeof(KeywordTable::value_type));
  table.findOrAdd(5, table.placeOf(5)).slots.push_back(1);
  EXPECT_TRUE(table.find(0) == table.end());
  EXPECT_TRUE(table.find(6) == table.end());
  EXPECT_TRUE(table.find(5) != table.end());
  EXPECT_TRUE(table.begin() != table.end());
}

}  // namespace

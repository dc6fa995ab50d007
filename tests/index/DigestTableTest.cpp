// The keyed hash and the digest table: known SipHash values, and the table's finds, growth and
// removals checked against a plain map, with digests that all share their first bytes.
#include "index/DigestTable.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <random>
#include <vector>

#include "index/KeyedHash.h"

namespace {

TEST(KeyedHashTest, GivesTheKnownSipHashValues) {
  // The reference key 00 01 .. 0F over the messages 00 01 .. (length - 1).
  KeyedHash hash(0x0706050403020100ULL, 0x0F0E0D0C0B0A0908ULL);
  uint8_t message[16];
  for (int i = 0; i < 16; i++) message[i] = uint8_t(i);
  EXPECT_EQ(hash(message, 0), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ(hash(message, 1), 0x74f839c593dc67fdULL);
  EXPECT_EQ(hash(message, 8), 0x93f5f5799a932462ULL);
  EXPECT_EQ(hash(message, 15), 0xa129ca6149be45e5ULL);
}

TEST(KeyedHashTest, TwoHashesDrawDifferentKeys) {
  KeyedHash one, two;
  const uint8_t digest[16] = {};
  EXPECT_NE(one(digest, sizeof digest), two(digest, sizeof digest));
}

TEST(DigestTableTest, FindsGrowsAndRemovesAsAPlainMapDoes) {
  KeyedHash hash;
  DigestTable table(hash);
  table.init(4);
  std::vector<std::array<uint8_t, 16>> keys;  // by slot
  auto keyAt = [&keys](uint32_t slot) { return keys[slot].data(); };
  std::map<std::array<uint8_t, 16>, uint32_t> plain;
  std::mt19937 random(7);
  for (int round = 0; round < 20000; round++) {
    std::array<uint8_t, 16> key{};
    key[0] = 0xAB;  // the same first bytes, as a client choosing one bucket would send
    key[8] = uint8_t(random() % 64);
    key[9] = uint8_t(random() % 64);
    auto known = plain.find(key);
    if (random() % 3 != 0 && known == plain.end()) {
      keys.push_back(key);
      table.insert(key.data(), uint32_t(keys.size() - 1));
      plain[key] = uint32_t(keys.size() - 1);
    } else if (known != plain.end()) {
      table.erase(key.data(), keyAt);
      plain.erase(known);
    }
    ASSERT_EQ(table.size(), plain.size());
    std::array<uint8_t, 16> probe{};
    probe[0] = 0xAB;
    probe[8] = uint8_t(random() % 64);
    probe[9] = uint8_t(random() % 64);
    auto expected = plain.find(probe);
    ASSERT_EQ(table.find(probe.data(), keyAt), expected == plain.end() ? DigestTable::kNone : expected->second);
  }
  for (const auto& [key, slot] : plain) EXPECT_EQ(table.find(key.data(), keyAt), slot);
}

}  // namespace

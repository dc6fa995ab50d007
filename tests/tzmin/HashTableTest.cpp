// HashTable32 and HashTable128: multimaps of entries, each a list of items.
#include <gtest/gtest.h>

#include <cstring>

#include "ListText.h"
#include "tzmin/HashTable.h"

namespace {

// Keys k and k + 7 land in the same bucket, which lets the tests put two entries in one bucket.
const uint32_t kBuckets = 7;

class HashTable32Test : public ::testing::Test {
 protected:
  // The table is sized before use, so every test starts from an empty table of seven buckets.
  HashTable32Test() { table.init(kBuckets); }
  std::string itemsOf(uint32_t key) {
    HashEntry32* entry = table.find(key);
    // "(none)" tells a missing entry apart from an entry that lists no items.
    return entry ? ListText::text(*entry) : "(none)";
  }

  // names is declared before table, so table is destroyed first, while names and its items still
  // exist.
  ListText names;
  HashTable32 table;
};

TEST_F(HashTable32Test, ItemsOfOneKeyShareAnEntryInAddOrder) {
  table.add(5, names.item("a"));
  table.add(5 + kBuckets, names.item("c"));  // same bucket, other key
  table.add(5, names.item("b"));
  EXPECT_EQ("a b", itemsOf(5));
  EXPECT_EQ("c", itemsOf(5 + kBuckets));
  EXPECT_EQ("(none)", itemsOf(6));
  // Entries of a bucket stand in the order their keys were first added.
  LinkedList& bucket = table.buckets[5 % kBuckets];
  // The bucket's list holds the entries themselves, hence the cast to read their keys.
  EXPECT_EQ(5u, static_cast<HashEntry32*>(bucket.get(0))->key);
  EXPECT_EQ(5u + kBuckets, static_cast<HashEntry32*>(bucket.get(1))->key);
  EXPECT_EQ(2, bucket.count());
}

TEST_F(HashTable32Test, RemovingTheLastItemDeletesTheEntry) {
  std::string* a = names.item("a");
  std::string* b = names.item("b");
  table.add(3, a);
  table.add(3, b);
  table.add(3 + kBuckets, names.item("c"));
  table.remove(3, a);
  EXPECT_EQ("b", itemsOf(3));
  // A fresh item that was never added under key 3.
  table.remove(3, names.item("other"));  // not filed: nothing changes
  table.remove(4, b);                    // no such key
  EXPECT_EQ("b", itemsOf(3));
  table.remove(3, b);
  // The entry goes away once its item list is empty, and the other key in the same bucket stays.
  EXPECT_EQ(nullptr, table.find(3));
  EXPECT_EQ("c", itemsOf(3 + kBuckets));
}

TEST_F(HashTable32Test, RemoveKeyDropsTheWholeEntry) {
  table.add(0, names.item("a"));
  table.add(0, names.item("b"));
  table.add(kBuckets, names.item("c"));
  table.removeKey(0);
  // Removing an absent key changes nothing.
  table.removeKey(99);
  EXPECT_EQ(nullptr, table.find(0));
  EXPECT_EQ("c", itemsOf(kBuckets));
}

struct Key {
  uint8_t bytes[16];
};

Key keyOf(uint32_t low, uint8_t last) {
  Key key = {};
  // low goes little-endian into bytes 0 to 3 and last into byte 15, while bytes 4 to 14 stay zero.
  for (int i = 0; i < 4; i++) key.bytes[i] = static_cast<uint8_t>(low >> (8 * i));
  key.bytes[15] = last;
  return key;
}

// An entry class that counts its objects, to see the table make and delete them.
int liveEntries = 0;

class CountedEntry : public HashEntry128 {
 public:
  CountedEntry() { liveEntries++; }
  ~CountedEntry() override { liveEntries--; }
  // The table makes new entries through this, so every entry has the prototype's class.
  CountedEntry* create() override { return new CountedEntry(); }
};

TEST(HashTable128, EqualKeysShareOneEntryUntilBothItemsAreRemoved) {
  ListText names;
  HashTable128 table;
  table.init(kBuckets);
  Key key = keyOf(0x01020304, 9);
  std::string* a = names.item("a");
  std::string* b = names.item("b");
  HashEntry128* first = table.add(key.bytes, a);
  // A separate Key with the same bytes still finds the first entry, because keys compare by
  // content, not by address.
  HashEntry128* second = table.add(keyOf(0x01020304, 9).bytes, b);
  EXPECT_EQ(first, second);
  EXPECT_EQ(0, memcmp(first->key, key.bytes, 16));
  EXPECT_EQ("a b", ListText::text(*first));
  table.remove(key.bytes, a);
  // The entry outlives the removal of a while b is still filed under it.
  EXPECT_EQ(first, table.find(key.bytes));
  table.remove(key.bytes, b);
  EXPECT_EQ(nullptr, table.find(key.bytes));
}

TEST(HashTable128, AllSixteenBytesTellKeysApartAndTheFirstFourChooseTheBucket) {
  ListText names;
  HashTable128 table;
  table.init(kBuckets);
  Key one = keyOf(0x01020304, 1);
  // This key differs from one only in byte 15.
  Key two = keyOf(0x01020304, 2);
  table.add(one.bytes, names.item("a"));
  table.add(two.bytes, names.item("b"));
  ASSERT_NE(nullptr, table.find(one.bytes));
  EXPECT_NE(table.find(one.bytes), table.find(two.bytes));
  // 0x01020304 read little-endian from the first four bytes, mod 7, is 4.
  EXPECT_EQ(2, table.buckets[0x01020304 % kBuckets].count());
  table.removeKey(one.bytes);
  EXPECT_EQ(nullptr, table.find(one.bytes));
  EXPECT_EQ("b", ListText::text(*table.find(two.bytes)));
}

TEST(HashTable128, TableMakesEntriesThroughThePrototypeAndDeletesThem) {
  ListText names;
  {
    // The table takes the prototype, which counts as one live entry.
    HashTable128 table(new CountedEntry());
    table.init(kBuckets);
    for (uint8_t i = 0; i < 5; i++) table.add(keyOf(i, i).bytes, names.item("x"));
    // Key (0, 0) already has an entry, so y joins it and no new entry is made.
    table.add(keyOf(0, 0).bytes, names.item("y"));
    EXPECT_EQ(1 + 5, liveEntries);
    // Removing an item that was never filed leaves the entry in place.
    table.remove(keyOf(1, 1).bytes, names.item("not filed"));
    EXPECT_EQ(1 + 5, liveEntries);
    table.removeKey(keyOf(2, 2).bytes);
    EXPECT_EQ(1 + 4, liveEntries);
    // Entries found in the table are CountedEntry objects, made through the prototype's create().
    EXPECT_NE(nullptr, dynamic_cast<CountedEntry*>(table.find(keyOf(3, 3).bytes)));
  }
  // Leaving the scope deletes the remaining entries and the prototype.
  EXPECT_EQ(0, liveEntries);
}

}  // namespace

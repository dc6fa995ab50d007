// Chained hash tables of entries keyed by 32 bits or 16 bytes (see HashTable.h).
// Both tables share the bucket walks below; they differ in key matching and
// bucket choice only.
#include "tzmin/HashTable.h"

#include <assert.h>
#include <string.h>

HashEntry32* HashEntry32::create() { return new HashEntry32(); }

HashEntry128::HashEntry128() { memset(key, 0, sizeof key); }

HashEntry128* HashEntry128::create() { return new HashEntry128(); }

namespace {

struct Key32Matches {
  uint32_t key;
  bool operator()(const HashEntry32* entry) const { return entry->key == key; }
  void setKey(HashEntry32* entry) const { entry->key = key; }
};

struct Key128Matches {
  const void* key;
  bool operator()(const HashEntry128* entry) const { return memcmp(entry->key, key, 16) == 0; }
  void setKey(HashEntry128* entry) const { memcpy(entry->key, key, 16); }
};

void makeBuckets(LinkedList*& buckets, uint32_t& bucketCount, uint32_t count) {
  assert(count >= 1);
  if (count < 1) count = 1;
  delete[] buckets;  // the lists only; init is called on an empty table
  buckets = new LinkedList[count];
  bucketCount = count;
}

// Deletes every entry of every bucket, then the bucket array.
template <class Entry>
void deleteBuckets(LinkedList* buckets, uint32_t bucketCount) {
  if (!buckets) return;
  for (uint32_t i = 0; i < bucketCount; i++) {
    tz_link* cursor = nullptr;
    while (void* entry = buckets[i].next(cursor)) delete static_cast<Entry*>(entry);
  }
  delete[] buckets;
}

// The first entry in bucket order whose key matches, and in *before the cursor
// of the link before it (null for the first link), for removeAfter.
template <class Entry, class Matches>
Entry* findEntry(const LinkedList& bucket, const Matches& matches, tz_link** before) {
  tz_link* previous = nullptr;
  tz_link* cursor = nullptr;
  while (void* item = bucket.next(cursor)) {
    Entry* entry = static_cast<Entry*>(item);
    if (matches(entry)) {
      if (before) *before = previous;
      return entry;
    }
    previous = cursor;
  }
  return nullptr;
}

template <class Entry, class Matches>
Entry* addItem(LinkedList& bucket, const Matches& matches, Entry* prototype, void* item) {
  Entry* entry = findEntry<Entry>(bucket, matches, nullptr);
  if (entry) {
    entry->append(item);
    return entry;
  }
  entry = prototype->create();
  matches.setKey(entry);
  entry->append(item);
  bucket.append(static_cast<Entry*>(entry));
  return entry;
}

// Takes item off the key's entry; deletes the entry when it is then empty.
template <class Entry, class Matches>
void removeItem(LinkedList& bucket, const Matches& matches, void* item) {
  tz_link* before = nullptr;
  Entry* entry = findEntry<Entry>(bucket, matches, &before);
  if (!entry) return;
  entry->remove(item);
  if (entry->get(0) == nullptr) {
    bucket.removeAfter(before);
    delete entry;
  }
}

template <class Entry, class Matches>
void removeEntry(LinkedList& bucket, const Matches& matches) {
  tz_link* before = nullptr;
  Entry* entry = findEntry<Entry>(bucket, matches, &before);
  if (!entry) return;
  bucket.removeAfter(before);
  delete entry;
}

}  // namespace

// ---- HashTable32

HashTable32::HashTable32(HashEntry32* prototype) : prototype(prototype ? prototype : new HashEntry32()) {}

HashTable32::~HashTable32() {
  delete prototype;
  deleteBuckets<HashEntry32>(buckets, bucketCount);
}

void HashTable32::init(uint32_t count) { makeBuckets(buckets, bucketCount, count); }

void HashTable32::add(uint32_t key, void* item) {
  addItem<HashEntry32>(bucketOf(key), Key32Matches{key}, prototype, item);
}

void HashTable32::remove(uint32_t key, void* item) {
  removeItem<HashEntry32>(bucketOf(key), Key32Matches{key}, item);
}

void HashTable32::removeKey(uint32_t key) { removeEntry<HashEntry32>(bucketOf(key), Key32Matches{key}); }

HashEntry32* HashTable32::find(uint32_t key) const {
  return findEntry<HashEntry32>(bucketOf(key), Key32Matches{key}, nullptr);
}

// ---- HashTable128

HashTable128::HashTable128(HashEntry128* prototype) : prototype(prototype ? prototype : new HashEntry128()) {}

HashTable128::~HashTable128() {
  delete prototype;
  deleteBuckets<HashEntry128>(buckets, bucketCount);
}

void HashTable128::init(uint32_t count) { makeBuckets(buckets, bucketCount, count); }

LinkedList& HashTable128::bucketOf(const void* key) const {
  const uint8_t* bytes = static_cast<const uint8_t*>(key);
  uint32_t low =
      (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 | (uint32_t)bytes[3] << 24;
  return buckets[low % bucketCount];
}

HashEntry128* HashTable128::add(const void* key, void* item) {
  return addItem<HashEntry128>(bucketOf(key), Key128Matches{key}, prototype, item);
}

void HashTable128::remove(const void* key, void* item) {
  removeItem<HashEntry128>(bucketOf(key), Key128Matches{key}, item);
}

void HashTable128::removeKey(const void* key) {
  removeEntry<HashEntry128>(bucketOf(key), Key128Matches{key});
}

HashEntry128* HashTable128::find(const void* key) const {
  return findEntry<HashEntry128>(bucketOf(key), Key128Matches{key}, nullptr);
}

// Chained hash tables from a 32-bit or a 16-byte key to an entry; each entry is
// itself a LinkedList of the items filed under its key (a multimap). The bucket
// count is fixed by init and never changes. Tables own their entries and their
// prototype, never the items. No locking: the owner serialises access.
//
// The owner may walk a table directly: buckets[0..bucketCount-1], each a list of
// entries in the order their keys were first added, each entry a list of items.
#pragma once

#include <stdint.h>

#include "tzmin/LinkedList.h"

class HashEntry32 : public LinkedList {
 public:
  HashEntry32() = default;
  // A new heap entry of the same class (empty, key 0); the caller owns it.
  // Derived entries override it so that a table makes entries of their class.
  virtual HashEntry32* create();

  uint32_t key = 0;
};

class HashEntry128 : public LinkedList {
 public:
  HashEntry128();  // zero-fills the key
  // A new heap entry of the same class (empty, key zero); the caller owns it.
  virtual HashEntry128* create();

  uint8_t key[16];
};

class HashTable32 {
 public:
  // prototype: owned by the table; null makes a plain HashEntry32.
  explicit HashTable32(HashEntry32* prototype = nullptr);
  ~HashTable32();  // deletes the prototype and every entry, never the items
  HashTable32(const HashTable32&) = delete;
  HashTable32& operator=(const HashTable32&) = delete;

  // Makes bucketCount (at least 1) empty buckets. REQUIRES: called once,
  // before any other operation, on an empty table.
  void init(uint32_t bucketCount);
  // Files item under key, making the key's entry through the prototype when new.
  void add(uint32_t key, void* item);
  // Takes item off the key's entry; deletes the entry when it becomes empty.
  void remove(uint32_t key, void* item);
  // Deletes the key's entry (its items are not deleted).
  void removeKey(uint32_t key);
  // The key's entry, or null.
  HashEntry32* find(uint32_t key) const;

  uint32_t bucketCount = 0;
  LinkedList* buckets = nullptr;  // owned array of bucketCount lists of entries
  HashEntry32* prototype;         // owned

 private:
  LinkedList& bucketOf(uint32_t key) const { return buckets[key % bucketCount]; }
};

class HashTable128 {
 public:
  // prototype: owned by the table; null makes a plain HashEntry128.
  explicit HashTable128(HashEntry128* prototype = nullptr);
  ~HashTable128();
  HashTable128(const HashTable128&) = delete;
  HashTable128& operator=(const HashTable128&) = delete;

  // As HashTable32::init.
  void init(uint32_t bucketCount);
  // Files item under the 16-byte key and returns the key's entry.
  HashEntry128* add(const void* key, void* item);
  void remove(const void* key, void* item);
  void removeKey(const void* key);
  HashEntry128* find(const void* key) const;

  HashEntry128* prototype;  // owned
  uint32_t bucketCount = 0;
  LinkedList* buckets = nullptr;  // owned array of bucketCount lists of entries

 private:
  // First four key bytes as a little-endian number, mod bucketCount.
  LinkedList& bucketOf(const void* key) const;
};

// A growable array of item pointers that never owns its items. No locking:
// the owner serialises access.
#pragma once

#include <cstdint>

class tz_grow_array {
 public:
  // growStep 0: fixed; an add beyond capacity raises "tz_grow_array out of entries".
  tz_grow_array(uint32_t capacity, uint32_t growStep);
  ~tz_grow_array();
  tz_grow_array(const tz_grow_array&) = delete;
  tz_grow_array& operator=(const tz_grow_array&) = delete;

  // Returns the new item's index.
  uint32_t add(void* item);
  // The item at index, or null at or beyond count.
  void* at(uint32_t index) const;

  void** entries;  // owned (tz_malloc)
  uint32_t count;
  uint32_t capacity;
  uint32_t growStep;
};

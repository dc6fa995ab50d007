// A growable array of item pointers, grown by a fixed step.
#include "tzmin/memory/tz_grow_array.h"

#include "tzmin/memory/tz_malloc.h"
#include "tzmin/tz_err.h"

tz_grow_array::tz_grow_array(uint32_t capacity, uint32_t growStep)
    : entries(nullptr), count(0), capacity(capacity), growStep(growStep) {
  // With capacity 0, entries stays null; the first add reaches tz_realloc with null, which
  // allocates afresh.
  if (capacity > 0) entries = static_cast<void**>(tz_malloc(capacity * sizeof(void*)));
}

tz_grow_array::~tz_grow_array() { tz_free(entries); }

uint32_t tz_grow_array::add(void* item) {
  if (count >= capacity) {
    // Growth is refused when there is no step, or when capacity plus the step would pass
    // UINT32_MAX.
    if (growStep == 0 || capacity > UINT32_MAX - growStep) {
      tz_raise_error("..\\..\\tzmin\\memory/growarry", 43, "tz_grow_array out of entries");
    }
    capacity += growStep;
    entries = static_cast<void**>(tz_realloc(entries, capacity * sizeof(void*)));
  }
  entries[count] = item;
  // With capacity 4 and step 4, the fifth add grows capacity to 8 and returns index 4.
  return count++;
}

void* tz_grow_array::at(uint32_t index) const { return index < count ? entries[index] : nullptr; }

// Guarded allocation and the growable pointer array.
#include "tzmin/memory/tz_grow_array.h"
#include "tzmin/memory/tz_malloc.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "tz_test_support.h"
#include "tzmin/tz_sanitizers.h"

// Huge requests must come back as null from the sanitizers' allocators too,
// so that "out of memory" can be tested.
#if defined(TZ_ADDRESS_SANITIZER)
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#elif defined(TZ_THREAD_SANITIZER)
extern "C" const char* __tsan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace {

// The file name that the allocator's errors record as their location.
const char kMallocSource[] = "tzmin\\memory\\malloc4";

TEST(TzMallocTest, FailedAllocationsRaiseOutOfMemory) {
  // Half the address space, a request expected to fail.
  const size_t huge = SIZE_MAX / 2;
  expectRaised([&] { tz_malloc(huge); }, "out of memory", kMallocSource, 16);
  void* block = tz_malloc(8);
  // block is reassigned only if tz_realloc returns; the throw leaves the old 8-byte block in block
  // for the tz_free below.
  expectRaised([&] { block = tz_realloc(block, huge); }, "out of memory", kMallocSource, 28);
  tz_free(block);  // a failed reallocation leaves the block in place
}

TEST(TzMallocTest, ZeroBytesAndNullsAreValid) {
  void* none = tz_malloc(0);
  // A zero-byte request still gives a non-null block that tz_free accepts.
  EXPECT_NE(nullptr, none);
  tz_free(none);
  void* fresh = tz_realloc(nullptr, 4);
  EXPECT_NE(nullptr, fresh);
  tz_free(fresh);
  tz_free(nullptr);
  EXPECT_EQ(nullptr, tz_strdup(nullptr));
  char* copy = tz_strdup("copy");
  EXPECT_STREQ("copy", copy);
  tz_free(copy);
}

TEST(TzGrowArrayTest, GrowsByItsStep) {
  // Capacity 1, step 2: the second add grows capacity to 3 and the fourth to 5.
  tz_grow_array array(1, 2);
  int items[4];
  for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(i, array.add(&items[i]));
  EXPECT_EQ(4u, array.count);
  EXPECT_EQ(5u, array.capacity);
  EXPECT_EQ(&items[2], array.at(2));
  EXPECT_EQ(&items[3], array.entries[3]);
  // Asking at index count returns null instead of reading past the entries.
  EXPECT_EQ(nullptr, array.at(4));
}

TEST(TzGrowArrayTest, FixedArrayRefusesTheAddBeyondItsCapacity) {
  // Step 0 makes the array fixed; with capacity 0 even the first add raises.
  tz_grow_array empty(0, 0);
  int item;
  expectRaised([&] { empty.add(&item); }, "tz_grow_array out of entries", "..\\..\\tzmin\\memory/growarry", 43);
  tz_grow_array one(1, 0);
  EXPECT_EQ(0u, one.add(&item));
  // The refused add leaves count at 1.
  EXPECT_TRUE(raisedBy([&] { one.add(&item); }).raised);
  EXPECT_EQ(1u, one.count);
}

}  // namespace

// Memory streams: fixed buffers, growth by whole steps, seeking and clones.
#include "tzmin/file/tz_memory_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tz_test_support.h"
#include "tzmin/memory/tz_malloc.h"

namespace {

TEST(TzMemoryFileTest, GrowsByWholeSteps) {
  // No buffer and a step of 512: the stream starts empty and gets its memory on the first write.
  tz_memory_file s(nullptr, 0, 512);
  EXPECT_EQ(0u, s.size());
  char byte = 'x';
  EXPECT_EQ(1, s.write(&byte, 1));
  // One byte rounds the capacity up to one whole step, 512.
  EXPECT_EQ(512u, s.capacity());
  std::string more(1000, 'y');
  EXPECT_EQ(1000, s.write(more.data(), 1000));
  // 1001 bytes need more than one step, so capacity rises to two steps, 1024, not to exactly 1001.
  EXPECT_EQ(1024u, s.capacity());
  EXPECT_EQ(1001u, s.size());
  EXPECT_EQ(0, memcmp(s.data() + 1, more.data(), 1000));
  // The test frees the grown buffer itself with tz_free.
  tz_free(s.data());
}

TEST(TzMemoryFileTest, FixedBufferCutsWritesAndSeeks) {
  char buffer[4] = {};
  // Step 0 makes the supplied 4 bytes a fixed buffer that never grows.
  tz_memory_file s(buffer, 4, 0);
  EXPECT_EQ(4u, s.size());  // a supplied buffer counts as valid data
  EXPECT_EQ(3, s.write("abc", 3));
  // Only one byte fits after "abc", so this write returns 1 and the next returns 0.
  EXPECT_EQ(1, s.write("def", 3));
  EXPECT_EQ(0, s.write("g", 1));
  EXPECT_EQ(0, memcmp(buffer, "abcd", 4));
  // Seeking past a fixed buffer stops at its end, 4.
  EXPECT_EQ(4u, s.seek(100));
}

TEST(TzMemoryFileTest, ReadsStopAtTheValidSize) {
  tz_memory_file s(nullptr, 0, 16);
  s.write("hello", 5);
  EXPECT_EQ(5u, s.size());
  EXPECT_EQ(16u, s.capacity());
  s.seek(1);
  char out[16];
  // Reads stop at the 5 valid bytes, not the 16 of capacity, so from position 1 only 4 come back.
  EXPECT_EQ(4, s.read(out, 16));
  EXPECT_EQ("ello", std::string(out, 4));
  EXPECT_EQ(0, s.read(out, 16));
  EXPECT_EQ(0, s.remaining());
  tz_free(s.data());
}

TEST(TzMemoryFileTest, SeekBeyondCapacityGrowsWithZeros) {
  tz_memory_file s(nullptr, 0, 8);
  // Seeking to 20 with a step of 8 grows capacity to 24, the next multiple of 8, and makes 20 the
  // valid size, the gap reading back as zeros.
  EXPECT_EQ(20u, s.seek(20));
  EXPECT_EQ(24u, s.capacity());
  EXPECT_EQ(20u, s.size());
  s.seek(0);
  char out[20];
  ASSERT_EQ(20, s.read(out, 20));
  EXPECT_EQ(std::string(20, '\0'), std::string(out, 20));
  tz_free(s.data());
}

TEST(TzMemoryFileTest, CloneSharesTheBufferAtThePosition) {
  char buffer[6] = {'a', 'b', 'c', 'd', 'e', 'f'};
  tz_memory_file s(buffer, 6, 0);
  s.seek(2);
  // The clone works on the same buffer and starts at the same position, but moves its own position
  // from then on.
  tz_memory_file* copy = s.clone();
  EXPECT_EQ(2u, copy->tell());
  EXPECT_EQ(6u, copy->size());
  EXPECT_EQ('c', copy->read_8());
  copy->write_8('Z');
  // s is still at 2, so it reads 'c' and then the 'Z' the clone wrote at 3.
  EXPECT_EQ('c', s.read_8());
  EXPECT_EQ('Z', s.read_8());
  EXPECT_EQ(4u, copy->tell());
  // map hands back a pointer straight into the shared buffer, one byte past its start.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(buffer) + 1, copy->map(1, 1, 1));
  EXPECT_TRUE(copy->unmap(buffer + 1, 1));
  delete copy;
}

TEST(TzMemoryFileTest, CloneOfAGrownStreamSeesOnlyTheValidData) {
  tz_memory_file s(nullptr, 0, 512);
  s.write("abc", 3);
  s.seek(0);
  // The clone's size is the 3 valid bytes, not the 512 of capacity.
  tz_memory_file* copy = s.clone();
  EXPECT_EQ(3u, copy->size());
  EXPECT_EQ(3, copy->remaining());
  delete copy;
  tz_free(s.data());
}

}  // namespace

// Disk files: opening by flags, round trips, seeking and mapping.
#include "tzmin/file/tz_disk_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "support/TempFolder.h"

namespace {

class TzDiskFileTest : public ::testing::Test {
 protected:
  // Full path of the named file inside the test's temporary folder.
  std::string path(const char* name) const { return folder_.file(name); }

  std::unique_ptr<tz_disk_file> open(const char* name, int flags) {
    // The unique_ptr owns the opened file and destroys it at reset or at the end of scope; null
    // means the open failed.
    return std::unique_ptr<tz_disk_file>(tz_open_file(tz_string(path(name).c_str()), flags));
  }

  void put(const char* name, const std::string& contents) {
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before it is opened again.
    std::ofstream(path(name), std::ios::binary) << contents;
  }

  std::string contents(const char* name) const {
    std::ifstream in(path(name), std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

 private:
  TempFolder folder_;  // removed with its files however the test ends
};

TEST_F(TzDiskFileTest, ReadOnlyOpenOfAMissingFileFails) {
  // Flags 1 opens read-only: a missing file gives null, and no file is created.
  EXPECT_EQ(nullptr, open("missing", 1));
  EXPECT_NE(0, access(path("missing").c_str(), F_OK));
}

TEST_F(TzDiskFileTest, OpenFlagsChooseCreationAndTruncation) {
  struct Case {
    int flags;
    const char* before;  // null: no file beforehand
    const char* after;   // after writing "XY" at position 0
  };
  // Flags 10 creates or empties the file; flags 2 creates a missing file but keeps existing text,
  // so "XY" at 0 turns "old text" into "XYd text"; flags 6 keeps existing text likewise.
  const Case cases[] = {
      {10, nullptr, "XY"}, {10, "old text", "XY"},  // created or emptied
      {2, nullptr, "XY"},  {2, "old text", "XYd text"},  // written from its start
      {6, "old text", "XYd text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    // Removes any file left by the previous case, so a null before means that no file exists.
    unlink(path("a").c_str());
    if (c.before) put("a", c.before);
    auto file = open("a", c.flags);
    ASSERT_NE(nullptr, file);
    // The size at open is the old length, for example 8 for "old text", except with flags 10,
    // which empties it, or when there was no file.
    EXPECT_EQ(c.before && c.flags != 10 ? strlen(c.before) : 0u, file->size());
    EXPECT_EQ(2, file->write("XY", 2));
    // The contents are read only after the file object is destroyed, which is when the written
    // bytes are expected on disk.
    file.reset();
    EXPECT_EQ(c.after, contents("a"));
  }
}

TEST_F(TzDiskFileTest, FlagsTenCreateAnEmptyFile) {
  ASSERT_NE(nullptr, open("b", 10));
  EXPECT_EQ("", contents("b"));
}

TEST_F(TzDiskFileTest, TypedValuesRoundTrip) {
  {
    auto out = open("a", 10);
    ASSERT_NE(nullptr, out);
    // 4 + 2 + 4 bytes give the expected size and position of 10.
    out->write_32(0xDEADBEEF);
    out->write_16(513);
    out->write("tail", 4);
    EXPECT_EQ(10u, out->size());
    EXPECT_EQ(10u, out->tell());
    out->flush();
  }
  auto in = open("a", 1);
  ASSERT_NE(nullptr, in);
  EXPECT_EQ(10u, in->size());
  EXPECT_EQ(10, in->remaining());
  EXPECT_EQ(0xDEADBEEFu, in->read_32());
  EXPECT_EQ(513, in->read_16());
  EXPECT_EQ(6u, in->tell());
  // seek returns the new position; bytes 4 and 5 hold the 16-bit value, so reading at 4 gives 513
  // again.
  EXPECT_EQ(4u, in->seek(4));
  EXPECT_EQ(513, in->read_16());
  char rest[8];
  // read returns the bytes actually read: 4 of the 8 asked for, then 0 at the end of the file.
  EXPECT_EQ(4, in->read(rest, 8));
  EXPECT_EQ("tail", std::string(rest, 4));
  EXPECT_EQ(0, in->read(rest, 8));
}

TEST_F(TzDiskFileTest, SeekToSizeAppends) {
  put("a", "line1\n");
  auto file = open("a", 6);
  ASSERT_NE(nullptr, file);
  // Seeking to the size and writing there appends after the existing text.
  file->seek(file->size());
  file->write("line2\n", 6);
  EXPECT_EQ(12u, file->size());
  file.reset();
  EXPECT_EQ("line1\nline2\n", contents("a"));
}

TEST_F(TzDiskFileTest, ReadMappingShowsTheFileAtAnOffset) {
  std::string text(10000, 'a');
  text[5000] = 'Q';
  put("a", text);
  auto file = open("a", 1);
  ASSERT_NE(nullptr, file);
  // Protection 1 maps for reading; offset 5000 is not page-aligned, yet the returned pointer is
  // expected to show exactly file byte 5000.
  const char* view = static_cast<const char*>(file->map(5000, 100, 1));
  ASSERT_NE(nullptr, view);
  EXPECT_EQ('Q', view[0]);
  EXPECT_EQ(nullptr, file->map(0, 10, 1));  // one mapping at a time
  // Only the exact pointer returned by map is accepted, and only once; after that a new mapping is
  // allowed.
  EXPECT_FALSE(file->unmap(const_cast<char*>(view) + 1, 100));
  EXPECT_TRUE(file->unmap(const_cast<char*>(view), 100));
  EXPECT_FALSE(file->unmap(const_cast<char*>(view), 100));
  EXPECT_NE(nullptr, file->map(0, 10, 1));
}

TEST_F(TzDiskFileTest, ReadOnlyMappingBeyondTheEndFails) {
  put("a", "short");
  auto file = open("a", 1);
  ASSERT_NE(nullptr, file);
  // A read-only mapping cannot reach past the end of the 5-byte file.
  EXPECT_EQ(nullptr, file->map(0, 100, 1));
  EXPECT_EQ(nullptr, file->map(0, 5, 0));  // no valid protection
}

TEST_F(TzDiskFileTest, WriteMappingExtendsAndWritesTheFile) {
  put("a", "ab");
  auto file = open("a", 3);
  ASSERT_NE(nullptr, file);
  // Protection 2 maps for writing; asking for 4 bytes of a 2-byte file is expected to extend it,
  // and the bytes written through the view end up in the file once it is unmapped.
  char* view = static_cast<char*>(file->map(0, 4, 2));
  ASSERT_NE(nullptr, view);
  EXPECT_EQ('a', view[0]);
  memcpy(view + 2, "cd", 2);
  EXPECT_TRUE(file->unmap(view, 4));
  EXPECT_EQ(4u, file->size());
  file.reset();
  EXPECT_EQ("abcd", contents("a"));
}

}  // namespace

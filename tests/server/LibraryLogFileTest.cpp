// "tessarin.log": the support library's output appended to the file while it is open, and
// nowhere once it could not be opened or has gone.
#include "server/LibraryLogFile.h"

#include <gtest/gtest.h>

#include <string>

#include "support/TempFolder.h"
#include "tzmin/tz_err.h"

namespace {

class LibraryLogFileTest : public ::testing::Test {
 protected:
  LibraryLogFileTest() : savedOutput(outputStream) {}
  ~LibraryLogFileTest() override { outputStream = savedOutput; }

  TempFolder folder;
  tz_file* savedOutput;
};

TEST_F(LibraryLogFileTest, TheLibraryOutputIsAppendedToTheFileUntilItGoes) {
  folder.write("tessarin.log", "an older and longer run\n");
  {
    LibraryLogFile file;
    ASSERT_TRUE(file.open(folder.file("tessarin.log").c_str()));
    EXPECT_GE(file.descriptor(), 0);
    ASSERT_NE(nullptr, outputStream);
    EXPECT_NE(savedOutput, outputStream);
    tz_log("library line %d\n", 1);
  }
  EXPECT_EQ(nullptr, outputStream);
  EXPECT_EQ(0, tz_log("lost\n"));
  EXPECT_EQ("an older and longer run\nlibrary line 1\n", folder.read("tessarin.log"));
}

TEST_F(LibraryLogFileTest, AFileThatCannotBeOpenedLeavesTheLibraryWithoutOutput) {
  LibraryLogFile file;
  EXPECT_FALSE(file.open(folder.file("no-such-folder/tessarin.log").c_str()));
  EXPECT_EQ(-1, file.descriptor());
  EXPECT_EQ(nullptr, outputStream);
}

// A file that is no longer the output when it goes leaves the output as it is.
TEST_F(LibraryLogFileTest, GoingLeavesAnotherOutputInPlace) {
  LibraryLogFile second;
  {
    LibraryLogFile first;
    ASSERT_TRUE(first.open(folder.file("first.log").c_str()));
    ASSERT_TRUE(second.open(folder.file("second.log").c_str()));
  }
  tz_log("after\n");
  EXPECT_EQ("after\n", folder.read("second.log"));
  EXPECT_EQ("", folder.read("first.log"));
}

}  // namespace

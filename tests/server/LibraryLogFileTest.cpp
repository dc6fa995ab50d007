// "tessarin.log": the support library's output (its log and its warnings) appended to the file
// while it is open, and nowhere once it could not be opened or has gone.
#include "server/LibraryLogFile.h"

#include <gtest/gtest.h>

#include <string>

#include "support/TempFolder.h"
#include "tzmin/tz_err.h"
#include "tzmin/tz_log_sink.h"

namespace {

class LibraryLogFileTest : public ::testing::Test {
 protected:
  LibraryLogFileTest() : savedOutput(tz_output_stream()) {}
  ~LibraryLogFileTest() override { tz_set_output_stream(savedOutput); }

  TempFolder folder;
  tz_file* savedOutput;
};

TEST_F(LibraryLogFileTest, TheLibraryOutputIsAppendedToTheFileUntilItGoes) {
  folder.write("tessarin.log", "an older and longer run\n");
  {
    LibraryLogFile file;
    ASSERT_TRUE(file.open(folder.file("tessarin.log").c_str()));
    EXPECT_GE(file.descriptor(), 0);
    ASSERT_NE(nullptr, tz_output_stream());
    EXPECT_NE(savedOutput, tz_output_stream());
    tz_log("library line %d\n", 1);
  }
  EXPECT_EQ(nullptr, tz_output_stream());
  EXPECT_EQ(0, tz_log("lost\n"));
  EXPECT_EQ("an older and longer run\nlibrary line 1\n", folder.read("tessarin.log"));
}

TEST_F(LibraryLogFileTest, AFileThatCannotBeOpenedLeavesTheLibraryWithoutOutput) {
  LibraryLogFile file;
  EXPECT_FALSE(file.open(folder.file("no-such-folder/tessarin.log").c_str()));
  EXPECT_EQ(-1, file.descriptor());
  EXPECT_EQ(nullptr, tz_output_stream());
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

// A warning of the support library, with the handler the server keeps (the default), and lines
// of its log, land in the file, each whole.
TEST_F(LibraryLogFileTest, SupportLibraryWarningsAndLinesLandInTheFile) {
  tz_warning_handler previous = tz_set_warning_handler(nullptr);  // the default
  {
    LibraryLogFile file;
    ASSERT_TRUE(file.open(folder.file("tessarin.log").c_str()));
    tz_warning_at("tzmin/threads/tz_thread.cpp", 229)("no thread could be started: %s", "out of threads");
    tz_library_log().printLine("library %s", "line");
    tz_library_log().printVerbose("dropped\n");
  }
  tz_set_warning_handler(previous);
  EXPECT_EQ(
      "Warning (tzmin/threads/tz_thread.cpp:229) : no thread could be started: out of threads\n"
      "library line\n",
      folder.read("tessarin.log"));
}

}  // namespace

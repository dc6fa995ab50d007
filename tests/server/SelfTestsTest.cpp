// The built-in self-tests pass on a sound build and leave no file behind in
// the working folder (the server runs them while it serves).
#include "server/SelfTests.h"

#include <dirent.h>

#include <gtest/gtest.h>

#include "support/TempFolder.h"

namespace {

int entriesOf(const std::string& path) {
  int count = 0;
  DIR* folder = opendir(path.c_str());
  if (!folder) return -1;
  while (struct dirent* entry = readdir(folder)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") ++count;
  }
  closedir(folder);
  return count;
}

TEST(SelfTestsTest, AllPassAndTouchNoFile) {
  TempFolder folder(true);
  const char* failed = nullptr;
  EXPECT_TRUE(runSelfTests(&failed)) << (failed ? failed : "");
  EXPECT_EQ(nullptr, failed);
  EXPECT_EQ(0, entriesOf(folder.path()));
}

}  // namespace

// The full index's warning: one line a minute at most while files are refused, none while none
// are, and each line tells the files ignored since the line before and in all.
#include "index/FullIndexWarning.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tzmin/tz_log_sink.h"

namespace {

class Lines : public tz_log_sink {
 public:
  void write(tz_log_kind /*kind*/, const char* text) override { lines.push_back(text); }
  std::vector<std::string> lines;
};

TEST(FullIndexWarningTest, SaysAtMostOneLineAMinuteWithTheFilesIgnoredSinceTheLast) {
  struct Step {
    uint64_t refused;  // files ignored for the cap since start-up
    int64_t atMs;
    const char* line;  // what is written; null: nothing
  } steps[] = {
      {0, 0, nullptr},  // nothing refused yet
      {3, 1000,
       "File index full: it holds maxFiles=50 files; 3 offered files ignored since the last warning, 3 since "
       "start-up (clients stay connected)"},
      {10, 2000, nullptr},   // within the minute
      {500, 60999, nullptr},
      {700, 61000,
       "File index full: it holds maxFiles=50 files; 697 offered files ignored since the last warning, 700 since "
       "start-up (clients stay connected)"},
      {700, 200000, nullptr},  // nothing new refused: no line, however long after
      {701, 200001,
       "File index full: it holds maxFiles=50 files; 1 offered files ignored since the last warning, 701 since "
       "start-up (clients stay connected)"},
  };
  FullIndexWarning warning;
  Lines log;
  for (const Step& step : steps) {
    const size_t before = log.lines.size();
    EXPECT_EQ(warning.poll(step.refused, 50, step.atMs, log), step.line != nullptr) << step.atMs;
    if (step.line == nullptr) {
      EXPECT_EQ(log.lines.size(), before) << step.atMs;
    } else {
      ASSERT_EQ(log.lines.size(), before + 1) << step.atMs;
      EXPECT_EQ(log.lines.back(), step.line);
    }
  }
}

}  // namespace

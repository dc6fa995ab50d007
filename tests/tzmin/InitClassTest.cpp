// Start-up registry: modules initialised by ascending level and shut down by
// descending level.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tzmin/threads/tz_init_class.h"
#include "tzmin/threads/tz_thread.h"

namespace {

// Records every init and uninit call in call order; it outlives each test, so the tests that read
// it clear it first.
std::vector<std::string> calls;

class RecordingModule : public tz_init_class {
 public:
  RecordingModule(const char* name, int level) : name(name), moduleLevel(level) {}
  int level() override { return moduleLevel; }
  void init() override { calls.push_back(std::string("init ") + name); }
  void uninit() override { calls.push_back(std::string("uninit ") + name); }

 private:
  const char* name;
  int moduleLevel;
};

class DefaultModule : public tz_init_class {};

TEST(InitClass, LevelsRunUpwardsOnInitAndDownwardsOnUninit) {
  calls.clear();
  // Two modules share level 5 so the test can check the order within a level: "five-b" is
  // constructed after "five" and is expected first on both init and uninit.
  RecordingModule nine("nine", 9), zero("zero", 0), five("five", 5), newerFive("five-b", 5);
  tz_init_all();
  tz_uninit_all();
  // Within a level the newest module comes first.
  std::vector<std::string> expected = {"init zero",   "init five-b",   "init five",   "init nine",
                                       "uninit nine", "uninit five-b", "uninit five", "uninit zero"};
  EXPECT_EQ(expected, calls);
}

// A module that overrides nothing is expected to report level 9, and its default init and uninit
// must be callable without effect.
TEST(InitClass, DefaultModuleHasLevelNineAndDoesNothing) {
  DefaultModule module;
  EXPECT_EQ(9, module.level());
  module.init();
  module.uninit();
}

TEST(InitClass, DestroyedModuleLeavesTheRegistry) {
  calls.clear();
  { RecordingModule gone("gone", 3); }
  tz_init_all();
  tz_uninit_all();
  EXPECT_TRUE(calls.empty());
}

TEST(InitClass, MainThreadIsListedBetweenInitAndUninit) {
  // The main thread handle is expected to be 0 before tz_init_all and again after tz_uninit_all;
  // once uninit has run, the old handle is no longer accepted for a priority change either.
  EXPECT_EQ(0u, tz_main_thread());
  tz_init_all();
  tz_thread_handle main = tz_main_thread();
  EXPECT_NE(0u, main);
  EXPECT_EQ(main, tz_current_thread());
  EXPECT_TRUE(tz_set_thread_priority(main, 1));
  tz_uninit_all();
  EXPECT_EQ(0u, tz_main_thread());
  EXPECT_EQ(0u, tz_current_thread());
  EXPECT_FALSE(tz_set_thread_priority(main, 1));
}

}  // namespace

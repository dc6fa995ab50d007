// The command line's reading: which action each set of arguments asks for.
#include "server/CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Action = CommandLine::Action;

// Builds a C-style argv from the copied arguments: the program name first and a null at the end
// that argc does not count; the pointers stay valid because arguments lives until the call
// returns.
CommandLine parse(std::vector<std::string> arguments) {
  std::vector<char*> argv = {const_cast<char*>("tessarin-server")};
  for (std::string& argument : arguments) argv.push_back(&argument[0]);
  argv.push_back(nullptr);
  return parseCommandLine(static_cast<int>(argv.size()) - 1, argv.data());
}

TEST(CommandLineTest, EachArgumentSetAsksForItsAction) {
  struct Case {
    std::vector<std::string> arguments;
    Action action;
    std::string folder;
  } cases[] = {
      {{}, Action::kServe, ""},
      {{"ignored", "words"}, Action::kServe, ""},
      {{"--dir", "/srv/t"}, Action::kServe, "/srv/t"},
      {{"--dir=/srv/t", "--check"}, Action::kCheck, "/srv/t"},
      {{"--check", "--version"}, Action::kVersion, ""},
      {{"--version", "--help"}, Action::kHelp, ""},
      {{"--help", "--bogus"}, Action::kUsage, ""},
      {{"-"}, Action::kUsage, ""},
      {{"--dir"}, Action::kUsage, ""},
      {{"--dir", ""}, Action::kUsage, ""},
      {{"--check=yes"}, Action::kUsage, ""},
  };
  // When several action options are given, the table expects version over check, help over
  // version, and usage over help; unknown options, a lone "-", --dir with no value or an empty
  // one, and a value on --check all give usage, while plain words are ignored.
  for (const Case& c : cases) {
    CommandLine line = parse(c.arguments);
    std::string shown = ::testing::PrintToString(c.arguments);
    EXPECT_EQ(c.action, line.action) << shown;
    EXPECT_EQ(c.folder, line.folder) << shown;
    // An error text is set exactly when the action is usage.
    EXPECT_EQ(c.action == Action::kUsage, !line.error.empty()) << shown;
  }
}

// Everything after --control is its own: an optional path (it has a "/"),
// then the command's words, options included.
TEST(CommandLineTest, ControlTakesAnOptionalPathAndTheRestAsTheCommand) {
  struct Case {
    std::vector<std::string> arguments;
    Action action;
    std::string path;
    std::vector<std::string> words;
    std::string folder;
  } cases[] = {
      {{"--control"}, Action::kControl, "", {}, ""},
      {{"--control", "g"}, Action::kControl, "", {"g"}, ""},
      {{"--control", "/run/tessarin/control", "vc"}, Action::kControl, "/run/tessarin/control", {"vc"}, ""},
      {{"--control", "./control"}, Action::kControl, "./control", {}, ""},
      {{"--control=sock", "m", "hi", "there"}, Action::kControl, "sock", {"m", "hi", "there"}, ""},
      {{"--dir", "/srv/t", "--control", "m", "-x", "--help"}, Action::kControl, "", {"m", "-x", "--help"}, "/srv/t"},
      {{"--help", "--control", "g"}, Action::kHelp, "", {"g"}, ""},
      {{"--check", "--control", "g"}, Action::kCheck, "", {"g"}, ""},
  };
  // A word after --control counts as the path only when it contains a slash, and --control=value
  // gives the path directly; later options, even --help, become command words without changing the
  // action, while an action named before --control, such as help or check, is kept.
  for (const Case& c : cases) {
    CommandLine line = parse(c.arguments);
    std::string shown = ::testing::PrintToString(c.arguments);
    EXPECT_EQ(c.action, line.action) << shown;
    EXPECT_EQ(c.path, line.controlPath) << shown;
    EXPECT_EQ(c.words, line.controlWords) << shown;
    EXPECT_EQ(c.folder, line.folder) << shown;
  }
}

TEST(CommandLineTest, VersionLineNamesTheProgramAndItsVersion) {
  // The version line is the program name and its version, separated by one space.
  EXPECT_EQ("tessarin-server 16.38.2", versionLine());
}

}  // namespace

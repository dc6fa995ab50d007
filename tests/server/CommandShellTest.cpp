// The command interpreter: which command a line runs (delimiters, exact case,
// registration order), what the handler receives, the yes/no question, the
// reading of command lines, and the argument helpers of the commands.
#include "server/CommandShell.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/ConsoleInput.h"
#include "support/RecordingPrinter.h"

namespace {

// What the test commands saw: "<command>:<line>" per call.
std::vector<std::string> calls;

// Each test handler records a prefix naming itself plus the line exactly as received, so the tests
// can tell which of the two "go" registrations ran and whether the line reached it unchanged.
void goCommand(CommandShell&, CommandSession&, const char* line) { calls.push_back(std::string("go:") + line); }
void gCommand(CommandShell&, CommandSession&, const char* line) { calls.push_back(std::string("g:") + line); }
void secondGoCommand(CommandShell&, CommandSession&, const char* line) { calls.push_back(std::string("go2:") + line); }

class CommandShellTest : public ::testing::Test {
 protected:
  // The shell reads from the pipe's read end, and the tests write into the other end. Order
  // matters: the second "go" is added after the first to show that the earlier registration wins,
  // and "g" is added to show that a shorter name never matches a longer first word.
  CommandShellTest() {
    calls.clear();
    EXPECT_EQ(0, pipe2(ends, O_CLOEXEC));
    input = new ConsoleInput(ends[0]);
    shell.attach(&out, input);
    shell.addCommand("go", goCommand);
    shell.addCommand("g", gCommand);
    shell.addCommand("go", secondGoCommand);  // never reached: the first go wins
  }
  // The destructor deletes the input before closing the descriptor it reads. ends[1] is -1 when a
  // test already called endInput, so that end is not closed twice.
  ~CommandShellTest() override {
    delete input;
    close(ends[0]);
    if (ends[1] >= 0) close(ends[1]);
  }

  // The whole text must go in one write. Nothing reads the pipe until later on the same thread, so
  // a text larger than the pipe's capacity would block here.
  void feed(const std::string& text) {
    ASSERT_EQ(static_cast<ssize_t>(text.size()), write(ends[1], text.data(), text.size()));
  }
  // Closing the write end is what makes the reader see the end of input. Setting it to -1 tells
  // the destructor that this end is already closed.
  void endInput() {
    close(ends[1]);
    ends[1] = -1;
  }

  int ends[2] = {-1, -1};
  ConsoleInput* input = nullptr;
  RecordingPrinter out;
  CommandShell shell;
};

const char kUnrecognized[] = "Unrecognized command. type ? for help\n\n";

// Blank, comma, tab and double quote all end the first word, and leading blanks are skipped. The
// handler still gets the untouched line, blanks and quotes included. A line that is empty or holds
// only delimiters counts as unrecognized.
TEST_F(CommandShellTest, FirstWordPicksTheCommandAndTheHandlerGetsTheWholeLine) {
  struct Case {
    const char* line;
    const char* call;  // null: unrecognized
  };
  const Case cases[] = {
      {"go", "go:go"},
      {"go now", "go:go now"},
      {"  go", "go:  go"},
      {"go,now", "go:go,now"},
      {"\"go\" x", "go:\"go\" x"},
      {"go\tnow", "go:go\tnow"},
      {"g 5", "g:g 5"},
      {"GO", nullptr},    // exact case
      {"gone", nullptr},  // the whole word must match
      {"", nullptr},
      {" ,\t", nullptr},
  };
  for (const Case& c : cases) {
    calls.clear();
    out.clear();
    // Each dispatch either calls exactly one handler and prints nothing, or calls none and prints
    // the unrecognized message once.
    shell.dispatch(c.line);
    if (c.call) {
      EXPECT_EQ(std::vector<std::string>{c.call}, calls) << c.line;
      EXPECT_EQ("", out.text()) << c.line;
    } else {
      EXPECT_TRUE(calls.empty()) << c.line;
      EXPECT_EQ(kUnrecognized, out.text()) << c.line;
    }
  }
}

// Only the first character decides: y or Y means yes. A leading blank, an empty answer or any
// other letter means no. The prompt gets "?(y or n): " and a line end each time.
TEST_F(CommandShellTest, YesIsAnAnswerThatStartsWithY) {
  struct Case {
    const char* answer;
    bool yes;
  };
  const Case cases[] = {{"y", true}, {"Y", true}, {"yes", true}, {"n", false}, {"", false}, {" y", false}, {"x", false}};
  for (const Case& c : cases) {
    out.clear();
    feed(std::string(c.answer) + "\n");
    EXPECT_EQ(c.yes, shell.askYesNo("Are you sure")) << c.answer;
    EXPECT_EQ("Are you sure?(y or n): \n", out.text());
  }
  // With the write end closed, askYesNo gets no answer line and returns false.
  endInput();
  EXPECT_FALSE(shell.askYesNo("Are you sure")) << "the end of input is no";
}

// The first line is 254 x's followed by "go", 256 characters in all. A 255-byte buffer keeps the
// 254 x's plus the terminator, so that line is dispatched and is unrecognized. The leftover "go"
// is discarded rather than run, and only "go again" reaches a handler.
TEST_F(CommandShellTest, ReadCommandRunsEachLineOnceAndDropsTheRestOfAnOverlongLine) {
  // The part past 254 characters would name a command of its own.
  feed(std::string(254, 'x') + "go\ngo again\n");
  endInput();
  // readCommand returns true whenever it read a line, even one that names no command. It returns
  // false only at the end of input.
  EXPECT_TRUE(shell.readCommand());
  EXPECT_TRUE(shell.readCommand());
  EXPECT_FALSE(shell.readCommand()) << "no line at the end of input";
  EXPECT_EQ(std::vector<std::string>{"go:go again"}, calls);
  EXPECT_EQ(kUnrecognized, out.text()) << "the cut line itself is unrecognized";
}

// textAfterWord skips the command and then `word` further words, and after that exactly one
// delimiter. For example, "m  two blanks" with word 0 keeps the second blank. The result is null
// when nothing follows, trailing delimiter included.
TEST_F(CommandShellTest, TextAfterAWordSkipsOneDelimiter) {
  struct Case {
    const char* line;
    int word;
    const char* text;  // null: none
  };
  const Case cases[] = {
      {"m hello out there", 0, "hello out there"},
      {"m,hello", 0, "hello"},
      {"m  two blanks", 0, " two blanks"},
      {"m", 0, nullptr},
      {"m ", 0, nullptr},
      {"wel 2 Hello", 1, "Hello"},
      {"wel 2", 1, nullptr},
      {"wel", 1, nullptr},
  };
  for (const Case& c : cases) {
    const char* text = CommandShell::textAfterWord(c.line, c.word);
    if (c.text) {
      ASSERT_NE(nullptr, text) << c.line;
      EXPECT_STREQ(c.text, text) << c.line;
    } else {
      EXPECT_EQ(nullptr, text) << c.line;
    }
  }
}

// numberArgument returns false when the line has no second word, blanks only included. Otherwise
// it converts leading digits and stops at the first non-digit, and a word with no digits gives 0.
// 4294967295 comes back as -1: the number wraps into int's range instead of being clamped.
TEST_F(CommandShellTest, NumberArgumentConvertsTheSecondWordLikeAtoi) {
  struct Case {
    const char* line;
    bool present;
    int value;
  };
  const Case cases[] = {
      {"ip 5", true, 5},
      {"ip,16777216", true, 16777216},
      {"ip -3", true, -3},
      {"ip 12abc", true, 12},
      {"ip abc", true, 0},
      {"ip 4294967295", true, -1},  // the ID 0xFFFFFFFF
      {"ip", false, 0},
      {"ip   ", false, 0},
  };
  for (const Case& c : cases) {
    // value starts at 0 and is only compared when the argument is present.
    int value = 0;
    EXPECT_EQ(c.present, CommandShell::numberArgument(c.line, &value)) << c.line;
    if (c.present) {
      EXPECT_EQ(c.value, value) << c.line;
    }
  }
}

}  // namespace

// Console line input: line ends, overlong lines, the end of input and the
// stop request.
#include "server/ConsoleInput.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "server/ProcessControl.h"

namespace {

class ConsoleInputTest : public ::testing::Test {
 protected:
  ConsoleInputTest() {
    EXPECT_EQ(0, pipe2(ends, O_CLOEXEC));
    input = new ConsoleInput(ends[0]);
  }
  ~ConsoleInputTest() override {
    delete input;
    close(ends[0]);
    if (ends[1] >= 0) close(ends[1]);
  }

  void feed(const std::string& text) { ASSERT_EQ(static_cast<ssize_t>(text.size()), write(ends[1], text.data(), text.size())); }
  void endInput() {
    close(ends[1]);
    ends[1] = -1;
  }
  // The next line, or "<end>" / "<stopped>".
  std::string next(int size = 255) {
    // The buffer is larger than any size the tests pass (1001 at most). size is the limit given to
    // readLine, terminator included.
    char buffer[1100];
    ConsoleRead result = input->readLine(buffer, size);
    if (result == ConsoleRead::kEndOfInput) return "<end>";
    if (result == ConsoleRead::kStopped) return "<stopped>";
    return buffer;
  }

  int ends[2] = {-1, -1};
  ConsoleInput* input = nullptr;
};

// "\r\n" and "\n" both end a line, an empty line comes back as "", and a last line without a line
// end is still returned. After that, the end of input is reported again on every call.
TEST_F(ConsoleInputTest, LinesComeWithoutTheirLineEnds) {
  feed("q\r\n\nvc\nlast");
  endInput();
  EXPECT_EQ("q", next());
  EXPECT_EQ("", next());
  EXPECT_EQ("vc", next());
  EXPECT_EQ("last", next());
  EXPECT_EQ("<end>", next());
  EXPECT_TRUE(input->ended());
  EXPECT_EQ("<end>", next());
}

TEST_F(ConsoleInputTest, TheRestOfAnOverlongLineIsDropped) {
  feed(std::string(300, 'a') + "q\nnext\n");
  // With size 255 at most 254 characters are kept. The rest, up to the line end, is consumed and
  // thrown away, so the next call starts at "next".
  EXPECT_EQ(std::string(254, 'a'), next(255));
  EXPECT_EQ("next", next(255));
}

TEST_F(ConsoleInputTest, LinesLongerThanTheReadBufferAreHandledWhole) {
  feed(std::string(3000, 'b') + "\nafter\n");
  // Only 1000 of the 3000 characters fit. The other 2000 are all consumed, so "after" is the very
  // next line.
  EXPECT_EQ(std::string(1000, 'b'), next(1001));
  EXPECT_EQ("after", next());
}

// A stop requested before the read makes readLine return kStopped without waiting for input. The
// request must be cleared before lines can be read again.
TEST_F(ConsoleInputTest, AStopRequestEndsTheWait) {
  installStopSignals();
  requestStop();
  EXPECT_EQ("<stopped>", next());
  EXPECT_TRUE(waitForStop(0));
  clearStopRequestForTest();
  EXPECT_FALSE(stopRequested());
  feed("after stop\n");
  EXPECT_EQ("after stop", next());
}

}  // namespace

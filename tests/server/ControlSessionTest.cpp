// A control client's session: how answers travel (marked lines, the end
// marker, the server's own words), that q is refused, and that a client who
// does not read costs the command at most its time limit.
#include "server/ControlSession.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

class ControlSessionTest : public ::testing::Test {
 protected:
  ControlSessionTest() { EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends)); }
  ~ControlSessionTest() override {
    close(ends[0]);
    close(ends[1]);
  }
  // What reached the client so far.
  std::string received() {
    std::string text;
    char chunk[4096];
    ssize_t got;
    while ((got = recv(ends[1], chunk, sizeof chunk, MSG_DONTWAIT)) > 0) text.append(chunk, got);
    return text;
  }

  int ends[2] = {-1, -1};
};

TEST_F(ControlSessionTest, AnswersEndWithADotAndTheirLinesStartingWithADotAreMarked) {
  struct Case {
    const char* printed;  // one print; "\n" ends lines
    const char* travels;
  };
  const Case cases[] = {
      {"Users: 1\n", "Users: 1\n.\n"},
      {"", ".\n"},
      {".\n", "..\n.\n"},
      {".hidden\n..two\nplain .dot\n", "..hidden\n...two\nplain .dot\n.\n"},
      {"no line end", "no line end\n.\n"},
      {"Unrecognized command. type ? for help\n\n", "Unrecognized command. type ? for help\n\n.\n"},
  };
  for (const Case& c : cases) {
    ControlSession session(ends[0], 1000, -1, false);
    session.out().print("%s", c.printed);
    EXPECT_TRUE(session.endAnswer()) << c.printed;
    EXPECT_EQ(c.travels, received()) << c.printed;
  }
}

TEST_F(ControlSessionTest, TheServersOwnWordsStandOnALineOfTheirOwn) {
  ControlSession session(ends[0], 1000, -1, false);
  session.out().print("half a line");
  session.notice("closed: the server is stopping");
  EXPECT_EQ("half a line\n. closed: the server is stopping\n", received());
}

TEST_F(ControlSessionTest, QuitIsRefusedNamingTheServiceManager) {
  ControlSession session(ends[0], 1000, -1, false);
  EXPECT_FALSE(session.confirmQuit());
  EXPECT_FALSE(session.askYesNo("Are you sure"));
  session.endAnswer();
  std::string answer = received();
  EXPECT_NE(std::string::npos, answer.find("systemctl stop tessarin-server")) << answer;
}

TEST_F(ControlSessionTest, AClientThatDoesNotReadIsGoneAfterTheTimeLimitAndCostsNoMore) {
  int small = 4096;
  setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  ControlSession session(ends[0], 200, -1, false);
  const std::string line(100, 'x');
  auto start = std::chrono::steady_clock::now();
  // Far more than the socket and the session hold: the writer waits once, then drops.
  for (int i = 0; i < 100000 && !session.gone(); ++i) session.out().printLine("%s", line.c_str());
  EXPECT_TRUE(session.gone());
  for (int i = 0; i < 100000; ++i) session.out().printLine("%s", line.c_str());
  EXPECT_FALSE(session.endAnswer());
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  // Bounded, not timed: one wait of 200 ms, never one per line (that would be minutes).
  EXPECT_LT(took.count(), 20000);
}

TEST_F(ControlSessionTest, AStopEndsAWaitForTheReaderAtOnce) {
  int wake[2];
  ASSERT_EQ(0, pipe(wake));
  ASSERT_EQ(1, write(wake[1], "x", 1));
  int small = 4096;
  setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  ControlSession session(ends[0], 60000, wake[0], false);
  const std::string line(100, 'x');
  for (int i = 0; i < 100000 && !session.gone(); ++i) session.out().printLine("%s", line.c_str());
  EXPECT_TRUE(session.gone()) << "the 60 s limit did not have to pass";
  close(wake[0]);
  close(wake[1]);
}

}  // namespace

// Start-up and shutdown of the real server: the start-up lines with and without
// a configuration file, the q confirmation, the exit status, the end of console
// input, and the stop signals.
#include <signal.h>

#include <gtest/gtest.h>

#include "support/ServerProcess.h"

namespace {

const char kNoConfig[] = "Couldn't open tessarin.ini (using defaults) ";
const char kBanner[] = "Welcome to Tessarin server v16.38.";
const char kPrompt[] = "Enter commands at any time (type '?' for help)";
const char kConfirm[] = "Are you sure you want to exit?(y or n): ";
const char kUnrecognized[] = "Unrecognized command. type ? for help";
const char kInputClosed[] = "Console input closed; serving on until stopped (SIGTERM or SIGINT).";

class StartupTest : public ::testing::Test {
 protected:
  void startAndWaitForPrompt() {
    server.start();
    ASSERT_TRUE(server.waitForLine(kPrompt)) << server.output();
  }

  void quit() {
    server.sendLine("q");
    ASSERT_TRUE(server.waitForLine(kConfirm)) << server.output();
    server.sendLine("y");
  }

  int exitStatus() {
    int status = -1;
    EXPECT_TRUE(server.waitForExit(&status)) << server.output();
    return status;
  }

  ServerProcess server;
};

TEST_F(StartupTest, WithoutConfigurationSaysSoAndUsesDefaults) {
  server.start();
  ASSERT_TRUE(server.waitForLineContaining("currentDir=")) << server.output();
  ASSERT_TRUE(server.waitForLine(kNoConfig)) << server.output();
  ASSERT_TRUE(server.waitForLine(kBanner)) << server.output();
  ASSERT_TRUE(server.waitForLineContaining("Using IP: ")) << server.output();
  EXPECT_TRUE(server.waitForLine(kPrompt)) << server.output();
  quit();
  EXPECT_EQ(1, exitStatus());
}

TEST_F(StartupTest, QuitAnsweredNoKeepsServingAndYesEndsWithStatusOne) {
  startAndWaitForPrompt();
  server.sendLine("q");
  ASSERT_TRUE(server.waitForLine(kConfirm)) << server.output();
  server.sendLine("n");
  server.sendLine("hello");
  ASSERT_TRUE(server.waitForLine(kUnrecognized)) << server.output();
  EXPECT_TRUE(server.running());
  quit();
  EXPECT_EQ(1, exitStatus());
}

TEST_F(StartupTest, ConfigurationFileIsReadInsteadOfDefaults) {
  server.folder().write("tessarin.ini", "[Server]\nthisIP=10.0.0.300\n");
  server.start();
  ASSERT_TRUE(server.waitForLine(kBanner)) << server.output();
  ASSERT_TRUE(server.waitForLine("Using IP: 10.0.0.44")) << server.output();
  ASSERT_TRUE(server.waitForLine(kPrompt)) << server.output();
  quit();
  EXPECT_EQ(1, exitStatus());
  EXPECT_EQ(server.output().find(kNoConfig), std::string::npos) << server.output();
}

TEST_F(StartupTest, LogFileGetsTheConsoleLinesWhileConsoleIsOff) {
  server.folder().write("tessarin.ini", "[server]\nlogFile=true\nconsole=false\nthisIP=192.168.1.2\n");
  server.start();
  // Nothing goes to the console; wait for the file instead (bounded).
  std::string expected = std::string(kBanner) + "\nUsing IP: 192.168.1.2\n";
  for (int i = 0; i < 300 && server.folder().read("log").find(expected) == std::string::npos; ++i) {
    server.pump(100);
  }
  EXPECT_NE(server.folder().read("log").find(expected), std::string::npos) << server.folder().read("log");
  EXPECT_TRUE(server.running());
  server.signal(SIGTERM);
  EXPECT_EQ(1, exitStatus());
  EXPECT_EQ(server.output().find(kBanner), std::string::npos) << server.output();
}

// The server's main thread must sleep, not spin, once its input has ended; it
// serves on and stops in order on SIGTERM.
class EndOfInputTest : public ::testing::TestWithParam<ServerProcess::Stdin> {};

TEST_P(EndOfInputTest, ServerServesOnWithoutSpinningAndStopsOnSigterm) {
  ServerProcess server;
  server.start(GetParam());
  ASSERT_TRUE(server.waitForLine(kInputClosed)) << server.output();

  // An idle main thread sleeps and writes nothing more; a spinning one is
  // found running, or wakes again and again, or prompts again and again.
  std::string outputBefore = server.output();
  // Forty looks, reading its output meanwhile (a blocked writer would not
  // spin). Its wait may end once meanwhile (it wakes every 10 s to look at the
  // stop flag), so one look may find it running and it may switch once or twice.
  ServerProcess::ThreadWatch watch = server.watchMainThread(40, 50);
  ASSERT_GE(watch.asleep, 0) << "the main thread cannot be watched";
  EXPECT_GE(watch.asleep, 39) << "the main thread was found awake at " << 40 - watch.asleep << " of 40 looks";
  EXPECT_LE(watch.switches, 2) << "the main thread woke " << watch.switches << " times";
  EXPECT_EQ(outputBefore, server.output());

  EXPECT_TRUE(server.running());
  server.signal(SIGTERM);
  ASSERT_TRUE(server.waitForLine("Stop signal received; shutting down.")) << server.output();
  int status = -1;
  ASSERT_TRUE(server.waitForExit(&status)) << server.output();
  EXPECT_EQ(1, status);
}

INSTANTIATE_TEST_SUITE_P(StdinKinds, EndOfInputTest,
                         ::testing::Values(ServerProcess::Stdin::kDevNull, ServerProcess::Stdin::kClosed));

TEST_F(StartupTest, ClosingStdinAtThePromptKeepsServing) {
  startAndWaitForPrompt();
  server.closeStdin();
  ASSERT_TRUE(server.waitForLine(kInputClosed)) << server.output();
  EXPECT_TRUE(server.running());
  server.signal(SIGTERM);
  EXPECT_EQ(1, exitStatus());
}

TEST_F(StartupTest, InterruptAtThePromptShutsDownLikeQuit) {
  startAndWaitForPrompt();
  server.signal(SIGINT);
  ASSERT_TRUE(server.waitForLine("Stop signal received; shutting down.")) << server.output();
  EXPECT_EQ(1, exitStatus());
}

}  // namespace

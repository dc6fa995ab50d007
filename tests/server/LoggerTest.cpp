// The logger: where its text goes under the logFile and console settings, the
// verbose switch, long messages, and concurrent printLocked callers.
#include "server/Logger.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "server/ServerSettings.h"
#include "support/TempFolder.h"

namespace {

class LoggerTest : public ::testing::Test {
 protected:
  // The console is a temporary file standing in for the terminal.
  LoggerTest() : folder(true), console(tmpfile()) {}
  ~LoggerTest() override { fclose(console); }

  std::string consoleText() {
    fflush(console);
    std::string text;
    rewind(console);
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, console)) > 0) text.append(buffer, n);
    return text;
  }

  TempFolder folder;
  FILE* console;
  ServerSettings settings;
};

// The logger opens or creates its file on construction, even while logFile is off.
TEST_F(LoggerTest, OpensTheLogFileWhateverTheSettings) {
  Logger logger(settings, "log", console);
  EXPECT_TRUE(folder.exists("log"));
}

// The settings are read on every call, not at construction, so changing logFile or console between
// calls changes where the next text goes. The default writes to the console only. print adds no
// line end, and printLocked also obeys console being off.
TEST_F(LoggerTest, WritesTheLogFileOnlyWhileLogFileIsOn) {
  Logger logger(settings, "log", console);
  logger.printLine("console only %d", 1);
  settings.logFile = true;
  logger.printLine("both %s", "two");
  logger.print("no line end");
  settings.console = false;
  logger.printLocked("file only %c", '3');
  EXPECT_EQ("both two\nno line endfile only 3", folder.read("log"));
  EXPECT_EQ("console only 1\nboth two\nno line end", consoleText());
}

// The log is opened for appending, so earlier content stays. The logger's scope ends before the
// read.
TEST_F(LoggerTest, AppendsToAnExistingLog) {
  folder.write("log", "earlier\n");
  settings.logFile = true;
  {
    Logger logger(settings, "log", console);
    logger.printLine("later");
  }
  EXPECT_EQ("earlier\nlater\n", folder.read("log"));
}

// printVerbose writes only while the public verbose flag is set, and its text gets no line end.
TEST_F(LoggerTest, VerboseTextOnlyWhenVerbose) {
  Logger logger(settings, "log", console);
  logger.printVerbose("hidden");
  logger.verbose = true;
  logger.printVerbose("shown");
  EXPECT_EQ("shown", consoleText());
}

// A 5000-character message must reach both the console and the file complete, from both printLine
// and printLocked.
TEST_F(LoggerTest, MessagesLongerThanTheBuffersAreWrittenWhole) {
  settings.logFile = true;
  Logger logger(settings, "log", console);
  std::string longText(5000, 'x');
  logger.printLine("%s", longText.c_str());
  logger.printLocked("%s|", longText.c_str());
  std::string expected = longText + "\n" + longText + "|";
  EXPECT_EQ(expected, consoleText());
  EXPECT_EQ(expected, folder.read("log"));
}

// Four threads write 200 lines each. A line broken by another thread's text would fail either the
// "thread " start or the dots at the end. The line count catches any lost line.
TEST_F(LoggerTest, ConcurrentLockedPrintsStayWhole) {
  settings.logFile = true;
  Logger logger(settings, "log", console);
  const int kThreads = 4, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&logger, t] {
      for (int i = 0; i < kLines; ++i) logger.printLocked("thread %d line %d ...............\n", t, i);
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::string text = folder.read("log");
  size_t lines = 0;
  // The text is split at each '\n'. Anything after the last line end is not checked, and none is
  // expected.
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = text.substr(start, end - start);
    EXPECT_EQ(0u, line.find("thread ")) << line;
    EXPECT_EQ(line.size() - 15, line.find("...............")) << line;
    ++lines;
  }
  EXPECT_EQ(static_cast<size_t>(kThreads * kLines), lines);
}

}  // namespace

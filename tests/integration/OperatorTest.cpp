// What an operator and a service manager see of the real server: the command
// line, the settings check, the exit statuses (1 after a quit, 2 after an
// error), the metrics file, and the log files that SIGHUP reopens.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ClientSession.h"
#include "support/MetricsText.h"
#include "support/SearchBytes.h"
#include "support/ServerProcess.h"
#include "support/TempFolder.h"
#include "tzmin/tz_sanitizers.h"

namespace {

const char kPrompt[] = "Enter commands at any time (type '?' for help)";
const char kStopped[] = "Stop signal received; shutting down.";

// Runs the server with arguments until it ends by itself; its exit status.
int runToExit(ServerProcess& server, const std::vector<std::string>& arguments) {
  server.setArguments(arguments);
  server.start(ServerProcess::Stdin::kDevNull);
  int status = -1;
  EXPECT_TRUE(server.waitForExit(&status)) << server.output();
  return status;
}

// Whether the output has this whole line.
bool hasLine(const ServerProcess& server, const std::string& line) {
  return ("\n" + server.output()).find("\n" + line + "\n") != std::string::npos;
}

// Polls condition while reading the server's output, up to 30 s.
bool eventually(ServerProcess& server, const std::function<bool()>& condition) {
  for (int i = 0; i < 300; ++i) {
    if (condition()) return true;
    server.pump(100);
  }
  return condition();
}

struct OptionCase {
  const char* name;
  std::vector<std::string> arguments;
  int status;
  std::string expected;  // a line that contains this must appear
};

class OptionTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(OptionTest, PrintsAndExitsWithoutServing) {
  ServerProcess server;
  EXPECT_EQ(GetParam().status, runToExit(server, GetParam().arguments));
  EXPECT_NE(server.output().find(GetParam().expected), std::string::npos) << server.output();
  // Nothing was started: no banner, no file in the working folder.
  EXPECT_EQ(server.output().find("Welcome to Tessarin"), std::string::npos) << server.output();
  EXPECT_FALSE(server.folder().exists("log"));
  EXPECT_FALSE(server.folder().exists("serverList.met"));
}

INSTANTIATE_TEST_SUITE_P(
    Options, OptionTest,
    ::testing::Values(OptionCase{"Version", {"--version"}, 0, "tessarin-server 16.38.2"},
                      OptionCase{"Help", {"--help"}, 0, "--check"}, OptionCase{"ShortHelp", {"-h"}, 0, "--dir DIR"},
                      // A mistyped option must not start a server with other settings.
                      OptionCase{"Unknown", {"--verbose"}, 2, "tessarin-server: unknown option --verbose"},
                      OptionCase{"UnknownAfterCheck", {"--check", "-x"}, 2, "Usage: tessarin-server"},
                      OptionCase{"DirWithoutFolder", {"--dir"}, 2, "tessarin-server: --dir needs a folder"},
                      OptionCase{"DirMissing", {"--dir", "/nonexistent/tessarin"}, 2,
                                 "tessarin-server: cannot use /nonexistent/tessarin as the working folder"}),
    [](const ::testing::TestParamInfo<OptionCase>& info) { return std::string(info.param.name); });

TEST(CommandLineTest, DirMakesTheFolderTheWorkingFolderBeforeAnythingIsRead) {
  TempFolder other;
  other.write("tessarin.ini", "[server]\nthisIP=10.1.2.3\n");
  ServerProcess server;
  server.setArguments({"--dir", other.path()});
  server.start();
  ASSERT_TRUE(server.waitForLine("currentDir=" + other.path())) << server.output();
  ASSERT_TRUE(server.waitForLine("Using IP: 10.1.2.3")) << server.output();
  ASSERT_TRUE(server.waitForLine(kPrompt)) << server.output();
  server.signal(SIGTERM);
  int status = -1;
  ASSERT_TRUE(server.waitForExit(&status)) << server.output();
  EXPECT_EQ(1, status);
  EXPECT_TRUE(other.exists("log"));
  EXPECT_TRUE(other.exists("serverList.met"));
  EXPECT_FALSE(server.folder().exists("log"));
}

TEST(SettingsCheckTest, GoodSettingsPrintEveryValueAndExitZeroWithoutOpeningAnything) {
  ServerProcess server;
  server.folder().write("tessarin.ini",
                        "; comment\n[server]\nport=5000\nconsole=TRUE\nwelcome[0]=Hello\n"
                        "filter[0]=(#SIZE < 1000)\nadminPort=4663\nfutureKey=1\n");
  EXPECT_EQ(0, runToExit(server, {"--check"}));
  for (const char* line : {"port=5000", "console=true", "maxClients=600", "tableSize=2333", "metricsInterval=15",
                           "welcome[0]=Hello", "filter[0]=(#SIZE < 1000)"}) {
    EXPECT_TRUE(hasLine(server, line)) << line << "\n" << server.output();
  }
  // A key of another version is a warning only.
  EXPECT_NE(server.output().find("tessarin.ini:8: warning: unknown key \"futureKey\""), std::string::npos)
      << server.output();
  EXPECT_NE(server.output().find("tessarin.ini: 0 errors, 1 warning"), std::string::npos) << server.output();
  EXPECT_FALSE(server.folder().exists("log"));
  EXPECT_FALSE(server.folder().exists("serverList.met"));
}

// The cap on the index is shown as the server works it out from the memory, and a cap that
// more than half of the memory could not hold (2e9 files take some 400 GB here) is a warning.
TEST(SettingsCheckTest, MaxFilesIsShownAndACapBeyondTheMemoryIsAWarning) {
  ServerProcess computed;
  computed.folder().write("tessarin.ini", "[server]\n");
  EXPECT_EQ(0, runToExit(computed, {"--check"}));
  const size_t at = computed.output().find("\nmaxFiles=");
  ASSERT_NE(std::string::npos, at) << computed.output();
  EXPECT_GT(std::atol(computed.output().c_str() + at + strlen("\nmaxFiles=")), 1000000) << computed.output();

  ServerProcess explicitCap;
  explicitCap.folder().write("tessarin.ini", "[server]\nmaxFiles=2000000000\n");
  EXPECT_EQ(0, runToExit(explicitCap, {"--check"}));
  EXPECT_TRUE(hasLine(explicitCap, "maxFiles=2000000000")) << explicitCap.output();
  EXPECT_NE(explicitCap.output().find("tessarin.ini:2: warning: maxFiles=2000000000 is more than half of this "
                                      "machine's memory holds"),
            std::string::npos)
      << explicitCap.output();
}

TEST(SettingsCheckTest, EachMisreadValueIsNamedWithItsLineAndTheCheckExitsTwo) {
  ServerProcess server;
  server.folder().write("tessarin.ini",
                        "[server]\n"
                        "port=46x1\n"             // 2: read as 46
                        "maxClients=-5\n"         // 3: out of range
                        "public=yes\n"            // 4: read as false
                        "threads = 8\n"           // 5: not the key threads
                        "filter[0]=\n"            // 6: does not parse
                        "type=white\n"            // 7
                        "whiteFile=missing.txt\n"  // 8: cannot be read
                        "tableSize=0\n");         // 9: refused
  EXPECT_EQ(2, runToExit(server, {"--check"}));
  for (const char* problem :
       {"tessarin.ini:2: error: port=46x1: not a whole number (read as 46)",
        "tessarin.ini:3: error: maxClients=-5: out of range", "tessarin.ini:4: error: public=yes: neither true nor false",
        "tessarin.ini:5: error: key \"threads \" has blanks around it", "tessarin.ini:6: error: filter[0] does not parse",
        "tessarin.ini:8: error: whiteFile=missing.txt cannot be read",
        "tessarin.ini:9: error: tableSize=0: out of range (1 to 67108864); the default 2333 is used",
        "tessarin.ini: 7 errors, 0 warnings"}) {
    EXPECT_NE(server.output().find(problem), std::string::npos) << problem << "\n" << server.output();
  }
}

// The error is real: with no descriptor left for the socket pool's poll set
// the server cannot serve anyone. A service manager must see a failure.
TEST(ExitStatusTest, UnrecoverableErrorAtStartUpExitsWithTwo) {
#if defined(TZ_ADDRESS_SANITIZER) || defined(TZ_THREAD_SANITIZER)
  // The sanitizer runtimes need descriptors of their own (their checks fail
  // first under so low a limit); the plain build runs this test.
  GTEST_SKIP() << "not under a sanitizer: the open-file limit starves its runtime";
#endif
  ServerProcess server;
  server.setOpenFileLimit(5);
  server.start(ServerProcess::Stdin::kDevNull);
  int status = -1;
  ASSERT_TRUE(server.waitForExit(&status)) << server.output();
  EXPECT_EQ(2, status) << server.output();
  EXPECT_TRUE(server.waitForLineContaining("Unrecoverable error at ")) << server.output();
  EXPECT_TRUE(server.waitForLineContaining("The socket pool cannot poll")) << server.output();
}

TEST(ExitStatusTest, QuitAndStopSignalExitWithOne) {
  for (bool bySignal : {false, true}) {
    ServerProcess server;
    server.start();
    ASSERT_TRUE(server.waitForLine(kPrompt)) << server.output();
    if (bySignal) {
      server.signal(SIGTERM);
    } else {
      server.sendLine("q");
      server.sendLine("y");
    }
    int status = -1;
    ASSERT_TRUE(server.waitForExit(&status)) << server.output();
    EXPECT_EQ(1, status) << (bySignal ? "SIGTERM" : "q");
  }
}

TEST(LogRotationTest, HangupReopensLogAndTessarinLogInPlaceOfTheMovedOnes) {
  ServerProcess server;
  // tessarin.log is appended to: an older run's lines stay.
  server.folder().write("tessarin.log", "older run\n");
  server.folder().write("tessarin.ini", "[server]\nlogFile=true\nconsole=false\nthisIP=127.0.0.1\n");
  server.start();
  const std::string banner = "Welcome to Tessarin server v16.38.";
  ASSERT_TRUE(eventually(server, [&] { return server.folder().read("log").find(banner) != std::string::npos; }))
      << server.folder().read("log");

  // As logrotate does: move the files away, then SIGHUP.
  ASSERT_EQ(0, rename(server.folder().file("log").c_str(), server.folder().file("log.1").c_str()));
  ASSERT_EQ(0, rename(server.folder().file("tessarin.log").c_str(), server.folder().file("tessarin.log.1").c_str()));
  server.signal(SIGHUP);
  ASSERT_TRUE(eventually(server, [&] { return server.folder().exists("log") && server.folder().exists("tessarin.log"); }));
  EXPECT_TRUE(server.running());

  server.signal(SIGTERM);
  int status = -1;
  ASSERT_TRUE(server.waitForExit(&status)) << server.output();
  EXPECT_EQ(1, status);
  // The line after the rotation went to the new file, none to the old one.
  EXPECT_NE(server.folder().read("log").find(kStopped), std::string::npos) << server.folder().read("log");
  EXPECT_EQ(server.folder().read("log.1").find(kStopped), std::string::npos) << server.folder().read("log.1");
  EXPECT_NE(server.folder().read("log.1").find(banner), std::string::npos);
  EXPECT_EQ(0u, server.folder().read("tessarin.log.1").find("older run\n"));
}

class MetricsTest : public ClientSession {};

TEST_F(MetricsTest, FileCountsWhatClientsDoAndParses) {
  startServer("metricsFile=tessarin.prom\nmetricsInterval=1\n");
  TestClient& client = loggedIn("127.0.0.5");
  ASSERT_TRUE(client.search(expr::term("music")));
  ASSERT_TRUE(client.waitFor(msg::kSearchResults)) << server().process().output();

  MetricsText metrics;
  ASSERT_TRUE(eventually([&] {
    metrics = parseMetricsText(server().folder().read("tessarin.prom"));
    return metrics.value("tessarin_searches_total{door=\"tcp\"}") == 1;
  })) << server().folder().read("tessarin.prom");
  EXPECT_TRUE(metrics.faults.empty()) << ::testing::PrintToString(metrics.faults);
  EXPECT_EQ(1, metrics.value("tessarin_clients"));
  EXPECT_EQ(1, metrics.value("tessarin_clients_logged_in{id=\"high\"}"));
  EXPECT_EQ(0, metrics.value("tessarin_clients_logged_in{id=\"low\"}"));
  EXPECT_EQ(1, metrics.value("tessarin_logins_total"));
  EXPECT_GE(metrics.value("tessarin_received_messages_total"), 2);
  EXPECT_GE(metrics.value("tessarin_sent_messages_total"), 2);
  EXPECT_GT(metrics.value("tessarin_received_bytes_total"), 0);
  EXPECT_GT(metrics.value("tessarin_sent_bytes_total"), 0);
  EXPECT_TRUE(metrics.has("tessarin_uptime_seconds"));
  EXPECT_EQ("counter", metrics.types["tessarin_logins_total"]);
  EXPECT_EQ("gauge", metrics.types["tessarin_clients"]);

  bool ran = false;
  std::string complaint = promtoolComplaint(server().folder().read("tessarin.prom"), &ran);
  EXPECT_EQ("", complaint);
  if (!ran) std::printf("promtool is not installed (Debian package prometheus): its check was not run\n");
}

// The statistics line takes the counts of client activity and starts them again from 0 (every 180
// maintenance steps, shortened here from 10 s to 5 ms). The metrics' counters of the same activity
// must not follow them down: a monitoring system reads a counter that falls as a restart of the
// server, and rates and increases over the fall come out wrong.
TEST_F(MetricsTest, CountersKeepTheirTotalsWhenTheStatisticsLineStartsAgainFromZero) {
  startServer("stats=true\nmaintenanceStep=5\nmetricsFile=tessarin.prom\nmetricsInterval=1\n");
  TestClient& client = loggedIn("127.0.0.5");
  ASSERT_TRUE(client.offer({fileRecord(fileHash(1), "counted file")}));
  const int kSearches = 3;
  for (int i = 0; i < kSearches; ++i) {
    ASSERT_TRUE(client.search(expr::term("counted")));
    ASSERT_TRUE(client.waitFor(msg::kSearchResults));
  }
  ASSERT_TRUE(client.sources(fileHash(1)));
  ASSERT_TRUE(client.waitFor(msg::kFoundSources));
  ASSERT_TRUE(client.callback(0x0900007F));  // nobody: refused, but counted
  ASSERT_TRUE(client.waitFor(msg::kCallbackFailed));
  expectNoOtherReply(client);  // every message handled, so counted by now

  // Logins, searches, offers, source and callback requests: columns 3 to 7 of the lines.
  const std::vector<uint64_t> counted = {1, kSearches, 1, 1, 1};
  auto lineSums = [&] {
    std::vector<uint64_t> sums(counted.size(), 0);
    for (const std::vector<uint64_t>& line : statisticsLines())
      for (size_t i = 0; i < sums.size() && 3 + i < line.size(); ++i) sums[i] += line[3 + i];
    return sums;
  };
  ASSERT_TRUE(eventually([&] { return lineSums() == counted; }))
      << "the statistics lines never took every count:\n" << server().folder().read("log.txt");

  // Every metrics file written from now on comes after the line took the counts.
  const char* kTotals[] = {"tessarin_logins_total", "tessarin_searches_total{door=\"tcp\"}",
                           "tessarin_offers_total", "tessarin_source_requests_total{door=\"tcp\"}",
                           "tessarin_callback_requests_total{door=\"tcp\"}"};
  double lastUptime = parseMetricsText(server().folder().read("tessarin.prom")).value("tessarin_uptime_seconds");
  for (int write = 0; write < 2; ++write) {
    MetricsText metrics;
    ASSERT_TRUE(eventually([&] {
      metrics = parseMetricsText(server().folder().read("tessarin.prom"));
      return metrics.value("tessarin_uptime_seconds") > lastUptime;
    })) << "no metrics written after the statistics line";
    lastUptime = metrics.value("tessarin_uptime_seconds");
    for (size_t i = 0; i < counted.size(); ++i)
      EXPECT_EQ(double(counted[i]), metrics.value(kTotals[i])) << kTotals[i] << " in write " << write;
  }
}

}  // namespace

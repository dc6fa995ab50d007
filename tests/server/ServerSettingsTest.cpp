// loadConfiguration: the keys of section "server", their defaults, and the
// messages of the configuration step.
#include "server/ServerSettings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "index/FileIndex.h"
#include "index/IndexTestSupport.h"
#include "server/MaintenanceTask.h"
#include "server/Statistics.h"
#include "support/RecordingPrinter.h"
#include "support/TempFolder.h"
#include "tzmin/tz_err.h"

namespace {

class LoadConfigurationTest : public ::testing::Test {
 protected:
  LoadConfigurationTest() : folder(true), savedOutput(outputStream) {}
  ~LoadConfigurationTest() override { outputStream = savedOutput; }

  // Writes "tessarin.ini" (unless content is null) and loads it.
  void load(const char* content) {
    if (content) folder.write("tessarin.ini", content);
    settings.loadConfiguration(out);
  }

  std::vector<std::string> welcomeLines() const {
    std::vector<std::string> lines;
    tz_link* cursor = nullptr;
    while (const char* line = static_cast<const char*>(settings.welcomeLines.next(cursor))) lines.push_back(line);
    return lines;
  }

  TempFolder folder;
  tz_file* savedOutput;
  RecordingPrinter out;
  ServerSettings settings;
};

// stats=true, read from the file: the index the configuration makes counts each offer in the
// statistics, and the maintenance chore (run as its thread would, to the step that writes the
// statistics) appends them as a line of "log.txt".
TEST_F(LoadConfigurationTest, StatsOnCountsOffersAndTheChoreWritesThemAsALine) {
  statistics.take();
  load("[server]\nstats=true\ntype=substring\n");
  ASSERT_TRUE(statistics.enabled) << out.text();
  ASSERT_NE(nullptr, fileIndex);
  fileIndex->init(17);
  index_test::Client client{index_test::kHighClient};
  client.offer(*fileIndex, index_test::numberedFiles(3, "counted"));
  client.offer(*fileIndex, index_test::numberedFiles(1, "counted", 0, 10));
  MaintenanceTask task(0);
  for (int step = 1; step <= 180; step++) task.runOnce();
  // Sequence, clients, files (sources), then logins, searches, offers, source and callback requests.
  EXPECT_EQ("1,0,4,0,0,2,0,0\r\n", folder.read(Statistics::kFileName));
  client.leave(*fileIndex);
  statistics.enabled = false;
  statistics.sequence = 0;
}

TEST_F(LoadConfigurationTest, MissingFileKeepsEveryDefault) {
  load(nullptr);
  EXPECT_TRUE(out.contains("currentDir=" + folder.path() + "\n")) << out.text();
  EXPECT_TRUE(out.contains("Couldn't open tessarin.ini (using defaults) \n\n")) << out.text();
  EXPECT_STREQ("serverList.met", settings.serverListFile.c_str());
  EXPECT_TRUE(settings.desc.empty());
  EXPECT_TRUE(settings.seedIP.empty());
  EXPECT_EQ(4661, settings.seedPort);
  EXPECT_FALSE(settings.isPublic);
  EXPECT_FALSE(settings.logFile);
  EXPECT_TRUE(settings.console);
  EXPECT_FALSE(out.verbose);
  EXPECT_EQ(600, settings.maxClients);
  EXPECT_EQ(200, settings.maxSearchResults);
  EXPECT_EQ(4661, settings.port);
  EXPECT_EQ(4661u, settings.recordPort());
  EXPECT_EQ(5, settings.threads);
  EXPECT_EQ(50, settings.minVersion);
  EXPECT_EQ(2000, settings.maxVersion);
  EXPECT_EQ(2333, settings.tableSize);
  EXPECT_EQ(38, settings.versionMinor);
  EXPECT_EQ(std::vector<std::string>{"server version 16.38.2"}, welcomeLines());
  // The address is the local host's, or 0 with a clear line.
  EXPECT_TRUE(settings.address != 0 || out.contains("Couldn't find an IP address")) << out.text();
}

TEST_F(LoadConfigurationTest, SectionAndKeyNamesIgnoreCase) {
  load("[Server]\nPORT=5000\n");
  EXPECT_EQ(5000, settings.port);
  EXPECT_EQ(5000u, settings.recordPort());
  EXPECT_FALSE(out.contains("Couldn't open")) << out.text();
}

TEST_F(LoadConfigurationTest, BlanksAroundEqualsMakeAnotherKey) {
  load("[server]\nport = 5000\n");
  EXPECT_EQ(4661, settings.port);
}

TEST_F(LoadConfigurationTest, FileWithoutServerSectionCountsAsFoundWithDefaults) {
  load("[other]\nport=5000\nthisIP=1.2.3.4\n");
  EXPECT_FALSE(out.contains("Couldn't open")) << out.text();
  EXPECT_EQ(4661, settings.port);
  EXPECT_NE(0x04030201u, settings.address);
}

TEST_F(LoadConfigurationTest, EveryKeyIsRead) {
  load(
      "[server]\nmaxClients=10\nname=Test server\ndesc=A description\npublic=true\nconsole=False\n"
      "verbose=TRUE\nport=4000\nthreads=2\nseedPort=4100\nseedIP=10.1.2.3\nminVersion=60\n"
      "maxVersion=70\ntableSize=17\nthisIP=1.2.3.4\n");
  EXPECT_EQ(10, settings.maxClients);
  EXPECT_STREQ("Test server", settings.nameTag().c_str());
  EXPECT_STREQ("A description", settings.desc.c_str());
  EXPECT_STREQ("A description", settings.descriptionTag().c_str());
  EXPECT_TRUE(settings.isPublic);
  EXPECT_FALSE(settings.console);
  EXPECT_TRUE(out.verbose);
  EXPECT_EQ(4000, settings.port);
  EXPECT_EQ(4000u, settings.recordPort());
  EXPECT_EQ(2, settings.threads);
  EXPECT_EQ(4100, settings.seedPort);
  EXPECT_STREQ("10.1.2.3", settings.seedIP.c_str());
  EXPECT_EQ(60, settings.minVersion);
  EXPECT_EQ(70, settings.maxVersion);
  EXPECT_EQ(17, settings.tableSize);
  EXPECT_EQ(0x04030201u, settings.address);
}

TEST_F(LoadConfigurationTest, OnlyTrueIsTrue) {
  load("[server]\nconsole=1\npublic=True\n");
  EXPECT_FALSE(settings.console);
  EXPECT_TRUE(settings.isPublic);
}

TEST_F(LoadConfigurationTest, WelcomeLinesFollowTheVersionLineUntilTheFirstGap) {
  load("[server]\nwelcome[0]=a\nwelcome[1]=b\nwelcome[3]=d\n");
  EXPECT_EQ((std::vector<std::string>{"server version 16.38.2", "a", "b"}), welcomeLines());
}

TEST_F(LoadConfigurationTest, ThisIpTakesTheLowByteOfEachNumber) {
  const struct {
    const char* line;
    uint32_t address;
  } cases[] = {
      {"thisIP=10.0.0.300", 0x2C00000Au},  // 10.0.0.44
      {"thisIP=", 0u},                     // present but empty: no look-up
      {"thisIP=10.0.0", 0u},
      {"thisIP=name.example", 0u},
      {"thisIP= 192.168.1.2", 0x0201A8C0u},
  };
  for (const auto& c : cases) {
    ServerSettings fresh;
    RecordingPrinter quiet;
    folder.write("tessarin.ini", std::string("[server]\n") + c.line + "\n");
    fresh.loadConfiguration(quiet);
    EXPECT_EQ(c.address, fresh.address) << c.line;
  }
}

TEST_F(LoadConfigurationTest, TableSizeBelowOneKeepsTheDefaultWithAMessage) {
  load("[server]\ntableSize=0\n");
  EXPECT_EQ(2333, settings.tableSize);
  EXPECT_TRUE(out.contains("tableSize 0 is below 1; using 2333\n")) << out.text();
}

TEST_F(LoadConfigurationTest, LogFileMovesTheLibraryOutputToTessarinLog) {
  load("[server]\nlogFile=true\n");
  EXPECT_TRUE(settings.logFile);
  EXPECT_TRUE(out.contains("Using log file.\n\n")) << out.text();
  ASSERT_NE(nullptr, outputStream);
  EXPECT_NE(savedOutput, outputStream);
  tz_log("library line\n");
  EXPECT_NE(std::string::npos, folder.read("tessarin.log").find("library line")) << folder.read("tessarin.log");
}

TEST_F(LoadConfigurationTest, NonNumbersReadAsZero) {
  load("[server]\nthreads=many\n");
  EXPECT_EQ(0, settings.threads);
}

}  // namespace

// loadConfiguration: the keys of section "server", their defaults, and the
// messages of the configuration step; and what serverMain makes from the
// settings (the own record, the file index).
#include "server/ServerSettings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>


#include "index/FileIndex.h"
#include "index/IndexTestSupport.h"
#include "records/ServerRecord.h"
#include "records/SpecialTagTable.h"
#include "server/ConfigCheck.h"
#include "server/MaintenanceTask.h"
#include "server/OwnRecord.h"
#include "server/ServerIndex.h"
#include "server/ServerObjects.h"
#include "server/Statistics.h"
#include "support/RecordingPrinter.h"
#include "support/TempFolder.h"
#include "tzmin/memory/tz_usable_memory.h"
#include "tzmin/tz_err.h"

namespace {

class LoadConfigurationTest : public ::testing::Test {
 protected:
  LoadConfigurationTest() : folder(true), savedOutput(tz_output_stream()) {}
  ~LoadConfigurationTest() override { tz_set_output_stream(savedOutput); }

  // Writes "tessarin.ini" (unless content is null) and loads it.
  void load(const char* content) {
    if (content) folder.write("tessarin.ini", content);
    settings.loadConfiguration(out);
  }

  // The index serverMain makes from the settings read (owned by the caller).
  std::unique_ptr<FileIndex> makeIndex() {
    return std::unique_ptr<FileIndex>(makeServerIndex(settings, out, &statistics, nullptr));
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
  Statistics statistics;
};

// stats=true, read from the file and switched on as serverMain does: the index made from the
// settings counts each offer in the statistics, and the maintenance chore (run as its thread
// would, to the step that writes the statistics) appends them as a line of "log.txt".
TEST_F(LoadConfigurationTest, StatsOnCountsOffersAndTheChoreWritesThemAsALine) {
  load("[server]\nstats=true\ntype=substring\n");
  ASSERT_TRUE(settings.stats) << out.text();
  statistics.enabled = settings.stats;
  std::unique_ptr<FileIndex> index = makeIndex();
  index->init(17);
  index_test::Client client{index_test::kHighClient};
  client.offer(*index, index_test::numberedFiles(3, "counted"));
  client.offer(*index, index_test::numberedFiles(1, "counted", 0, 10));
  MaintenanceSetup setup;
  setup.stepMs = 0;
  setup.objects.files = index.get();  // what the chore counts
  setup.objects.statistics = &statistics;
  MaintenanceTask task(setup);
  for (int step = 1; step <= 180; step++) task.runOnce();
  // Sequence, clients, files (sources), then logins, searches, offers, source and callback requests.
  EXPECT_EQ("1,0,4,0,0,2,0,0\r\n", folder.read(Statistics::kFileName));
  client.leave(*index);
}

// The lines "key=value" that the settings check (--check) prints for a file that cannot be read:
// the value the server would use for every key of the table.
std::set<std::string> checkedDefaultLines() {
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  checkConfiguration(out, "no-such-file.ini");
  fclose(out);
  std::set<std::string> lines;
  std::istringstream in(std::string(text, size));
  free(text);
  for (std::string line; std::getline(in, line);) lines.insert(line);
  return lines;
}

// Every key keeps the default that --check shows (so the defaults are written once, in the
// settings, and the operator's check shows what a server without the file uses).
TEST_F(LoadConfigurationTest, MissingFileKeepsEveryDefault) {
  const std::set<std::string> checked = checkedDefaultLines();
  load(nullptr);
  EXPECT_TRUE(out.contains("currentDir=" + folder.path() + "\n")) << out.text();
  EXPECT_TRUE(out.contains("Couldn't open tessarin.ini (using defaults) \n\n")) << out.text();
  ASSERT_FALSE(ServerSettings::keys().empty());
  for (const SettingKey& key : ServerSettings::keys()) {
    std::string line = std::string(key.key) + "=" + settings.valueText(key);
    EXPECT_EQ(1u, checked.count(line)) << line << " is not what --check shows";
  }
  // What the table does not hold: the list file, the version and welcome lines, no filters.
  EXPECT_STREQ("serverList.met", settings.serverListFile.c_str());
  EXPECT_TRUE(settings.filters.empty());
  EXPECT_EQ(200, settings.maxSearchResults);
  EXPECT_EQ(38, settings.versionMinor);
  EXPECT_EQ(std::vector<std::string>{"server version 16.38.2"}, welcomeLines());
  // The address is the local host's, or 0 with a clear line.
  EXPECT_TRUE(settings.address != 0 || out.contains("Couldn't find an IP address")) << out.text();
}

TEST_F(LoadConfigurationTest, SectionAndKeyNamesIgnoreCase) {
  load("[Server]\nPORT=5000\n");
  EXPECT_EQ(5000, settings.port);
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
  EXPECT_STREQ("Test server", settings.serverName.c_str());
  EXPECT_STREQ("A description", settings.desc.c_str());
  EXPECT_TRUE(settings.isPublic);
  EXPECT_FALSE(settings.console);
  EXPECT_TRUE(settings.verbose);
  EXPECT_EQ(4000, settings.port);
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

TEST_F(LoadConfigurationTest, OutOfRangeNumbersKeepTheDefaultWithOneLineNamingTheKey) {
  struct Case {
    const char* line;
    int32_t ServerSettings::*field;
    int32_t expected;
    const char* message;
  };
  const Case cases[] = {
      {"tableSize=0", &ServerSettings::tableSize, 2333, "tableSize=0 is out of range (1 to 67108864); using 2333"},
      {"threads=0", &ServerSettings::threads, 5, "threads=0 is out of range (1 to 256); using 5"},
      {"port=70000", &ServerSettings::port, 4661, "port=70000 is out of range (1 to 65531); using 4661"},
      {"port=-1", &ServerSettings::port, 4661, "port=-1 is out of range (1 to 65531); using 4661"},
      {"maxClients=0", &ServerSettings::maxClients, 600, "maxClients=0 is out of range (1 to 1000000); using 600"},
      {"maxClients=lots", &ServerSettings::maxClients, 600,
       "maxClients=0 is out of range (1 to 1000000); using 600"},
      {"seedPort=65536", &ServerSettings::seedPort, 4661, "seedPort=65536 is out of range (1 to 65535); using 4661"},
      {"loginDeadline=0", &ServerSettings::loginDeadline, 30, "loginDeadline=0 is out of range (1 to 3600); using 30"},
      {"maxFirstMessage=10", &ServerSettings::maxFirstMessage, 65536,
       "maxFirstMessage=10 is out of range (1024 to 8388608); using 65536"},
      {"maxWaitingLogins=0", &ServerSettings::maxWaitingLogins, 8,
       "maxWaitingLogins=0 is out of range (1 to 1000000); using 8"},
      {"maintenanceStep=0", &ServerSettings::maintenanceStep, 10000,
       "maintenanceStep=0 is out of range (1 to 600000); using 10000"},
  };
  for (const Case& c : cases) {
    ServerSettings fresh;
    RecordingPrinter lines;
    folder.write("tessarin.ini", std::string("[server]\n") + c.line + "\n");
    fresh.loadConfiguration(lines);
    EXPECT_EQ(c.expected, fresh.*c.field) << c.line;
    EXPECT_TRUE(lines.contains(std::string("tessarin.ini: ") + c.message + "\n")) << lines.text();
  }
}

TEST_F(LoadConfigurationTest, NumbersInRangeAreTaken) {
  load("[server]\nthreads=256\nport=65531\nloginDeadline=2\nmaxFirstMessage=1024\nmaxWaitingLogins=1\n"
       "maintenanceStep=600000\n");
  EXPECT_EQ(256, settings.threads);
  EXPECT_EQ(65531, settings.port);
  EXPECT_EQ(2, settings.loginDeadline);
  EXPECT_EQ(1024, settings.maxFirstMessage);
  EXPECT_EQ(1, settings.maxWaitingLogins);
  EXPECT_EQ(600000, settings.maintenanceStep);
  EXPECT_FALSE(out.contains("out of range")) << out.text();
}

TEST_F(LoadConfigurationTest, AnOverLongLineIsRefusedWholeWithOneLineNamingItsKey) {
  // Cut in pieces, the tail "port=5000" would set the port.
  load(("[server]\nwelcome[0]=" + std::string(1013, 'x') + "port=5000\nthreads=7\n").c_str());
  EXPECT_EQ(4661, settings.port);
  EXPECT_EQ(7, settings.threads);
  EXPECT_TRUE(out.contains("tessarin.ini line 2 (key \"welcome[0]\") is longer than 1023 characters; ignored\n"))
      << out.text();
}

// Each UDP defence: a value at the edge of its range is taken; one past it keeps the default,
// with one line.
TEST_F(LoadConfigurationTest, UdpDefencesAreReadWithinTheirRanges) {
  struct Case {
    const char* key;
    int32_t ServerSettings::*field;
    int32_t good, bad, byDefault;
    const char* range;
  } cases[] = {
      {"udpSearchResults", &ServerSettings::udpSearchResults, 200, 201, 20, "0 to 200"},
      {"udpAddressBurst", &ServerSettings::udpAddressBurst, 3072, 3071, 16384, "3072 to 2147483647"},
      {"udpAddressRate", &ServerSettings::udpAddressRate, 1, 0, 4096, "1 to 2147483647"},
      {"udpGlobalRate", &ServerSettings::udpGlobalRate, 3072, -1, 1048576, "3072 to 2147483647"},
      {"udpBudgetAddresses", &ServerSettings::udpBudgetAddresses, 1, 0, 65536, "1 to 16777216"},
      {"serverChallengeRate", &ServerSettings::serverChallengeRate, 1000, 1001, 4, "1 to 1000"},
      {"serverChallengesPending", &ServerSettings::serverChallengesPending, 1, 65537, 256, "1 to 65536"},
      {"serverChallengeTimeout", &ServerSettings::serverChallengeTimeout, 3600, 0, 30, "1 to 3600"},
  };
  for (const Case& c : cases) {
    ServerSettings good;
    folder.write("tessarin.ini", "[server]\n" + std::string(c.key) + "=" + std::to_string(c.good) + "\n");
    good.loadConfiguration(out);
    EXPECT_EQ(c.good, good.*c.field) << c.key;
    ServerSettings bad;
    folder.write("tessarin.ini", "[server]\n" + std::string(c.key) + "=" + std::to_string(c.bad) + "\n");
    bad.loadConfiguration(out);
    EXPECT_EQ(c.byDefault, bad.*c.field) << c.key;
    std::string line = "tessarin.ini: " + std::string(c.key) + "=" + std::to_string(c.bad) + " is out of range (" + c.range +
                       "); using " + std::to_string(c.byDefault) + "\n";
    EXPECT_TRUE(out.contains(line)) << out.text();
  }
}

// Reading the settings (again, as tests and a reload do) only reads: serverMain makes the index
// from them, the support library's output stays where it was and no log file is created.
TEST_F(LoadConfigurationTest, ReadingMakesNoIndexAndOpensNoLog) {
  load("[server]\nlogFile=true\nstats=true\ntype=substring\nfilter[0]=(secret)\n");
  load("[server]\nlogFile=true\n");
  EXPECT_TRUE(settings.logFile);
  EXPECT_TRUE(settings.stats);
  EXPECT_EQ(savedOutput, tz_output_stream());
  EXPECT_FALSE(folder.exists("tessarin.log"));
  EXPECT_FALSE(out.contains("Using log file.")) << out.text();
}

// The own record: address and port from the settings; the Name and Description tags only when
// the settings came from a file (empty ones too).
TEST_F(LoadConfigurationTest, OwnRecordTakesAddressPortAndTagsFromTheSettings) {
  const struct {
    const char* file;  // null: no "tessarin.ini"
    const char* name;  // null: no Name tag (and no Description tag)
    const char* description;
    uint32_t address;
    uint32_t port;
  } cases[] = {
      {"[server]\nname=Test server\ndesc=A description\nport=4000\nthisIP=1.2.3.4\n", "Test server",
       "A description", 0x04030201u, 4000},
      {"[server]\nthisIP=10.0.0.1\n", "", "", 0x0100000Au, 4661},
      {"[other]\nname=elsewhere\nthisIP=10.0.0.1\n", "", "", 0, 4661},
      {nullptr, nullptr, nullptr, 0, 4661},
  };
  for (const auto& c : cases) {
    ServerSettings fresh;
    RecordingPrinter quiet;
    unlink(folder.file("tessarin.ini").c_str());
    if (c.file) folder.write("tessarin.ini", c.file);
    fresh.loadConfiguration(quiet);
    ServerRecord own;
    fillOwnRecord(fresh, &own);
    const char* label = c.file ? c.file : "(no file)";
    EXPECT_EQ(c.port, own.port) << label;
    if (c.address != 0) {
      EXPECT_EQ(c.address, own.address) << label;
    }
    EXPECT_EQ(fresh.address, own.address) << label;
    const char* name = own.textById(kTagIdName);
    const char* description = own.textById(kTagIdDescription);
    if (c.name == nullptr) {
      EXPECT_EQ(nullptr, name) << label;
      EXPECT_EQ(nullptr, description) << label;
    } else {
      ASSERT_NE(nullptr, name) << label;
      ASSERT_NE(nullptr, description) << label;
      EXPECT_STREQ(c.name, name) << label;
      EXPECT_STREQ(c.description, description) << label;
    }
  }
}

// The index made from the settings: its kind from type, and filter[N] up to the first gap, each
// echoed (or named as bad) in order.
TEST_F(LoadConfigurationTest, IndexFromTheSettingsTakesTheFiltersInOrderUntilTheFirstGap) {
  load("[server]\nfilter[0]=(secret)\nfilter[1]=(#FILENAME Divx )\nfilter[2]=(plan)\nfilter[4]=(late)\n");
  EXPECT_EQ((std::vector<std::string>{"(secret)", "(#FILENAME Divx )", "(plan)"}), settings.filters);
  out.clear();
  std::unique_ptr<FileIndex> index = makeIndex();
  EXPECT_TRUE(out.contains("Bad filter: (#FILENAME Divx )\n")) << out.text();
  EXPECT_FALSE(out.contains("late")) << out.text();
  const std::string text = out.text();
  EXPECT_LT(text.find("secret"), text.find("Bad filter")) << text;
  EXPECT_LT(text.find("Bad filter"), text.find("plan")) << text;
}

TEST_F(LoadConfigurationTest, MetricsSettingsAreReadAndAnIntervalOutOfRangeKeepsTheDefault) {
  load("[server]\nmetricsFile=/run/tessarin/tessarin.prom\nmetricsInterval=0\n");
  EXPECT_STREQ("/run/tessarin/tessarin.prom", settings.metricsFile.c_str());
  EXPECT_EQ(15, settings.metricsInterval);
  EXPECT_TRUE(out.contains("tessarin.ini: metricsInterval=0 is out of range (1 to 86400); using 15\n")) << out.text();
}

// The cap on the whole index: by default what half of the usable memory holds at the measured
// bytes per file; an explicit value overrides it and reaches the index; 0 is no "unlimited" but
// out of range, and keeps the default with a line.
TEST_F(LoadConfigurationTest, MaxFilesDefaultsToWhatHalfTheMemoryHoldsAndAnExplicitValueOverridesIt) {
  const uint64_t memory = tz_usable_memory();
  ASSERT_GT(memory, 0u);
  const int32_t computed = ServerSettings::defaultMaxFiles();
  EXPECT_EQ(uint64_t(computed), std::min<uint64_t>(memory / 2 / ServerSettings::kIndexBytesPerFile, INT32_MAX));
  load("[server]\n");
  EXPECT_EQ(computed, settings.maxFiles);
  EXPECT_EQ(uint32_t(computed), makeIndex()->offerLimits().maxFiles);

  load("[server]\nmaxFiles=7\n");
  EXPECT_EQ(7, settings.maxFiles);
  EXPECT_EQ(7u, makeIndex()->offerLimits().maxFiles);

  ServerSettings fresh;
  RecordingPrinter lines;
  folder.write("tessarin.ini", "[server]\nmaxFiles=0\n");
  fresh.loadConfiguration(lines);
  EXPECT_EQ(computed, fresh.maxFiles);
  EXPECT_TRUE(lines.contains("tessarin.ini: maxFiles=0 is out of range (1 to 2147483647); using " +
                             std::to_string(computed) + "\n"))
      << lines.text();
}

// The table that both the reader and the settings check walk.
TEST(SettingKeysTest, EveryKeyIsUniqueAndHasExactlyOneFieldOfItsKind) {
  std::set<std::string> seen;
  for (const SettingKey& key : ServerSettings::keys()) {
    EXPECT_TRUE(seen.insert(key.key).second) << key.key;
    int fields = (key.intField != nullptr) + (key.boolField != nullptr) + (key.textField != nullptr);
    EXPECT_EQ(1, fields) << key.key;
    if (key.kind == SettingKey::kInt) {
      ASSERT_NE(nullptr, key.intField) << key.key;
      // The default itself must pass the check.
      ServerSettings defaults;
      EXPECT_LE(key.min, defaults.*key.intField) << key.key;
      EXPECT_GE(key.max, defaults.*key.intField) << key.key;
    }
  }
}

TEST(SettingKeysTest, ValuesAreReadAsTheReaderReadsThemAndMisreadsAreNamed) {
  SettingKey port{"port", SettingKey::kInt};
  port.min = 1;
  port.max = 65531;
  SettingKey flag{"console", SettingKey::kBool};
  struct Case {
    const SettingKey* key;
    const char* text;
    int32_t number;
    bool flag;
    bool ok;
  } cases[] = {
      {&port, "5000", 5000, false, true},      {&port, " 5000", 5000, false, true},
      {&port, "5000 ", 5000, false, true},     {&port, "50x0", 50, false, false},
      {&port, "", 0, false, false},            {&port, "70000", 70000, false, false},
      {&port, "99999999999", INT32_MAX, false, false},
      {&flag, "TRUE", 0, true, true},          {&flag, "false", 0, false, true},
      {&flag, "1", 0, false, false},           {&flag, "true ", 0, false, false},
  };
  for (const Case& c : cases) {
    SettingValue value = readSettingValue(*c.key, c.text);
    EXPECT_EQ(c.ok, value.ok) << c.key->key << "=" << c.text << ": " << value.why;
    EXPECT_EQ(c.number, value.number) << c.text;
    EXPECT_EQ(c.flag, value.flag) << c.text;
    EXPECT_EQ(c.ok, value.why.empty()) << c.text;
  }
}

// A text that is no number reads as 0: taken where 0 is allowed, refused
// (with the default kept) where it is not.
TEST_F(LoadConfigurationTest, NonNumbersReadAsZero) {
  load("[server]\nthreads=many\nminVersion=none\n");
  EXPECT_EQ(5, settings.threads);
  EXPECT_TRUE(out.contains("tessarin.ini: threads=0 is out of range (1 to 256); using 5\n")) << out.text();
  EXPECT_EQ(0, settings.minVersion);
}

}  // namespace

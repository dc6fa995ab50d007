// The maintenance task: which chores each step runs and in which order, the
// real chores on the server's objects (status message, server list, statistics
// line), and a stop that ends the wait between steps.
#include "server/MaintenanceTask.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "index/FileIndex.h"
#include "index/ScanIndex.h"
#include "network/tz_socket.h"
#include "server/ServerCounters.h"
#include "server/Statistics.h"
#include "servernet/ServerList.h"
#include "records/ServerRecord.h"
#include "sessions/ClientConnection.h"
#include "sessions/ClientRegistry.h"
#include "sessions/Packet.h"
#include "support/TempFolder.h"
#include "tzmin/threads/tz_semaphore.h"

namespace {

MaintenanceSetup setupWith(uint32_t stepMs) {
  MaintenanceSetup setup;
  setup.stepMs = stepMs;
  return setup;
}

// Records the chores each step runs instead of doing them.
class RecordingMaintenance : public MaintenanceTask {
 public:
  explicit RecordingMaintenance(uint32_t stepMs = 0) : MaintenanceTask(setupWith(stepMs)) {}
  explicit RecordingMaintenance(const MaintenanceSetup& setup) : MaintenanceTask(setup) {}
  ~RecordingMaintenance() override { stop(); }

  // Runs steps 1 to last, one after the other, on this thread.
  void runSteps(int last) {
    while (step < last) {
      ++step;
      runOnce();
    }
  }

  std::map<int, std::vector<std::string>> chores;  // by step, in order
  int step = 0;
  tz_semaphore firstSave;  // signalled by the first server list chore

 protected:
  void sendStatus() override { chores[step].push_back("status"); }
  void saveServerList() override {
    chores[step].push_back("list");
    firstSave.signal();
  }
  void writeStatistics() override { chores[step].push_back("stats"); }
  void writeMetrics() override {
    chores[step].push_back("metrics");
    metricsWrites.signal();
  }

 public:
  tz_semaphore metricsWrites;  // signalled by each metrics chore
};

TEST(MaintenanceTaskTest, ChoresRunOnTheirScheduleInTheirOrder) {
  const int kSteps = 1100;
  RecordingMaintenance task;
  task.runSteps(kSteps);

  // Status at step 13, then every 7 steps; server list at step 1, then every
  // 361; statistics every 180. Within a step: status, list, statistics.
  std::map<int, std::vector<std::string>> expected;
  for (int step = 1; step <= kSteps; ++step) {
    if (step >= 13 && (step - 13) % 7 == 0) expected[step].push_back("status");
    if ((step - 1) % 361 == 0) expected[step].push_back("list");
    if (step % 180 == 0) expected[step].push_back("stats");
  }
  EXPECT_EQ(expected, task.chores);

  // Spot checks of the table itself, including the steps where two meet.
  EXPECT_EQ(std::vector<std::string>{"list"}, task.chores[1]);
  EXPECT_EQ(0u, task.chores.count(12));
  EXPECT_EQ(std::vector<std::string>{"status"}, task.chores[13]);
  EXPECT_EQ(std::vector<std::string>{"stats"}, task.chores[180]);
  EXPECT_EQ(std::vector<std::string>{"list"}, task.chores[362]);
  EXPECT_EQ((std::vector<std::string>{"status", "stats"}), task.chores[720]);
  EXPECT_EQ((std::vector<std::string>{"status", "list"}), task.chores[1084]);
}

TEST(MaintenanceTaskTest, StatusMessageCarriesClientsThenFiles) {
  Packet* status = MaintenanceTask::statusMessage(3, 0x01020304);
  ASSERT_EQ(9u, status->length);
  const uint8_t expected[9] = {0x34, 3, 0, 0, 0, 0x04, 0x03, 0x02, 0x01};
  EXPECT_EQ(0, memcmp(expected, status->payload(), sizeof expected));
  EXPECT_EQ(0xE3, status->header[0]);
  delete status;
}

// An index whose number of sources the test sets.
class CountedIndex : public ScanIndex {
 public:
  void setCount(int32_t count) { changeFileCount(count - fileCount()); }
};

// The objects that the real chores use, made for one test in a working folder of its own.
class RealChores {
 public:
  RealChores() : folder_(true) {
    index_.init(17);
    statistics_.enabled = true;
  }

  MaintenanceSetup setup() {
    MaintenanceSetup setup;
    setup.stepMs = 0;
    setup.objects = ServerObjects{&clients_, &index_, &servers_, &statistics_};
    setup.serverListFile = folder_.file("serverList.met");
    return setup;
  }

  const TempFolder& folder() const { return folder_; }
  CountedIndex& index() { return index_; }
  ClientRegistry& clients() { return clients_; }
  ServerList& servers() { return servers_; }
  Statistics& statistics() { return statistics_; }

 private:
  TempFolder folder_;
  CountedIndex index_;
  ClientRegistry clients_;
  ServerList servers_;
  Statistics statistics_;
};

// A client connection whose queued packets the test reads.
class WatchedClient : public ClientConnection {
 public:
  using ClientConnection::ClientConnection;
  // The payload of the oldest packet queued ("" when none).
  std::string oldestQueued() {
    outgoing.enter();
    Packet* packet = static_cast<Packet*>(outgoing.first());
    std::string payload = packet ? std::string(reinterpret_cast<const char*>(packet->payload()), packet->length) : "";
    outgoing.leave();
    return payload;
  }
};

// Numbers that differ from one another, so that swapped or miswired counts show.
TEST(MaintenanceTaskTest, RealChoresSendTheStatusSaveTheListAndWriteTheStatistics) {
  RealChores objects;
  objects.index().setCount(5);
  ASSERT_NE(nullptr, objects.servers().findOrAdd(0x0500007F, 4000));  // 127.0.0.5
  int sockets[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets));
  close(sockets[1]);
  auto joinsTheServer = std::make_shared<ClientDoorSetup>();
  joinsTheServer->clients = &objects.clients();
  std::unique_ptr<WatchedClient> client(
      new WatchedClient(new tz_socket(sockets[0], TZ_SOCKET_TCP), nullptr, joinsTheServer));
  for (int i = 0; i < 3; i++) objects.statistics().countSearch();
  objects.statistics().countOffer();

  MaintenanceTask task(objects.setup());
  for (int step = 1; step <= 12; step++) task.runOnce();
  ServerList saved;
  saved.load(objects.folder().file("serverList.met").c_str(), "", 0);
  EXPECT_EQ(1, saved.count()) << "saved at the first step";
  EXPECT_NE(nullptr, saved.find(0x0500007F, 4000));
  EXPECT_EQ("", client->oldestQueued()) << "no status in the first two minutes";

  task.runOnce();
  const char status[] = {0x34, 1, 0, 0, 0, 5, 0, 0, 0};
  EXPECT_EQ(std::string(status, sizeof status), client->oldestQueued()) << "one client, five files";

  for (int step = 14; step <= 180; step++) task.runOnce();
  // Sequence, clients, files, then logins, searches, offers, source and callback requests.
  EXPECT_EQ("1,1,5,0,3,1,0,0\r\n", objects.folder().read(Statistics::kFileName));

}

// The thread waits 10 seconds after each step; stop wakes it instead of
// waiting that long.
TEST(MaintenanceTaskTest, StopEndsTheWaitAfterAStep) {
  RecordingMaintenance task(MaintenanceTask::kStepMs);
  task.start();
  ASSERT_EQ(Task::kRunning, task.currentState());
  ASSERT_TRUE(task.firstSave.wait(30000)) << "the first step saves the server list at once";
  task.stop();
  EXPECT_EQ(Task::kStopped, task.currentState());
}

TEST(MaintenanceTaskTest, MetricsAreWrittenAtTheFirstStepAndThenBetweenSteps) {
  // An interval far shorter than the step: the writes come during the wait.
  ServerCounters counters;
  MaintenanceSetup setup;
  setup.metricsPath = "tessarin.prom";  // never written: the chore is recorded instead
  setup.metricsIntervalMs = 20;
  setup.counters = &counters;
  RecordingMaintenance task(setup);
  task.start();
  for (int write = 0; write < 3; ++write) ASSERT_TRUE(task.metricsWrites.wait(30000)) << "write " << write;
  task.stop();
  // Steps are 10 s apart: three writes within the first step's wait.
  EXPECT_GE(task.chores[0].size(), 3u);
  for (const std::string& chore : task.chores[0]) {
    if (chore != "list") {
      EXPECT_EQ("metrics", chore);
    }
  }
}

TEST(MaintenanceTaskTest, NoMetricsWithoutAFile) {
  RecordingMaintenance task;
  task.runSteps(50);
  for (const auto& step : task.chores)
    for (const std::string& chore : step.second) EXPECT_NE("metrics", chore);
}

}  // namespace

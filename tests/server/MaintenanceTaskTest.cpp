// The maintenance task: which chores each step runs and in which order, the
// status message it sends, and a stop that ends the wait between steps.
#include "server/MaintenanceTask.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "sessions/Packet.h"
#include "tzmin/threads/tz_semaphore.h"

namespace {

// Records the chores each step runs instead of doing them.
class RecordingMaintenance : public MaintenanceTask {
 public:
  explicit RecordingMaintenance(uint32_t stepMs = 0) : MaintenanceTask(stepMs) {}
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
  RecordingMaintenance task(MaintenanceTask::kStepMs);
  task.setMetrics("tessarin.prom", 20);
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

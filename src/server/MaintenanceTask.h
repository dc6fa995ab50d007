// The server's timed chores on their own thread, run by a counter of
// 10-second steps: the server status (0x34) to every client about two
// minutes after start-up, then every 70 seconds; the server list saved and
// other servers looked for at once, then about every hour (361 steps); the
// statistics line every 30 minutes (180 steps). The maintenanceStep setting
// shortens the steps (for tests), and every interval with them.
// The chores work on the objects of the task's setup.
//
// Threads: start and stop belong to the main thread; runOnce and the chores
// run on the task's thread. The wait between steps is on a semaphore that
// wakeUp signals, so stop returns at once instead of after a step's sleep.
// serverMain stops the task before the objects the chores use go away.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "server/ServerObjects.h"
#include "sessions/Task.h"
#include "tzmin/threads/tz_semaphore.h"

class ConsolePrinter;
class MetricsFile;
class Packet;
class ServerRecord;
struct ServerCounters;
class tz_log_sink;
class tz_net_protocol;

// Milliseconds between the end of one step and the start of the next.
constexpr uint32_t kMaintenanceStepMs = 10000;

// What the chores work on and how often they run. Everything is borrowed and must outlive the
// task's thread; a chore leaves alone what it is not given.
struct MaintenanceSetup {
  // Milliseconds between the end of one step and the start of the next; 0 waits not at all
  // (tests run the steps one after the other). The chores count steps, so their intervals
  // scale with it.
  uint32_t stepMs = kMaintenanceStepMs;
  // The status goes to objects.clients with the count of objects.files; objects.servers is
  // saved and other servers looked for; objects.statistics writes the statistics line; the
  // metrics read all four.
  ServerObjects objects;
  std::string serverListFile = "serverList.met";
  // Whether this server looks for others (the "public" setting).
  bool isPublic = false;
  // The own record that the search for other servers announces; null: no search.
  const ServerRecord* own = nullptr;
  // The socket layer through which that search calls other servers; null: no call goes out.
  tz_net_protocol* net = nullptr;
  // Where that search reports; required with own.
  tz_log_sink* log = nullptr;
  // Where a metrics file that cannot be written is reported; null: nowhere.
  ConsolePrinter* out = nullptr;
  // Also write the metrics file at metricsPath every metricsIntervalMs milliseconds (first at
  // the first step), between the steps when the interval is shorter than a step, with the
  // values of counters (and of objects). metricsPath empty or counters null: no metrics.
  std::string metricsPath;
  uint32_t metricsIntervalMs = 0;
  const ServerCounters* counters = nullptr;
};

class MaintenanceTask : public Task {
 public:
  static const uint32_t kStepMs = kMaintenanceStepMs;

  explicit MaintenanceTask(const MaintenanceSetup& setup = MaintenanceSetup());
  // Stops the task when it still runs.
  ~MaintenanceTask() override;

  // One step: the chores that are due, in the order status, server list,
  // statistics; then the wait (cut short by wakeUp).
  void runOnce() override;
  void wakeUp() override;

  // The server status message (0x34, then the two numbers, 32-bit
  // little-endian): a new packet that the caller owns.
  static Packet* statusMessage(uint32_t clients, uint32_t files);

  // Counters of the schedule; touched only by runOnce (the task's thread, or
  // a test that calls it before any start).
  int32_t serverListCountdown = 0;
  int32_t statusCountdown = 12;
  int32_t statsTicks = 0;

 protected:
  // The chores, on the objects of the setup. Tests override them to watch
  // the schedule.
  // 0x34 with the number of clients and of files, to every client connection.
  virtual void sendStatus();
  // Saves the server list to its file, then looks for other servers (which
  // does nothing unless the server is public).
  virtual void saveServerList();
  // Appends the statistics line (when statistics are enabled).
  virtual void writeStatistics();
  // Replaces the metrics file.
  virtual void writeMetrics();

 private:
  // Writes the metrics when they are due; returns the milliseconds until
  // they are due next (UINT32_MAX: never).
  uint32_t metricsChore();
  // The number of clients and of files now.
  uint32_t clientCount() const;
  uint32_t fileCount() const;

  const MaintenanceSetup setup_;
  uint32_t metricsIntervalMs_;   // at least 1
  std::unique_ptr<MetricsFile> metricsFile_;  // the table; null: no metrics
  bool metricsWritten_ = false;  // task's thread only
  uint32_t metricsLastMs_ = 0;   // tz_tick_count of the last write
  bool metricsFailed_ = false;   // the last write failed (and was reported)
  tz_semaphore wake_;  // signalled by wakeUp; the wait between steps
};

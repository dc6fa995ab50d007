// The server's timed chores on their own thread, run by a counter of
// 10-second steps: the server status (0x34) to every client about two
// minutes after start-up, then every 70 seconds; the server list saved and
// other servers looked for at once, then about every hour (361 steps); the
// statistics line every 30 minutes (180 steps). The maintenanceStep setting
// shortens the steps (for tests), and every interval with them.
//
// Threads: start and stop belong to the main thread; runOnce and the chores
// run on the task's thread. The wait between steps is on a semaphore that
// wakeUp signals, so stop returns at once instead of after a step's sleep.
// serverMain stops the task before the objects the chores use go away.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sessions/Task.h"
#include "tzmin/threads/tz_semaphore.h"

class MetricsFile;
class Packet;
class ServerRecord;
struct ServerCounters;
class tz_net_protocol;

class MaintenanceTask : public Task {
 public:
  // Milliseconds between the end of one step and the start of the next.
  static const uint32_t kStepMs = 10000;

  // stepMs: the wait after each step; 0 waits not at all (tests run the
  // steps one after the other).
  explicit MaintenanceTask(uint32_t stepMs = kStepMs);
  // Stops the task when it still runs.
  ~MaintenanceTask() override;

  // One step: the chores that are due, in the order status, server list,
  // statistics; then the wait (cut short by wakeUp).
  void runOnce() override;
  void wakeUp() override;

  // Also write the metrics file every intervalMs milliseconds (first at the
  // first step), between the steps when the interval is shorter than a step.
  // path empty: no metrics. The values are read from counters (and the
  // server's objects), which must outlive the task. Call before start.
  void setMetrics(const std::string& path, uint32_t intervalMs, const ServerCounters* counters);
  // The wait after each step instead of the one given at construction; the
  // chores keep their counts of steps, so their intervals scale with it.
  // Call before start.
  void setStepMs(uint32_t stepMs) { stepMs_ = stepMs; }
  // The own record (borrowed; it outlives the task) that the search for
  // other servers announces; none set: no search. Call before start.
  void setOwnRecord(const ServerRecord* own) { own_ = own; }
  // The socket layer through which the discovery calls other servers
  // (borrowed; outlives the task's thread; null, the start: no call goes
  // out). Call before start.
  void setNetwork(tz_net_protocol* net) { net_ = net; }

  // The server status message (0x34, then the two numbers, 32-bit
  // little-endian): a new packet that the caller owns.
  static Packet* statusMessage(uint32_t clients, uint32_t files);

  // Counters of the schedule; touched only by runOnce (the task's thread, or
  // a test that calls it before any start).
  int32_t serverListCountdown = 0;
  int32_t statusCountdown = 12;
  int32_t statsTicks = 0;

 protected:
  // The chores, on the server's global objects. Tests override them to
  // watch the schedule.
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

  uint32_t stepMs_;
  const ServerRecord* own_ = nullptr;  // borrowed; see setOwnRecord
  tz_net_protocol* net_ = nullptr;  // borrowed; set before start
  std::string metricsPath_;      // empty: no metrics; set before start
  uint32_t metricsIntervalMs_ = 0;
  std::unique_ptr<MetricsFile> metricsFile_;  // the table; made by setMetrics
  bool metricsWritten_ = false;  // task's thread only
  uint32_t metricsLastMs_ = 0;   // tz_tick_count of the last write
  bool metricsFailed_ = false;   // the last write failed (and was reported)
  tz_semaphore wake_;  // signalled by wakeUp; the wait between steps
};

// The server's maintenance task: started by serverMain at the end of
// start-up, stopped first thing at shutdown.
extern MaintenanceTask maintenance;

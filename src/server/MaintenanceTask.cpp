// The periodic maintenance task (see MaintenanceTask.h).
#include "server/MaintenanceTask.h"

#include "index/FileIndex.h"
#include "records/WireFields.h"
#include "server/Logger.h"
#include "server/MetricsFile.h"
#include "server/ServerGlobals.h"
#include "server/ServerLog.h"
#include "server/ServerSettings.h"
#include "server/Statistics.h"
#include "servernet/ServerList.h"
#include "sessions/ClientRegistry.h"
#include "sessions/Packet.h"
#include "tzmin/file/tz_memory_file.h"
#include "tzmin/threads/tz_time.h"

namespace {

// Message type of the server status, and its payload size.
const uint8_t kServerStatus = 0x34;
const uint32_t kStatusSize = 9;

// Steps between two runs of each chore, less one (the countdowns run below 0).
const int32_t kStatusEvery = 6;
const int32_t kServerListEvery = 360;
const int32_t kStatisticsEvery = 179;

}  // namespace

// Constructed stopped; it needs no other global object until started.
MaintenanceTask maintenance;

MaintenanceTask::MaintenanceTask(uint32_t stepMs) : stepMs_(stepMs) {}

MaintenanceTask::~MaintenanceTask() { stop(); }

void MaintenanceTask::runOnce() {
  --serverListCountdown;
  --statusCountdown;
  if (statusCountdown < 0) {
    statusCountdown = kStatusEvery;
    sendStatus();
  }
  if (serverListCountdown < 0) {
    serverListCountdown = kServerListEvery;
    saveServerList();
  }
  if (++statsTicks > kStatisticsEvery) {
    statsTicks = 0;
    writeStatistics();
  }
  // The wait follows the work. A stop asked for during the chores has already
  // signalled the semaphore, so this wait then ends at once. Metrics due
  // meanwhile are written during the wait.
  uint32_t stepStart = tz_tick_count();
  uint32_t untilMetrics = metricsChore();
  while (stepMs_ > 0 && !isStopRequested()) {
    uint32_t elapsed = tz_tick_count() - stepStart;
    if (elapsed >= stepMs_) break;
    uint32_t wait = stepMs_ - elapsed;
    if (untilMetrics < wait) wait = untilMetrics;
    if (wake_.wait(wait)) break;  // woken: a stop
    untilMetrics = metricsChore();
  }
}

void MaintenanceTask::setMetrics(const std::string& path, uint32_t intervalMs, const ServerCounters* counters) {
  metricsPath_ = path;
  metricsIntervalMs_ = intervalMs > 0 ? intervalMs : 1;
  metricsFile_.reset(new MetricsFile(serverMetrics(*counters)));
}

uint32_t MaintenanceTask::metricsChore() {
  if (metricsPath_.empty()) return UINT32_MAX;
  uint32_t now = tz_tick_count();
  if (!metricsWritten_ || now - metricsLastMs_ >= metricsIntervalMs_) {
    writeMetrics();
    metricsWritten_ = true;
    metricsLastMs_ = now;
    return metricsIntervalMs_;
  }
  return metricsIntervalMs_ - (now - metricsLastMs_);
}

void MaintenanceTask::wakeUp() { wake_.signal(); }

Packet* MaintenanceTask::statusMessage(uint32_t clients, uint32_t files) {
  Packet* status = new Packet(kStatusSize);
  write8(status->body, kServerStatus);
  write32(status->body, clients);
  write32(status->body, files);
  return status;
}

void MaintenanceTask::sendStatus() {
  uint32_t files = fileIndex ? static_cast<uint32_t>(fileIndex->fileCount()) : 0;
  // broadcast deletes the packet.
  clientRegistry.broadcast(statusMessage(static_cast<uint32_t>(clientRegistry.count()), files));
}

void MaintenanceTask::saveServerList() {
  serverList.save(settings.serverListFile.c_str());
  if (own_ != nullptr) serverList.findServers(*own_, settings.isPublic, net_, serverLog);
}

void MaintenanceTask::writeStatistics() { statistics.writeLine(); }

void MaintenanceTask::writeMetrics() {
  // The table is made once, by setMetrics; the values are read at each write.
  bool written = metricsFile_->write(metricsPath_.c_str());
  // Said once when it starts failing, not at every interval.
  if (!written && !metricsFailed_ && logger) logger->printLine("Couldn't write the metrics file %s", metricsPath_.c_str());
  metricsFailed_ = !written;
}

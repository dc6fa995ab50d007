// The periodic maintenance task (see MaintenanceTask.h).
#include "server/MaintenanceTask.h"

#include "index/FileIndex.h"
#include "records/WireFields.h"
#include "server/ConsolePrinter.h"
#include "server/MetricsFile.h"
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

MaintenanceTask::MaintenanceTask(const MaintenanceSetup& setup)
    : setup_(setup), metricsIntervalMs_(setup.metricsIntervalMs > 0 ? setup.metricsIntervalMs : 1) {
  // The table is made once; the values are read at each write.
  if (!setup_.metricsPath.empty() && setup_.counters != nullptr)
    metricsFile_.reset(new MetricsFile(serverMetrics(*setup_.counters, setup_.objects)));
}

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
  while (setup_.stepMs > 0 && !isStopRequested()) {
    uint32_t elapsed = tz_tick_count() - stepStart;
    if (elapsed >= setup_.stepMs) break;
    uint32_t wait = setup_.stepMs - elapsed;
    if (untilMetrics < wait) wait = untilMetrics;
    if (wake_.wait(wait)) break;  // woken: a stop
    untilMetrics = metricsChore();
  }
}

uint32_t MaintenanceTask::metricsChore() {
  if (!metricsFile_) return UINT32_MAX;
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

uint32_t MaintenanceTask::clientCount() const {
  return setup_.objects.clients ? static_cast<uint32_t>(setup_.objects.clients->count()) : 0;
}

uint32_t MaintenanceTask::fileCount() const {
  return setup_.objects.files ? static_cast<uint32_t>(setup_.objects.files->fileCount()) : 0;
}

void MaintenanceTask::sendStatus() {
  // broadcast deletes the packet.
  if (setup_.objects.clients) setup_.objects.clients->broadcast(statusMessage(clientCount(), fileCount()));
}

void MaintenanceTask::saveServerList() {
  ServerList* servers = setup_.objects.servers;
  if (servers == nullptr) return;
  servers->save(setup_.serverListFile.c_str());
  if (setup_.own != nullptr && setup_.log != nullptr)
    servers->findServers(*setup_.own, setup_.isPublic, setup_.net, *setup_.log);
}

void MaintenanceTask::writeStatistics() {
  if (setup_.objects.statistics) setup_.objects.statistics->writeLine(clientCount(), fileCount());
}

void MaintenanceTask::writeMetrics() {
  if (!metricsFile_) return;
  bool written = metricsFile_->write(setup_.metricsPath.c_str());
  // Said once when it starts failing, not at every interval.
  if (!written && !metricsFailed_ && setup_.out)
    setup_.out->printLine("Couldn't write the metrics file %s", setup_.metricsPath.c_str());
  metricsFailed_ = !written;
}

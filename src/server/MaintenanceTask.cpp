// The periodic maintenance task (see MaintenanceTask.h).
#include "server/MaintenanceTask.h"

#include "index/FileIndex.h"
#include "records/WireFields.h"
#include "server/ServerLog.h"
#include "server/ServerSettings.h"
#include "server/Statistics.h"
#include "servernet/ServerList.h"
#include "sessions/ClientRegistry.h"
#include "sessions/Packet.h"
#include "tzmin/file/tz_memory_file.h"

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
  // signalled the semaphore, so this wait then ends at once.
  if (stepMs_ > 0 && !isStopRequested()) wake_.wait(stepMs_);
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
  serverList.findServers(settings, settings.isPublic, serverLog);
}

void MaintenanceTask::writeStatistics() { statistics.writeLine(); }

// tessarin-bench-server: the server's start-up and shutdown with every layer
// wired (special tags, socket layer, socket pool, workers, client door, UDP
// door), for the load generator to measure while the server's own entry
// routine still leaves those layers out. It reads the same "tessarin.ini" and
// runs the same library code as tessarin-server; only this sequence is the
// bench's. bench/run.sh uses it only when tessarin-server opens no client door.
// It serves without a console until SIGTERM or SIGINT.
#include <cstdio>
#include <memory>
#include <vector>

#include "index/FileIndex.h"
#include "network/tz_net_protocol.h"
#include "network/tz_open_file_limit.h"
#include "network/tz_proxy_holder.h"
#include "records/RecordLog.h"
#include "records/SpecialTagTable.h"
#include "server/ConsoleStream.h"
#include "server/HostAddress.h"
#include "server/Logger.h"
#include "server/MaintenanceTask.h"
#include "server/ProcessControl.h"
#include "server/ServerGlobals.h"
#include "server/ServerSettings.h"
#include "server/Statistics.h"
#include "servernet/ExClientDoor.h"
#include "servernet/ServerList.h"
#include "sessions/ClientDoor.h"
#include "sessions/ClientRegistry.h"
#include "sessions/WorkerTask.h"
#include "sessions/socketpool.h"
#include "tzmin/threads/tz_init_class.h"
#include "tzmin/tz_err.h"

namespace {

void forwardRecordLog(RecordLogKind kind, const char* text) {
  if (logger == nullptr) return;
  switch (kind) {
    case RecordLogKind::kPrintLine:
      logger->printLine("%s", text);
      break;
    case RecordLogKind::kPrint:
      logger->print("%s", text);
      break;
    case RecordLogKind::kPrintVerbose:
      logger->printVerbose("%s", text);
      break;
  }
}

void countOffer() { statistics.countOffer(); }

int serve() {
  tz_init_all();
  fillSpecialTagTable();
  logger = new Logger(settings);
  setRecordLog(forwardRecordLog);
  socketLayer = tz_proxy_holder::createProtocol(nullptr);
  settings.loadConfiguration(*logger);
  fileIndex->init(static_cast<uint32_t>(settings.tableSize));
  FileIndex::countOffer = countOffer;

  // Every client holds a socket, and a login holds one more for its test.
  long files = tz_raise_open_file_limit();
  fprintf(stderr, "bench server: open-file limit %ld\n", files);
  if (files >= 0 && files < static_cast<long>(settings.maxClients) + 64) {
    fprintf(stderr, "bench server: the open-file limit %ld is too low for maxClients=%d\n", files,
            static_cast<int>(settings.maxClients));
  }

  char dotted[16];
  formatDottedAddress(settings.address, dotted);
  logger->printLine("Welcome to Tessarin server v%d.%d.", versionMajor, settings.versionMinor);
  logger->printLine("Using IP: %s\n", dotted);

  socketpool pool;
  pool.start();
  std::vector<std::unique_ptr<WorkerTask>> workers;
  for (int i = 0; i < settings.threads; ++i) {
    workers.emplace_back(new WorkerTask(&pool));
    workers.back()->start();
  }
  serverList.load(settings.serverListFile.c_str(), settings.seedIP.c_str(), settings.seedPort);

  ClientDoor* door = new ClientDoor(&pool);  // owned by the pool once it listens
  bool listening = door->listen(500);
  if (!listening) delete door;
  ExClientDoorSetup setup;
  setup.own = &settings;
  setup.description = settings.desc.c_str();
  setup.isPublic = settings.isPublic;
  setup.maxSearchResults = settings.maxSearchResults;
  setup.servers = &serverList;
  setup.clients = &clientRegistry;
  setup.files = fileIndex;
  ExClientDoor* udp = new ExClientDoor(&pool, settings.port + 4, 500, setup);  // owned by the pool when open
  if (!udp->isOpen()) delete udp;
  fprintf(stderr, "bench server: serving on port %d (%s)\n", static_cast<int>(settings.port),
          listening ? "client door open" : "NO client door");

  maintenance.start();
  while (!waitForStop(10000)) {
  }

  maintenance.stop();
  for (auto& worker : workers) worker->stop();
  pool.stop();
  pool.deleteAll();
  serverList.save(settings.serverListFile.c_str());
  tz_uninit_all();
  return 1;
}

}  // namespace

int main() {
  ensureStandardDescriptors();
  consoleStream.isConsole = true;
  setbuf(stdout, nullptr);
  outputStream = &consoleStream;
  installStopSignals();
  try {
    return serve();
  } catch (const tz_err& e) {
    tz_report_unrecoverable(e);
  }
  return 1;
}

// The start-up and shutdown sequence of the server (see ServerMain.h). The
// order matters: each part is made after the parts it uses (the logger before
// anything that reports, the settings before the index, the log files and the
// own record made from them, the pool and workers before the doors that join
// them) and stopped before them.
#include "server/ServerMain.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "index/FileIndex.h"
#include "network/tz_net_protocol.h"
#include "network/tz_open_file_limit.h"
#include "network/tz_proxy_holder.h"
#include "records/ServerRecord.h"
#include "records/SpecialTagTable.h"
#include "server/ConsoleInput.h"
#include "server/ControlSocket.h"
#include "server/LibraryLogFile.h"
#include "server/Logger.h"
#include "server/MaintenanceTask.h"
#include "server/OwnRecord.h"
#include "server/ProcessControl.h"
#include "server/ServerContext.h"
#include "server/ServerIndex.h"
#include "server/ServerShell.h"
#include "servernet/ExClientDoor.h"
#include "sessions/ClientDoor.h"
#include "sessions/LoginGate.h"
#include "sessions/LoginWatch.h"
#include "sessions/WorkerTask.h"
#include "sessions/socketpool.h"
#include "tzmin/string/tz_dotted_address.h"
#include "tzmin/threads/tz_init_class.h"
#include "tzmin/tz_err.h"

namespace {

// The console loop, or waiting without console, until q or a stop signal.
void serveUntilQuit(ServerShell& shell, ServerContext& server) {
  Logger& logger = server.logger;
  shell.attach(&logger, &server.console);
  if (server.settings.console) {
    logger.printLine("Enter commands at any time (type '?' for help)\n");
    while (shell.running && !stopRequested()) {
      if (shell.readCommand()) continue;
      if (server.console.ended()) {
        // Reading a closed input again would spin; serve on as without console.
        logger.printLine("Console input closed; serving on until stopped (SIGTERM or SIGINT).");
        break;
      }
    }
  }
  // Nothing but q or a stop signal ends a server without console.
  while (shell.running && !waitForStop(10000)) {
  }
  if (stopRequested()) logger.printLine("Stop signal received; shutting down.");
}

// The socket pool holds a descriptor for every client, the doors and
// a few of the server's own files. Raises the open-file limit as far as the
// hard limit allows and says so when that is still too low for maxClients.
void raiseOpenFileLimit(const ServerSettings& settings, Logger& logger) {
  const long kOwnFiles = 16;  // doors, the socket set, logs, reachability tests
  long limit = tz_raise_open_file_limit();
  long needed = static_cast<long>(settings.maxClients) + kOwnFiles;
  if (limit >= 0 && limit < needed)
    logger.printLine("Open-file limit %ld is below the %ld that maxClients %d needs (raise it with ulimit -n).",
                      limit, needed, static_cast<int>(settings.maxClients));
}

// The server's log is the default log from construction until it goes:
// code that is handed no log (the record and search readers) reports through
// the logger while serverMain runs, and to standard error before and after.
class DefaultLogHold {
 public:
  explicit DefaultLogHold(tz_log_sink* log) { tz_set_default_log(log); }
  ~DefaultLogHold() { tz_set_default_log(nullptr); }
  DefaultLogHold(const DefaultLogHold&) = delete;
  DefaultLogHold& operator=(const DefaultLogHold&) = delete;
};

// The bounds before login, from the settings.
LoginLimits loginLimitsOf(const ServerSettings& from) {
  LoginLimits limits;
  limits.deadlineMs = static_cast<uint32_t>(from.loginDeadline) * 1000;
  limits.maxFirstMessage = static_cast<uint32_t>(from.maxFirstMessage);
  limits.maxWaitingPerAddress = static_cast<uint32_t>(from.maxWaitingLogins);
  return limits;
}

}  // namespace

int serverMain(int, char**) {
  // The support library's modules: the thread registry, then the sockets.
  tz_init_all();
  // The server's shared objects (settings, counters, logger, statistics,
  // server list, clients, file index, console input): made before, and so
  // deleted after, every part below that borrows them. The logger opens the
  // file "log".
  ServerContext server;
  ServerSettings& settings = server.settings;
  ServerCounters& counters = server.counters;
  Logger& logger = server.logger;
  DefaultLogHold defaultLog(&server.log);

  // The socket layer, with the proxy settings of the user's settings file:
  // every listen, connect and socket set goes through it. Made before, and so
  // deleted after, everything below that borrows it.
  std::unique_ptr<tz_net_protocol> network(tz_proxy_holder::createProtocol(nullptr));

  // The configuration, then what it describes: the logger's verbose output,
  // the statistics, the file index with its filters, and "tessarin.log"
  // for the support library's output.
  settings.loadConfiguration(logger);
  logger.verbose = settings.verbose;
  server.statistics.enabled = settings.stats;
  server.files.reset(makeServerIndex(settings, logger, &server.statistics, &server.log));
  FileIndex* files = server.files.get();
  LibraryLogFile libraryLog;
  if (settings.logFile) {
    logger.printLine("Using log file.\n");
    libraryLog.open("tessarin.log");
  }
  // SIGHUP reopens the output files (log rotation). "log.txt" needs nothing:
  // it is opened for each statistics line.
  reopenOnHangup(logger.fileDescriptor(), "log");
  reopenOnHangup(libraryLog.descriptor(), "tessarin.log");

  // The file index's tables.
  files->init(static_cast<uint32_t>(settings.tableSize));

  // The own record that clients and other servers receive.
  ServerRecord own;
  fillOwnRecord(settings, &own);

  // The banner and the own address.
  logger.printLine("Welcome to Tessarin server v%d.%d.", versionMajor, settings.versionMinor);
  char dotted[tz_dotted_size];
  tz_format_dotted(own.address, dotted);
  logger.printLine("Using IP: %s\n", dotted);

  // The socket pool, after the gate of the connections waiting to log in
  // (which outlives them all) and its deadline's thread. Its connections
  // count their traffic for the metrics file. A pool that cannot poll (no
  // descriptor left for its set) would accept nobody: that ends the start-up
  // as an error.
  raiseOpenFileLimit(settings, logger);
  LoginGate loginGate(loginLimitsOf(settings), &counters.login);
  LoginWatch loginWatch(&loginGate);
  loginWatch.start();
  socketpool pool(&server.log, &counters.traffic, network.get());
  if (!pool.open()) tz_raise_error(__FILE__, __LINE__, "The socket pool cannot poll: %s", strerror(errno));
  pool.start();
  // The workers, each started right after it is made.
  std::vector<std::unique_ptr<WorkerTask>> workers;
  for (int32_t i = 0; i < settings.threads; i++) {
    workers.emplace_back(new WorkerTask(&pool));
    workers.back()->start();
  }
  // The server list, seeded from seedIP and seedPort when it is empty.
  server.servers.load(settings.serverListFile.c_str(), settings.seedIP.c_str(), settings.seedPort,
                      &counters.serverNet, server.log);
  // The client door (owned by the pool once it listens).
  ClientDoorSetup clientSetup;
  clientSetup.port = settings.port;
  clientSetup.maxClients = settings.maxClients;
  clientSetup.maxSearchResults = settings.maxSearchResults;
  clientSetup.minVersion = settings.minVersion;
  clientSetup.clientFeatures = static_cast<uint32_t>(settings.clientFeatures);
  clientSetup.maxVersion = settings.maxVersion;
  clientSetup.welcomeLines = &settings.welcomeLines;
  clientSetup.own = &own;
  clientSetup.servers = &server.servers;
  clientSetup.activity = &server.statistics;
  clientSetup.gate = &loginGate;
  clientSetup.clients = &server.clients;
  clientSetup.files = files;
  clientSetup.net = network.get();
  ClientDoor* clientDoor = new ClientDoor(&pool, clientSetup);
  if (!clientDoor->listen(500)) delete clientDoor;
  // The UDP door on the TCP port + 4 (owned by the pool once open).
  ExClientDoorSetup udpSetup;
  udpSetup.own = &own;
  udpSetup.description = settings.desc.c_str();
  udpSetup.isPublic = settings.isPublic;
  udpSetup.maxSearchResults = settings.maxSearchResults;
  udpSetup.udpSearchResults = settings.udpSearchResults;
  udpSetup.budget.burstBytes = uint32_t(settings.udpAddressBurst);
  udpSetup.budget.bytesPerSecond = uint32_t(settings.udpAddressRate);
  udpSetup.budget.globalBytesPerSecond = uint32_t(settings.udpGlobalRate);
  udpSetup.budget.maxAddresses = uint32_t(settings.udpBudgetAddresses);
  udpSetup.challenges.perSecond = uint32_t(settings.serverChallengeRate);
  udpSetup.challenges.maxPending = uint32_t(settings.serverChallengesPending);
  udpSetup.challenges.timeoutMs = uint32_t(settings.serverChallengeTimeout) * 1000;
  udpSetup.counters = &counters.serverNet;
  udpSetup.servers = &server.servers;
  udpSetup.clients = &server.clients;
  udpSetup.files = files;
  udpSetup.counts = &counters.udp;
  udpSetup.net = network.get();
  ExClientDoor::open(&pool, settings.port + 4, 500, udpSetup);
  // The maintenance task, with the metrics file when one is set. Stopped (its
  // destructor) however serverMain is left, before what its chores use goes.
  MaintenanceSetup maintenanceSetup;
  maintenanceSetup.stepMs = static_cast<uint32_t>(settings.maintenanceStep);
  maintenanceSetup.objects = server.objects();
  maintenanceSetup.serverListFile = settings.serverListFile.c_str();
  maintenanceSetup.isPublic = settings.isPublic;
  maintenanceSetup.own = &own;
  maintenanceSetup.net = network.get();
  maintenanceSetup.log = &server.log;
  maintenanceSetup.out = &logger;
  maintenanceSetup.metricsPath = settings.metricsFile.c_str();
  maintenanceSetup.metricsIntervalMs = static_cast<uint32_t>(settings.metricsInterval) * 1000u;
  maintenanceSetup.counters = &counters;
  MaintenanceTask maintenance(maintenanceSetup);
  maintenance.start();
  // The operator's commands, at the console and through the control socket.
  ShellSetup shellSetup;
  shellSetup.objects = server.objects();
  shellSetup.settings = &settings;
  ServerShell shell(shellSetup);
  // The control socket, when one is set: the console's commands for a
  // server without console. Stopped (its destructor) however serverMain is left.
  std::unique_ptr<ControlSocket> control;
  if (!settings.controlSocket.empty()) {
    ControlSetup controlSetup;
    controlSetup.path = settings.controlSocket.c_str();
    controlSetup.maxClients = settings.controlClients;
    controlSetup.maxLineBytes = settings.controlLineBytes;
    controlSetup.timeoutMs = settings.controlTimeout * 1000;
    controlSetup.verbose = settings.verbose;
    controlSetup.shell = &shell;
    controlSetup.counters = &counters.control;
    controlSetup.log = &logger;
    control.reset(new ControlSocket(controlSetup));
    if (!control->start()) control.reset();
  }

  // Serve until the operator quits.
  serveUntilQuit(shell, server);

  // No more commands: they use everything below.
  control.reset();

  // Shutdown, in the reverse order. First the maintenance task, whose
  // chores use the clients, the server list and the statistics.
  maintenance.stop();
  // The workers, in the order they were made.
  for (auto& worker : workers) worker->stop();
  // The pool and the login deadline's thread (which asks connections to
  // close), then every connection the pool still serves.
  pool.stop();
  loginWatch.stop();
  pool.deleteAll();
  // The server list.
  server.servers.save(settings.serverListFile.c_str());
  // The support library's modules, levels 9 down to 0.
  tz_uninit_all();
  // The local worker list, the pool and then the server's shared objects go
  // with this frame.
  return 1;
}

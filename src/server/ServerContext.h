// Everything of one server that its parts share: the settings, the metrics counters, the logger
// and the lower layers' log sink in front of it, the statistics, the known servers, the connected
// clients, the file index and the console input. serverMain makes one before anything else and
// lends its members to the parts it makes after it (through their setups), so it outlives every
// thread that uses them; the members are made in the order below and deleted in reverse.
// Nothing here is process-wide: a test makes a context, or only the members it needs, of its own.
#pragma once

#include <memory>

#include "index/FileIndex.h"
#include "server/ConsoleInput.h"
#include "server/Logger.h"
#include "server/ServerCounters.h"
#include "server/ServerLog.h"
#include "server/ServerObjects.h"
#include "server/ServerSettings.h"
#include "server/Statistics.h"
#include "servernet/ServerList.h"
#include "sessions/ClientRegistry.h"

struct ServerContext {
  // logFile: the logger's file copy ("log" in the working folder for the server).
  explicit ServerContext(const char* logFile = "log");
  ServerContext(const ServerContext&) = delete;
  ServerContext& operator=(const ServerContext&) = delete;

  // The shared objects as the parts borrow them.
  ServerObjects objects() { return ServerObjects{&clients, files.get(), &servers, &statistics}; }

  // The defaults until serverMain reads "tessarin.ini"; read-only once the other threads run
  // (but for the welcome lines, which have a lock of their own).
  ServerSettings settings;
  ServerCounters counters;
  Logger logger;  // reads settings at every call
  ServerLog log;  // to logger
  Statistics statistics;
  ServerList servers;
  ClientRegistry clients;
  // Made by serverMain from the settings read; null until then.
  std::unique_ptr<FileIndex> files;
  ConsoleInput console;  // standard input
};

// The server's globals whose order of construction matters (see
// ServerGlobals.h), in that order.
#include "server/ServerGlobals.h"

#include "server/ConsoleStream.h"
#include "server/ControlCounters.h"
#include "server/Logger.h"
#include "server/ServerSettings.h"
#include "servernet/ServerList.h"
#include "servernet/ServerNetCounters.h"
#include "servernet/UdpRequestCounts.h"
#include "sessions/ClientRegistry.h"
#include "sessions/TrafficCounters.h"

ServerList serverList;
// It holds no resources that other globals depend on.
ClientRegistry clientRegistry;
FileIndex* fileIndex = nullptr;
// The server network's counts of refusals and drops, all 0 (read by the metrics writer).
ServerNetCounters serverNetCounters;

// The settings with all defaults, until serverMain reads the configuration.
ServerSettings settings;

// The support library's output stream (from the entry routine on).
ConsoleStream consoleStream;

// The logger: made by serverMain before anything reports, never deleted.
Logger* logger = nullptr;

// Counters of the metrics file: plain atomics, constant-initialised.
TrafficCounters trafficCounters;
UdpRequestCounts udpRequestCounts;
ControlCounters controlCounters;

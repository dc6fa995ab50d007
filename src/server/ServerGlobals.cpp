// The global objects of the server, defined in one file so that they are
// constructed in this order (and destroyed in the reverse order at exit).
// Objects of later layers are added at their marked places.
#include "server/ServerGlobals.h"

#include "server/ConsoleStream.h"
#include "server/Logger.h"
#include "server/ServerSettings.h"
#include "servernet/ServerList.h"
#include "servernet/UdpRequestCounts.h"
#include "sessions/TrafficCounters.h"

// 1. The socket layer (network/): made by serverMain, step 4. The pointer itself
//    is defined beside its class (network/tz_net_protocol.cpp).

// 2. specialTagTable (records/): 24 empty entries, filled by serverMain, step 2.
// 3.-5. The support library's registrations (socket start-up at level 9, the
//       main thread at level 1) and its time base live in their own modules.

// 6. clientRegistry (sessions/): the client registry.
// 7. serverList (servernet/): the known servers and the working servers.
ServerList serverList;
// 8. shell (server/, ServerShell): the console commands, all registered.

// 9. The settings with all defaults.
ServerSettings settings;

// 10. statistics (server/): disabled.
// 11. maintenance (server/): the periodic maintenance task, not started.

// 12. The console stream (outputStream from the entry routine on).
ConsoleStream consoleStream;

// The logger: made by serverMain (step 3), never deleted.
Logger* logger = nullptr;

// fileIndex (index/): made by loadConfiguration; never null afterwards.

// Counters of the metrics file: plain atomics, constant-initialised.
TrafficCounters trafficCounters;
UdpRequestCounts udpRequestCounts;

// The server's globals whose order of construction matters (see
// ServerGlobals.h), in that order.
#include "server/ServerGlobals.h"

#include "server/ConsoleStream.h"
#include "server/Logger.h"
#include "server/ServerSettings.h"
#include "servernet/ServerList.h"
#include "sessions/ClientRegistry.h"

ServerList serverList;
// It holds no resources that other globals depend on.
ClientRegistry clientRegistry;
FileIndex* fileIndex = nullptr;

// The settings with all defaults, until serverMain reads the configuration.
ServerSettings settings;

// The support library's output stream (from the entry routine on).
ConsoleStream consoleStream;

// The logger: made by serverMain before anything reports, never deleted.
Logger* logger = nullptr;


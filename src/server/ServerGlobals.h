// Process-wide objects of the server that have no header of their own.
// They are all defined in ServerGlobals.cpp, in the order in which they must be
// constructed; the other globals are declared next to their classes
// (settings in ServerSettings.h, logger in Logger.h, consoleStream in ConsoleStream.h).
#pragma once

class tz_net_protocol;
struct ServerNetCounters;

// The socket layer: null until serverMain makes it (step 4); then owned here
// for the rest of the process.
extern tz_net_protocol* socketLayer;

// What the server network refused or dropped, by kind (read by the metrics writer).
extern ServerNetCounters serverNetCounters;

// Process-wide objects of the server that have no header of their own.
// They are all defined in ServerGlobals.cpp, in the order in which they must be
// constructed; the other globals are declared next to their classes
// (settings in ServerSettings.h, logger in Logger.h, consoleStream in ConsoleStream.h).
#pragma once

class tz_net_protocol;

// The socket layer: null until serverMain makes it (step 4); then owned here
// for the rest of the process.
extern tz_net_protocol* socketLayer;

struct TrafficCounters;
struct UdpRequestCounts;

// Counted from start-up for the metrics file: the client connections' traffic
// (Connection::traffic points here) and the UDP door's datagrams.
extern TrafficCounters trafficCounters;
extern UdpRequestCounts udpRequestCounts;

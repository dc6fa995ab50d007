// The server's process-wide objects whose order of construction matters: the
// server list, the settings and the console stream, defined together in
// ServerGlobals.cpp so that they are constructed in that order (and destroyed
// in the reverse order at exit). Each is declared next to its class
// (serverList in ServerList.h, settings in ServerSettings.h, consoleStream in
// ConsoleStream.h); so is every other global, defined beside its class.
#pragma once

class ClientRegistry;
class FileIndex;
class ServerList;

// The known servers: loaded by serverMain, saved at shutdown.
extern ServerList serverList;
// The connected clients: every client connection registers here (through the client door's
// setup) and leaves when it is deleted.
extern ClientRegistry clientRegistry;
// The file index: made while the configuration is read, never null afterwards.
extern FileIndex* fileIndex;

struct ServerNetCounters;

// What the server network refused or dropped, by kind, since start-up (read by the metrics
// writer). Declared here rather than beside its class: only the server reads it.
extern ServerNetCounters serverNetCounters;
struct TrafficCounters;
struct UdpRequestCounts;

// Counted from start-up for the metrics file: the client connections' traffic
// (the socket pool is handed it) and the UDP door's datagrams.
extern TrafficCounters trafficCounters;
extern UdpRequestCounts udpRequestCounts;

struct ControlCounters;
// The control socket's clients and refusals since start-up (metrics file).
extern ControlCounters controlCounters;

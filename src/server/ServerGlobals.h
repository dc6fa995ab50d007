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

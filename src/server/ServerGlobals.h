// The server's process-wide objects whose order of construction matters: the
// server list, the settings and the console stream, defined together in
// ServerGlobals.cpp so that they are constructed in that order (and destroyed
// in the reverse order at exit). Each is declared next to its class
// (serverList in ServerList.h, settings in ServerSettings.h, consoleStream in
// ConsoleStream.h); so is every other global, defined beside its class.
#pragma once

// Helpers shared by the bench programs that start the real server themselves.
#pragma once

#include <cstdint>
#include <string>

class ServerProcess;

// The monotonic clock in microseconds.
long long monotonicUs();

// Writes "tessarin.ini" (a free port, thisIP 127.0.0.1, then settings: more
// lines of the [server] section, each ending in "\n"), starts the server and
// waits for its console prompt. The port is in *port. False, with the
// server's output on stderr, when it did not start.
bool startBenchServer(ServerProcess& server, const std::string& settings, uint16_t* port);

// Asks the server to quit through its console and waits for it to end.
void quitBenchServer(ServerProcess& server);

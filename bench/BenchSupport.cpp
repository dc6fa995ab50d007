// Helpers of the bench programs; see BenchSupport.h.
#include "BenchSupport.h"

#include <time.h>

#include <cstdio>

#include "support/FreePort.h"
#include "support/ServerProcess.h"

// Seconds and nanoseconds are folded into whole microseconds, and the sub-microsecond part is
// dropped, so 1,999 ns counts as 1 us.
long long monotonicUs() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000LL + t.tv_nsec / 1000;
}

bool startBenchServer(ServerProcess& server, const std::string& settings, uint16_t* port) {
  *port = freeServerPort();
  server.folder().write("tessarin.ini",
                        "[server]\nport=" + std::to_string(*port) + "\nthisIP=127.0.0.1\n" + settings);
  server.start();
  // The start counts only if a free port was found (a zero port is a failure) and the console
  // prompt line then showed up in the server's output; otherwise the output so far goes to stderr.
  if (*port != 0 && server.waitForLine("Enter commands at any time (type '?' for help)")) return true;
  fprintf(stderr, "the server did not start:\n%s\n", server.output().c_str());
  return false;
}

void quitBenchServer(ServerProcess& server) {
  // The quit command goes first and "y" follows it on the next console line; the exit status is
  // collected and not looked at.
  server.sendLine("q");
  server.sendLine("y");
  int status = 0;
  server.waitForExit(&status);
}

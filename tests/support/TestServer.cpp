// The real server on a free port, ready for clients (see TestServer.h).
#include "support/TestServer.h"

#include "support/FreePort.h"

namespace {

const char kPrompt[] = "Enter commands at any time (type '?' for help)";
const char kCannotListen[] = "Can't Listen for connections.";

}  // namespace

TestServer::TestServer(const std::string& settings) : settings_(settings) {}

bool TestServer::start() {
  // The port is free when chosen but not held: another process may take it
  // before the server binds it. The server then says so at once, and it runs
  // again on another port instead of failing every later wait.
  const int kTries = 5;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    port_ = freeServerPort();
    if (port_ == 0) return false;
    process_.folder().write("tessarin.ini",
                            "[server]\nport=" + std::to_string(port_) + "\nthisIP=127.0.0.1\n" + settings_);
    process_.start();
    int seen = process_.waitForLineContainingAny({kPrompt, kCannotListen});
    if (seen != 1) return seen == 0;
    process_.kill();
  }
  return false;
}

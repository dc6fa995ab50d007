// The real server on a free port, ready for clients (see TestServer.h).
#include "support/TestServer.h"

#include <unistd.h>

#include "support/FreePort.h"

namespace {

const char kPrompt[] = "Enter commands at any time (type '?' for help)";
const char kCannotListen[] = "Can't Listen for connections.";
const char kFirstSave[] = "serverList.met";

}  // namespace

TestServer::TestServer(const std::string& settings) : settings_(settings) {}

bool TestServer::start() {
  return startOnFreePort("[server]\n", [this] {
    switch (process_.waitForLineContainingAny({kPrompt, kCannotListen})) {
      case 0:
        return Outcome::kReady;
      case 1:
        return Outcome::kCannotListen;
      default:
        return Outcome::kFailed;
    }
  });
}

bool TestServer::startWithoutConsole(const std::string& head) {
  return startOnFreePort(head, [this] {
    // Bounded: 100 ms a round, for the output's default time limit.
    for (int waited = 0; waited < ServerProcess::kDefaultTimeoutMs; waited += 100) {
      if (folder().exists(kFirstSave)) {
        bool taken = folder().read("log").find(kCannotListen) != std::string::npos;
        return taken ? Outcome::kCannotListen : Outcome::kReady;
      }
      if (!process_.pump(100)) break;  // the server ended
    }
    return Outcome::kFailed;
  });
}

bool TestServer::startOnFreePort(const std::string& head, const std::function<Outcome()>& waitForStart) {
  // The port is free when chosen but not held: another process may take it
  // before the server binds it. The server then says so at once, and it runs
  // again on another port instead of failing every later wait.
  const int kTries = 5;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    port_ = freeServerPort();
    if (port_ == 0) return false;
    process_.folder().write("tessarin.ini",
                            head + "port=" + std::to_string(port_) + "\nthisIP=127.0.0.1\n" + settings_);
    process_.start();
    Outcome outcome = waitForStart();
    if (outcome != Outcome::kCannotListen) return outcome == Outcome::kReady;
    process_.kill();
    // What the failed run wrote would read as the next one's.
    for (const char* written : {kFirstSave, "log"}) unlink(folder().file(written).c_str());
  }
  return false;
}

// The real server on a free port, ready for clients (see TestServer.h).
#include "support/TestServer.h"

#include "support/FreePort.h"

TestServer::TestServer(const std::string& settings) : settings_(settings) {}

bool TestServer::start() {
  port_ = freeServerPort();
  if (port_ == 0) return false;
  process_.folder().write("tessarin.ini",
                          "[server]\nport=" + std::to_string(port_) + "\nthisIP=127.0.0.1\n" + settings_);
  process_.start();
  return process_.waitForLine("Enter commands at any time (type '?' for help)");
}

// The real server for black-box tests of its protocols: a ServerProcess on a
// free port (freeServerPort), configured through "tessarin.ini" and started
// until its console prompt shows, by which time its doors are open. One test
// thread uses an object.
//
//   TestServer server("type=substring\n");
//   ASSERT_TRUE(server.start()) << server.process().output();
//   TestClient client("127.0.0.2");
//   ASSERT_TRUE(client.logIn(server.port()));
#pragma once

#include <cstdint>
#include <string>

#include "support/ServerProcess.h"

class TestServer {
 public:
  // settings: more lines of the [server] section, each ending in "\n". The
  // port, and thisIP 127.0.0.1 (the server's own address), are set already.
  explicit TestServer(const std::string& settings = std::string());

  // Writes the configuration, starts the server and waits for its prompt.
  // False when no port was free or the prompt did not come in time.
  bool start();

  uint16_t port() const { return port_; }
  ServerProcess& process() { return process_; }
  // The server's working folder (for its files: "serverList.met", "log").
  const TempFolder& folder() const { return process_.folder(); }

 private:
  std::string settings_;
  uint16_t port_ = 0;
  ServerProcess process_;
};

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
#include <functional>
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
  // The same for settings that turn the console off, which shows no prompt:
  // head is the start of the file, up to the end of its [server] section (the
  // port, the address and the settings follow), and the settings must say
  // logFile=true, so that "log" says what the console would. Ready once the
  // first maintenance step has saved "serverList.met" (absent before), which
  // comes after the door has opened.
  bool startWithoutConsole(const std::string& head);

  uint16_t port() const { return port_; }
  ServerProcess& process() { return process_; }
  // The server's working folder (for its files: "serverList.met", "log").
  const TempFolder& folder() const { return process_.folder(); }

 private:
  // How a start ended.
  enum class Outcome { kReady, kCannotListen, kFailed };
  // Writes head and the settings with a free port, starts the server and
  // waits (waitForStart) for the outcome; runs it again on another port when
  // the port was taken meanwhile. True once ready.
  bool startOnFreePort(const std::string& head, const std::function<Outcome()>& waitForStart);

  std::string settings_;
  uint16_t port_ = 0;
  ServerProcess process_;
};

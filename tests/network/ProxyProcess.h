// Test helpers for the real proxies: a proxy program run as a child process
// on a free loopback port, a small echo server to connect to through it, and
// what a test does when the proxy cannot run.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>
#include <sys/types.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

// A free TCP port on 127.0.0.1 (free when asked; the caller binds it soon).
uint16_t freeLoopbackPort();

// Where a program is installed, or "" (looks in the usual system folders).
std::string findProgram(const std::string& name);

class TempFolder;

class ProxyProcess {
 public:
  ProxyProcess() = default;
  ~ProxyProcess();  // stop()
  // Ends the child (SIGTERM, then SIGKILL) and reaps it; nothing when none runs.
  void stop();
  ProxyProcess(const ProxyProcess&) = delete;
  ProxyProcess& operator=(const ProxyProcess&) = delete;

  // Starts argv with its output in logPath and waits (bounded) until
  // 127.0.0.1:port accepts connections. False when it does not come up.
  bool start(const std::vector<std::string>& argv, uint16_t port, const std::string& logPath);

 private:
  pid_t child = -1;
};

// Echoes every connection on 127.0.0.1 until destroyed.
class EchoServer {
 public:
  EchoServer();
  ~EchoServer();
  EchoServer(const EchoServer&) = delete;
  EchoServer& operator=(const EchoServer&) = delete;
  uint16_t port() const { return port_; }

 private:
  void run();
  int listener = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping{false};
  std::thread thread;
};

// Starts danted (SOCKS4 and SOCKS5 without authentication, CONNECT and BIND,
// clients from 127.0.0.0/8) in process on *port on loopback, a free port when
// *port is 0, with its configuration, pid file and log in folder
// ("danted.log"). Sets *port; false
// with the reason in *why when danted is not installed or does not start.
bool startDanteProxy(ProxyProcess& process, const TempFolder& folder, uint16_t* port, std::string* why);

// True in CI (the environment variable CI is "true" or "1"): a real proxy
// that cannot run must then fail its tests, or a CI machine without danted
// or microsocks would pass without the proxy code being tested at all.
bool realProxyRequired();

// In a test body, when the real proxy it needs cannot run (why says what went
// wrong): fails the test in CI, skips it elsewhere.
#define SKIP_OR_FAIL_WITHOUT_PROXY(why)  \
  do {                                   \
    if (realProxyRequired()) {           \
      FAIL() << (why);                   \
    } else {                             \
      GTEST_SKIP() << (why);             \
    }                                    \
  } while (0)

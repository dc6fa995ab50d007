// Test helper: a scripted proxy on a free loopback port that serves one
// connection by a script of steps (read so many bytes, send these bytes, wait
// for the test, echo), then records whatever else arrives until the client
// closes. Every wait is bounded, so a test never hangs on it.
#pragma once

#include <stdint.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FakeProxy {
 public:
  typedef std::vector<uint8_t> Bytes;

  FakeProxy();
  ~FakeProxy();
  FakeProxy(const FakeProxy&) = delete;
  FakeProxy& operator=(const FakeProxy&) = delete;

  uint16_t port() const { return port_; }

  // Script steps, run in order on the accepted connection.
  FakeProxy& expect(size_t count);  // read exactly count bytes
  FakeProxy& reply(const Bytes& bytes);
  FakeProxy& pause();  // until resume()
  FakeProxy& echo();   // send back what arrives until the client closes
  // Starts serving one connection by the script.
  void start();
  void resume();
  // Waits for the connection to end (bounded) and returns every byte read.
  Bytes received();
  // True when no client connected at all.
  bool neverConnected();

 private:
  struct Step {
    enum Kind { kExpect, kReply, kPause, kEcho } kind;
    size_t count;
    Bytes bytes;
  };
  void serve();
  bool readSome(int fd, size_t most, Bytes* into);

  int listener = -1;
  uint16_t port_ = 0;
  std::vector<Step> script;
  std::thread thread;
  std::mutex mutex;
  std::condition_variable resumed;
  bool resumeFlag = false;
  Bytes got;  // guarded by mutex until the thread ends
  bool connected = false;
};

// The bytes of a text (without terminator).
FakeProxy::Bytes bytesOf(const std::string& text);

// Test helper: the scripted proxy; see FakeProxy.h.
#include "network/FakeProxy.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace {
// Each wait (accept, read, pause) ends after 10 s, so a test never hangs on the proxy.
const int kStepLimitMs = 10000;
}

FakeProxy::Bytes bytesOf(const std::string& text) { return FakeProxy::Bytes(text.begin(), text.end()); }

FakeProxy::FakeProxy() {
  listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The zeroed sin_port asks the kernel for a free port. If binding fails, port_ stays 0.
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(listener, 4) != 0)
    return;
  socklen_t length = sizeof(address);
  // This reads back the port the kernel chose.
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
}

FakeProxy::~FakeProxy() {
  // Resuming before the join wakes a thread held in a pause step, so it need not wait out its 10
  // s.
  resume();
  if (thread.joinable()) thread.join();
  if (listener >= 0) close(listener);
}

FakeProxy& FakeProxy::expect(size_t count) {
  script.push_back({Step::kExpect, count, {}});
  return *this;
}
FakeProxy& FakeProxy::reply(const Bytes& bytes) {
  script.push_back({Step::kReply, 0, bytes});
  return *this;
}
FakeProxy& FakeProxy::pause() {
  script.push_back({Step::kPause, 0, {}});
  return *this;
}
FakeProxy& FakeProxy::echo() {
  script.push_back({Step::kEcho, 0, {}});
  return *this;
}

// serve reads script without the mutex, so the script must be complete before start.
void FakeProxy::start() { thread = std::thread([this] { serve(); }); }

void FakeProxy::resume() {
  std::lock_guard<std::mutex> guard(mutex);
  resumeFlag = true;
  resumed.notify_all();
}

FakeProxy::Bytes FakeProxy::received() {
  // Joining first means got holds every byte of the finished connection.
  if (thread.joinable()) thread.join();
  std::lock_guard<std::mutex> guard(mutex);
  return got;
}

bool FakeProxy::neverConnected() {
  if (thread.joinable()) thread.join();
  std::lock_guard<std::mutex> guard(mutex);
  return !connected;
}

bool FakeProxy::readSome(int fd, size_t most, Bytes* into) {
  pollfd one = {fd, POLLIN, 0};
  if (poll(&one, 1, kStepLimitMs) <= 0) return false;
  uint8_t buffer[4096];
  // Asking for no more than most keeps an expect step from taking the next step's bytes: expect(3)
  // with 10 bytes waiting reads only 3.
  ssize_t n = recv(fd, buffer, most < sizeof(buffer) ? most : sizeof(buffer), 0);
  if (n <= 0) return false;
  into->insert(into->end(), buffer, buffer + n);
  std::lock_guard<std::mutex> guard(mutex);
  got.insert(got.end(), buffer, buffer + n);
  return true;
}

void FakeProxy::serve() {
  pollfd waiting = {listener, POLLIN, 0};
  // With no client within 10 s, connected stays false.
  if (poll(&waiting, 1, kStepLimitMs) <= 0) return;
  int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  {
    std::lock_guard<std::mutex> guard(mutex);
    connected = true;
  }
  bool ok = true;
  for (const Step& step : script) {
    if (!ok) break;
    switch (step.kind) {
      case Step::kExpect: {
        Bytes part;
        while (ok && part.size() < step.count) ok = readSome(fd, step.count - part.size(), &part);
        break;
      }
      case Step::kReply:
        ok = send(fd, step.bytes.data(), step.bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(step.bytes.size());
        break;
      case Step::kPause: {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate also covers a resume() that came before this step, since resumeFlag stays
        // true.
        resumed.wait_for(lock, std::chrono::milliseconds(kStepLimitMs), [this] { return resumeFlag; });
        break;
      }
      case Step::kEcho: {
        Bytes part;
        for (int i = 0; i < 1000 && readSome(fd, 4096, &part); i++) {
          send(fd, part.data(), part.size(), MSG_NOSIGNAL);
          part.clear();
        }
        // Echo ends only when a read fails, so setting ok false skips the remaining steps and the
        // final drain.
        ok = false;
        break;
      }
    }
  }
  // Record whatever else comes until the client closes.
  Bytes rest;
  // Reads until the client closes, an error occurs, or 10 s pass in silence, for at most 1000
  // reads.
  for (int i = 0; i < 1000 && ok && readSome(fd, 4096, &rest); i++) {
  }
  close(fd);
}

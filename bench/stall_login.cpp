// stall_login: how long a well-behaved client waits for its login (and its
// first search) while many logins whose announced ports never answer are
// under way. Starts the real server (in a temporary folder, default settings
// but maxClients), sends the unanswered logins one after another (each as
// soon as the server's test of the one before is under way, or after --pace
// ms), and once all are sent, or after the head start, logs in good clients
// one after another and times each: connect to its ID (0x40) and first
// welcome line, then a file search to its results (0x33). "under_way" is the
// number of the server's reachability tests still waiting on the unanswered
// ports (its connects in SYN_SENT, from /proc/net/tcp).
//
//   stall_login [--stalled N] [--good N] [--head-start MS] [--pace MS]
//               [--limit SECONDS] [--server PATH]
//
// --server runs another build of the server (to compare before and after a
// change); by default the one this build made.
//
// The unanswered ports are UnansweredPort (tests/integration/HostilePeers.h):
// a listener with a backlog of 0 whose queue is full, so the server's SYNs get
// no answer and its reachability test runs to its time limit (8 s).
#include <arpa/inet.h>
#include <getopt.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "integration/HostilePeers.h"
#include "support/FreePort.h"
#include "support/SearchBytes.h"
#include "support/ServerProcess.h"
#include "support/TestClient.h"

namespace {

struct Options {
  int stalled = 200;      // logins whose ports do not answer
  int good = 5;           // well-behaved clients timed one after another
  int headStartMs = 10000;  // the good clients start at the latest this long after the stalled ones
  int paceMs = 200;        // longest wait for one stalled login's test to be under way
  int limitS = 600;       // longest wait for one reply
  std::string server = ServerProcess::defaultBinary();
};

long long nowMs() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

void pauseMs(int ms) {
  struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&pause, nullptr);
}

Options parse(int argc, char** argv) {
  Options options;
  static const option kLong[] = {{"stalled", required_argument, nullptr, 's'},
                                 {"good", required_argument, nullptr, 'g'},
                                 {"head-start", required_argument, nullptr, 'h'},
                                 {"pace", required_argument, nullptr, 'p'},
                                 {"limit", required_argument, nullptr, 'l'},
                                 {"server", required_argument, nullptr, 'b'},
                                 {nullptr, 0, nullptr, 0}};
  int c;
  while ((c = getopt_long(argc, argv, "", kLong, nullptr)) != -1) {
    switch (c) {
      case 's': options.stalled = std::max(0, atoi(optarg)); break;
      case 'g': options.good = std::max(1, atoi(optarg)); break;
      case 'h': options.headStartMs = std::max(0, atoi(optarg)); break;
      case 'p': options.paceMs = std::max(0, atoi(optarg)); break;
      case 'l': options.limitS = std::max(1, atoi(optarg)); break;
      case 'b': options.server = optarg; break;
      default:
        fprintf(stderr, "usage: stall_login [--stalled N] [--good N] [--head-start MS] [--pace MS] [--limit SECONDS]\n"
                "                   [--server PATH]\n");
        exit(2);
    }
  }
  return options;
}

sockaddr_in loopback(const std::string& dotted, uint16_t port) {
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  inet_pton(AF_INET, dotted.c_str(), &address.sin_addr);
  return address;
}

// Logins whose announced ports never answer, each from its own address,
// driven by one thread. One after another: connect, send the login, and wait
// (at most paceMs) until the server's reachability test of it is under way,
// so that the server's listen backlog (5) never overflows and every login
// reaches the server at once. Then the thread waits for the server to end
// the connections.
class StalledLogins {
 public:
  StalledLogins(uint16_t serverPort, int count, int paceMs, int limitMs)
      : server_(loopback("127.0.0.1", serverPort)), paceMs_(paceMs), limitMs_(limitMs) {
    for (int i = 0; i < count; ++i) {
      Login login;
      login.address = hostileAddress(3, i);
      login.port.reset(new UnansweredPort(login.address));
      TestRecord record;
      record.hash = fileHash(static_cast<uint32_t>(i), 0xC3);
      record.port = login.port->port();
      record.addString(tagname::kName, "stalled " + std::to_string(i));
      record.addInt(tagname::kVersion, TestClient::kGoodVersion);
      login.bytes = TestClient::frame(msg::kLogin, record.bytes());
      ports_.push_back(login.port.get());
      logins_.push_back(std::move(login));
    }
    started_ = nowMs();
    thread_ = std::thread([this] { run(); });
  }
  ~StalledLogins() {
    finish();
    for (Login& login : logins_) close(login.fd);
  }

  int sent() const { return sent_; }
  long long started() const { return started_; }
  // The server's reachability tests of these logins under way now.
  int underWay() const { return UnansweredPort::connectsUnderWay(ports_); }
  // Waits until the server has ended every stalled login (or the limit).
  void finish() {
    if (thread_.joinable()) thread_.join();
  }
  void report(long long goodStart) {
    finish();
    int closed = 0, replied = 0;
    long long first = -1, last = -1;
    for (const Login& login : logins_) {
      if (login.closedAt < 0) continue;
      closed++;
      if (login.replied) replied++;
      if (first < 0 || login.closedAt < first) first = login.closedAt;
      last = std::max(last, login.closedAt);
    }
    printf("stalled logins: %d sent (the last %lld ms after the start), %d closed by the server (%d after a reply)\n",
           sent_.load(), allSentAt_ < 0 ? -1 : allSentAt_.load() - started_, closed, replied);
    if (closed > 0) {
      printf("closed from %lld ms to %lld ms after the start; the good clients started at %lld ms\n",
             first - started_, last - started_, goodStart - started_);
    }
  }

 private:
  struct Login {
    std::string address;
    std::unique_ptr<UnansweredPort> port;
    std::string bytes;
    int fd = -1;
    bool replied = false;
    long long closedAt = -1;
  };

  // Connects from the login's address and sends its login; false when the
  // connection did not come up within the limit.
  bool sendLogin(Login& login) {
    login.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in own = loopback(login.address, 0);
    if (login.fd < 0 || bind(login.fd, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0) return false;
    connect(login.fd, reinterpret_cast<const sockaddr*>(&server_), sizeof server_);
    pollfd up = {login.fd, POLLOUT, 0};
    if (poll(&up, 1, limitMs_) != 1 || (up.revents & (POLLERR | POLLHUP))) return false;
    // A few dozen bytes into an empty send buffer: one write.
    return send(login.fd, login.bytes.data(), login.bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(login.bytes.size());
  }

  void run() {
    for (Login& login : logins_) {
      if (!sendLogin(login)) {
        fprintf(stderr, "stalled login from %s could not be sent\n", login.address.c_str());
        login.closedAt = nowMs();
        continue;
      }
      sent_++;
      long long paced = nowMs() + paceMs_;
      while (login.port->connectsUnderWay() == 0 && nowMs() < paced) pauseMs(1);
      takeEnds(0);
    }
    allSentAt_ = nowMs();
    long long deadline = started_ + limitMs_;
    while (takeEnds(100) > 0 && nowMs() < deadline) {
    }
  }

  // Waits up to ms for the server to end sent logins (a refusal: no reply
  // before the end); notes when each ended. Returns how many are still open.
  int takeEnds(int ms) {
    std::vector<pollfd> ready(logins_.size());
    int open = 0;
    for (size_t i = 0; i < logins_.size(); ++i) {
      const Login& login = logins_[i];
      bool watched = login.fd >= 0 && login.closedAt < 0;
      ready[i] = {watched ? login.fd : -1, POLLIN, 0};
      open += watched;
    }
    if (open == 0 || poll(ready.data(), ready.size(), ms) <= 0) return open;
    for (size_t i = 0; i < logins_.size(); ++i) {
      Login& login = logins_[i];
      if (ready[i].revents == 0) continue;
      char buffer[4096];
      ssize_t got = recv(login.fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got > 0) {
        login.replied = true;
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        login.closedAt = nowMs();
        open--;
      }
    }
    return open;
  }

  sockaddr_in server_;
  int paceMs_;
  int limitMs_;
  std::vector<Login> logins_;
  std::vector<const UnansweredPort*> ports_;
  std::atomic<int> sent_{0};
  std::atomic<long long> allSentAt_{-1};
  long long started_ = 0;
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  Options options = parse(argc, argv);
  int limitMs = options.limitS * 1000;
  // Default settings but room for every stalled login and the good clients.
  ServerProcess server(options.server);
  uint16_t port = freeServerPort();
  server.folder().write("tessarin.ini", "[server]\nport=" + std::to_string(port) + "\nthisIP=127.0.0.1\nmaxClients=" +
                                            std::to_string(options.stalled + options.good + 10) + "\n");
  server.start();
  if (port == 0 || !server.waitForLine("Enter commands at any time (type '?' for help)")) {
    fprintf(stderr, "the server did not start:\n%s\n", server.output().c_str());
    return 1;
  }
  // Files for the good clients' searches, offered by a client of their own.
  TestClient publisher("127.0.0.2");
  std::vector<TestRecord> files;
  for (uint32_t i = 0; i < 50; ++i) files.push_back(fileRecord(fileHash(i), "stall probe file " + std::to_string(i)));
  if (!publisher.logIn(port) || !publisher.offer(files)) {
    fprintf(stderr, "the publisher could not log in:\n%s\n", server.output().c_str());
    return 1;
  }

  StalledLogins stalled(port, options.stalled, options.paceMs, limitMs);
  while (stalled.sent() < options.stalled && nowMs() - stalled.started() < options.headStartMs) pauseMs(5);
  long long goodStart = nowMs();
  printf("good clients start %lld ms after the stalled logins: %d of %d sent, %d tests under way\n",
         goodStart - stalled.started(), stalled.sent(), options.stalled, stalled.underWay());

  printf("%-6s %12s %12s %12s\n", "client", "login_ms", "search_ms", "under_way");
  int failures = 0;
  for (int g = 0; g < options.good; ++g) {
    TestClient good("127.0.0." + std::to_string(3 + g));
    long long start = nowMs();
    Message id;
    bool in = good.connect(port) && good.login() && good.waitFor(msg::kYourId, &id, limitMs) &&
              good.waitFor(msg::kServerMessage, nullptr, limitMs);
    long long loggedIn = nowMs();
    if (!in) printf("client %d: no login after %lld ms%s\n", g + 1, loggedIn - start, good.ended() ? " (closed)" : "");
    Message results;
    bool found = in && good.search(expr::term("probe")) && good.waitFor(msg::kSearchResults, &results, limitMs);
    long long answered = nowMs();
    if (!in || !found) failures++;
    printf("%-6d %12s %12s %12d\n", g + 1, in ? std::to_string(loggedIn - start).c_str() : "none",
           found ? std::to_string(answered - loggedIn).c_str() : "none", stalled.underWay());
    fflush(stdout);
  }
  stalled.report(goodStart);

  server.sendLine("q");
  server.sendLine("y");
  int status = 0;
  server.waitForExit(&status);
  return failures;
}

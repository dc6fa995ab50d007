// serve_rate: how many requests per second the server answers when many
// clients each keep one request in flight, next to what a bare loop does on
// the same machine in the same run. The same driver (one thread, one epoll
// loop, each connection sending its next request as soon as the reply to the
// last one has come) runs against:
// - a bare echo loop: one thread, one epoll instance, level-triggered, that
//   writes back whatever it reads; each request is the same 0x19 frame,
//   echoed whole;
// - the real server (default settings but verbose off): every client logged
//   in, one of them has offered --files files, and each request is a source
//   request (0x19) for one of them, answered with 0x42.
// The rounds alternate (bare, server, bare, server...) so that a change of
// the machine's load falls on both; the last line gives the ratio of the
// totals. How evenly the server serves its clients is printed beside it: the
// fewest round trips any one client completed in a round, against the mean
// of all clients (1.00: perfectly even), and the 99th percentile of the time
// a request waited for its reply.
//
//   serve_rate [--clients N] [--seconds S] [--rounds R] [--files N] [--server PATH]
//
// SERVE_RATE_INI, when set, is added to the server's "tessarin.ini" (for
// example "threads=2"). --server takes an absolute path.
#include <arpa/inet.h>
#include <getopt.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "support/ServerProcess.h"
#include "support/TestClient.h"
#include "support/WireBytes.h"

namespace {

struct Options {
  int clients = 64;
  int seconds = 5;
  int rounds = 2;
  int files = 1000;
  std::string server = ServerProcess::defaultBinary();
};

Options parse(int argc, char** argv) {
  Options options;
  static const option kLong[] = {{"clients", required_argument, nullptr, 'c'},
                                 {"seconds", required_argument, nullptr, 's'},
                                 {"rounds", required_argument, nullptr, 'r'},
                                 {"files", required_argument, nullptr, 'f'},
                                 {"server", required_argument, nullptr, 'b'},
                                 {nullptr, 0, nullptr, 0}};
  int c;
  while ((c = getopt_long(argc, argv, "", kLong, nullptr)) != -1) {
    switch (c) {
      case 'c': options.clients = std::max(1, std::min(1000, atoi(optarg))); break;
      case 's': options.seconds = std::max(1, atoi(optarg)); break;
      case 'r': options.rounds = std::max(1, atoi(optarg)); break;
      case 'f': options.files = std::max(1, atoi(optarg)); break;
      case 'b': options.server = optarg; break;
      default:
        fprintf(stderr, "usage: serve_rate [--clients N] [--seconds S] [--rounds R] [--files N] [--server PATH]\n");
        exit(2);
    }
  }
  return options;
}

sockaddr_in loopback(const char* dotted, uint16_t port) {
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  inet_pton(AF_INET, dotted, &address.sin_addr);
  return address;
}

// The bare loop: accepts connections on a loopback port and writes back
// whatever each sends, on one thread, until stopped.
class EchoLoop {
 public:
  EchoLoop() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback("127.0.0.1", 0);
    socklen_t size = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(listener_, 1024) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      perror("echo loop");
      exit(1);
    }
    port_ = ntohs(address.sin_port);
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    add(listener_);
    thread_ = std::thread([this] { run(); });
  }
  ~EchoLoop() {
    stop_ = true;
    thread_.join();
    for (int fd : accepted_) close(fd);
    close(listener_);
    close(epoll_);
  }
  uint16_t port() const { return port_; }

 private:
  void add(int fd) {
    epoll_event event = {};
    event.events = EPOLLIN;
    event.data.fd = fd;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
  }
  void run() {
    epoll_event events[256];
    char buffer[65536];
    while (!stop_) {
      int n = epoll_wait(epoll_, events, 256, 100);
      for (int i = 0; i < n; ++i) {
        int fd = events[i].data.fd;
        if (fd == listener_) {
          int accepted = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
          if (accepted < 0) continue;
          int on = 1;
          setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
          accepted_.push_back(accepted);
          add(accepted);
          continue;
        }
        ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) {
          if (got == 0 || (errno != EAGAIN && errno != EINTR)) epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
          continue;
        }
        // A few dozen bytes into a send buffer that the peer drains: one write.
        if (send(fd, buffer, size_t(got), MSG_NOSIGNAL) != got) epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
      }
    }
  }

  int listener_ = -1;
  int epoll_ = -1;
  uint16_t port_ = 0;
  std::vector<int> accepted_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The closed loop over connected sockets: each sends a request as soon as the
// reply to its last one (a whole frame of replyType) has come; other frames
// (welcome lines, status broadcasts) are passed over.
class Driver {
 public:
  using Request = std::string (*)(std::mt19937_64& random, int files);
  // How the round trips fell on the clients.
  struct Spread {
    double fewestOfMean = 0;  // the fewest of one client over the mean
    long long p99Us = 0;      // the 99th percentile of the round trip
  };

  // Round trips completed within seconds; -1 when a connection failed.
  static long long run(const std::vector<int>& fds, uint8_t replyType, Request request, int files, int seconds,
                       Spread* spread = nullptr) {
    int epoll = epoll_create1(EPOLL_CLOEXEC);
    std::vector<std::string> inbound(fds.size());
    std::vector<long long> perClient(fds.size(), 0);
    std::vector<long long> sentAt(fds.size(), 0);
    std::vector<uint32_t> waits;  // microseconds, one per round trip
    waits.reserve(4u << 20);
    std::mt19937_64 random(7);
    for (size_t i = 0; i < fds.size(); ++i) {
      epoll_event event = {};
      event.events = EPOLLIN;
      event.data.u64 = i;
      epoll_ctl(epoll, EPOLL_CTL_ADD, fds[i], &event);
    }
    long long inFlight = 0;
    auto issue = [&](size_t i) {
      std::string bytes = request(random, files);
      sentAt[i] = monotonicUs();
      inFlight++;
      return send(fds[i], bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    };
    long long done = 0;
    bool failed = false;
    for (size_t i = 0; i < fds.size(); ++i) failed |= !issue(i);
    long long end = monotonicUs() + seconds * 1000000LL;
    // After the round, the replies still on their way are read (for at most
    // 5 s more), so that the next round starts with none in flight.
    long long drainEnd = end + 5000000LL;
    epoll_event events[1024];
    char buffer[65536];
    for (;;) {
      long long now = monotonicUs();
      bool timing = now < end;
      if (failed || (!timing && (inFlight == 0 || now >= drainEnd))) break;
      int n = epoll_wait(epoll, events, 1024, 100);
      for (int e = 0; e < n && !failed; ++e) {
        size_t i = events[e].data.u64;
        ssize_t got = recv(fds[i], buffer, sizeof buffer, MSG_DONTWAIT);
        if (got <= 0) {
          if (got == 0 || (errno != EAGAIN && errno != EINTR)) failed = true;
          continue;
        }
        std::string& in = inbound[i];
        in.append(buffer, size_t(got));
        while (in.size() >= 6) {
          uint32_t length;
          memcpy(&length, in.data() + 1, 4);  // little-endian, as the machine
          if (in.size() < 5 + size_t(length)) break;
          uint8_t type = uint8_t(in[5]);
          in.erase(0, 5 + size_t(length));
          if (type != replyType) continue;
          inFlight--;
          if (!timing) continue;
          done++;
          perClient[i]++;
          if (waits.size() < waits.capacity()) waits.push_back(uint32_t(monotonicUs() - sentAt[i]));
          failed |= !issue(i);
        }
      }
    }
    close(epoll);
    if (spread != nullptr && done > 0) {
      long long fewest = *std::min_element(perClient.begin(), perClient.end());
      spread->fewestOfMean = double(fewest) * double(fds.size()) / double(done);
      size_t at = waits.size() * 99 / 100;
      std::nth_element(waits.begin(), waits.begin() + long(at), waits.end());
      spread->p99Us = waits.empty() ? 0 : waits[at];
    }
    return failed ? -1 : done;
  }
};

std::string sourceRequest(std::mt19937_64& random, int files) {
  return TestClient::frame(msg::kSourceRequest, fileHash(uint32_t(random() % uint64_t(files))));
}

double perSecond(long long count, int seconds) { return count < 0 ? 0 : double(count) / seconds; }

}  // namespace

int main(int argc, char** argv) {
  Options options = parse(argc, argv);

  // The real server, its clients logged in and the files offered.
  ServerProcess server(options.server);
  uint16_t port = 0;
  const char* extra = getenv("SERVE_RATE_INI");
  if (!startBenchServer(server,
                        "verbose=false\nmaxClients=" + std::to_string(options.clients + 10) + "\n" +
                            (extra ? std::string(extra) + "\n" : std::string()),
                        &port))
    return 1;
  std::vector<std::unique_ptr<TestClient>> clients;
  std::vector<int> serverFds;
  for (int i = 0; i < options.clients; ++i) {
    std::string address = "127.0.2." + std::to_string(1 + i % 250);
    if (i >= 250) address = "127.0.3." + std::to_string(1 + i - 250);
    clients.emplace_back(new TestClient(address));
    TestClient& client = *clients.back();
    if (!client.logIn(port)) {
      fprintf(stderr, "client %s could not log in:\n%s\n", address.c_str(), server.output().c_str());
      return 1;
    }
    if (i == 0) {
      std::vector<TestRecord> files;
      for (int f = 0; f < options.files; ++f)
        files.push_back(fileRecord(fileHash(uint32_t(f)), "rate probe file " + std::to_string(f)));
      if (!client.offer(files)) return 1;
    }
    // The server list and identity come after every earlier reply: from
    // then on the stream holds only what the driver asks for (and broadcasts).
    if (!client.serverList() || !client.waitFor(msg::kServerIdentity)) {
      fprintf(stderr, "client %s got no server list\n", address.c_str());
      return 1;
    }
    serverFds.push_back(client.descriptor());
  }

  EchoLoop echo;
  std::vector<int> echoFds;
  for (int i = 0; i < options.clients; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback("127.0.0.1", echo.port());
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      perror("connect to the echo loop");
      return 1;
    }
    echoFds.push_back(fd);
  }

  printf("serve_rate: %d clients, each with one request in flight, %d s per round, %d rounds\n", options.clients,
         options.seconds, options.rounds);
  printf("%-6s %16s %16s %8s %14s %12s\n", "round", "bare echo /s", "server 0x19 /s", "ratio", "fewest/mean",
         "p99 us");
  long long bareTotal = 0, serverTotal = 0;
  for (int round = 1; round <= options.rounds; ++round) {
    long long bare = Driver::run(echoFds, msg::kSourceRequest, sourceRequest, options.files, options.seconds);
    Driver::Spread spread;
    long long served =
        Driver::run(serverFds, msg::kFoundSources, sourceRequest, options.files, options.seconds, &spread);
    if (bare < 0 || served < 0) {
      fprintf(stderr, "a connection failed (bare %lld, server %lld)\n%s\n", bare, served, server.output().c_str());
      return 1;
    }
    bareTotal += bare;
    serverTotal += served;
    printf("%-6d %16.0f %16.0f %7.1f%% %14.2f %12lld\n", round, perSecond(bare, options.seconds),
           perSecond(served, options.seconds), 100.0 * double(served) / double(std::max(1LL, bare)),
           spread.fewestOfMean, spread.p99Us);
    fflush(stdout);
  }
  printf("%-6s %16.0f %16.0f %7.1f%%\n", "all", perSecond(bareTotal, options.seconds * options.rounds),
         perSecond(serverTotal, options.seconds * options.rounds),
         100.0 * double(serverTotal) / double(std::max(1LL, bareTotal)));
  for (int fd : echoFds) close(fd);
  clients.clear();
  quitBenchServer(server);
  return 0;
}

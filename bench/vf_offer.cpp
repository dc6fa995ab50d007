// vf_offer: how long an offer waits while the console command vf lists every
// file of a large index through the control socket. Starts the real server
// (temporary folder, default settings but maxClients and the control socket),
// fills the index (--files, from --clients clients, offers of 2,000 files),
// then times a probe client's offers of one new file: the offer and a server
// list request (answered once the offer has been filed) sent in one write,
// timed to the answer's end (0x41). Three phases of --seconds each:
//   idle:        no listing (the baseline of the same run)
//   vf, reading: a control client lists the files again and again, reading as
//                fast as it can (the listing holds the index's lock a page at a time)
//   vf, unread:  a control client asks for vf and then reads nothing (the listing
//                waits for it, holding no lock)
// and prints one table: offers timed, p50, p99 and max in ms, and p99 and max
// as ratios to the idle phase's p99; for the reading phase also the listings
// done and their files per second.
//
//   vf_offer [--files N] [--clients N] [--seconds S] [--server PATH]
#include <getopt.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "support/ControlLink.h"
#include "support/ServerProcess.h"
#include "support/TestClient.h"
#include "support/WireBytes.h"

namespace {

// The files' hashes differ from any other bench's.
const uint8_t kSalt = 0xbe;

struct Options {
  int files = 1000000;
  int clients = 100;
  int seconds = 10;
  std::string server = ServerProcess::defaultBinary();
};

Options parse(int argc, char** argv) {
  Options options;
  static const option kLong[] = {{"files", required_argument, nullptr, 'f'},
                                 {"clients", required_argument, nullptr, 'c'},
                                 {"seconds", required_argument, nullptr, 's'},
                                 {"server", required_argument, nullptr, 'b'},
                                 {nullptr, 0, nullptr, 0}};
  int c;
  while ((c = getopt_long(argc, argv, "", kLong, nullptr)) != -1) {
    switch (c) {
      case 'f': options.files = std::max(1, atoi(optarg)); break;
      case 'c': options.clients = std::max(1, std::min(250, atoi(optarg))); break;
      case 's': options.seconds = std::max(1, std::min(25, atoi(optarg))); break;
      case 'b': options.server = optarg; break;
      default:
        fprintf(stderr, "usage: vf_offer [--files N] [--clients N (at most 250)] [--seconds S (at most 25)] "
                        "[--server PATH]\n");
        exit(2);
    }
  }
  return options;
}

// Sends a server list request and waits for its end (0x41): every message the
// client sent before has been handled.
bool settled(TestClient& client) {
  return client.serverList() && client.waitFor(msg::kServerList) && client.waitFor(msg::kServerIdentity);
}

struct Phase {
  std::string name;
  std::vector<double> ms;  // one offer each
  int listings = 0;
  double filesPerSecond = 0;
};

double percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t at = static_cast<size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
  return values[at];
}

// Offers one new file at a time for seconds, each with its settling request, timed.
bool probe(TestClient& prober, uint32_t* next, int seconds, Phase* phase) {
  const long long end = monotonicUs() + seconds * 1000000LL;
  while (monotonicUs() < end) {
    long long start = monotonicUs();
    // One write for both: two would wait on each other (Nagle and delayed
    // acknowledgements: 40 ms each round).
    TestRecord file = fileRecord(fileHash((*next)++, kSalt), "probe file");
    std::string both =
        TestClient::frame(msg::kOffer, recordList({file})) + TestClient::frame(msg::kServerListRequest, "");
    if (!prober.sendBytes(both) || !prober.waitFor(msg::kServerList) || !prober.waitFor(msg::kServerIdentity))
      return false;
    phase->ms.push_back(static_cast<double>(monotonicUs() - start) / 1000.0);
    // About 50 offers a second: a client's pace, not a flood.
    long long pause = start + 20000 - monotonicUs();
    Message ignored;
    if (pause > 0) prober.next(&ignored, static_cast<int>(pause / 1000));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parse(argc, argv);
  ServerProcess server(options.server);
  uint16_t port = 0;
  const int filesEach = (options.files + options.clients - 1) / options.clients;
  std::string settings = "controlSocket=control\nmaxClients=" + std::to_string(options.clients + 20) +
                         "\nmaxFilesPerClient=" + std::to_string(std::max(10000, filesEach)) + "\n";
  if (!startBenchServer(server, settings, &port)) return 1;
  const std::string socket = server.folder().file("control");

  // The index: every client offers its share in offers of 2,000 files.
  long long fillStart = monotonicUs();
  std::vector<std::unique_ptr<TestClient>> owners;
  uint32_t next = 0;
  for (int c = 0; c < options.clients && static_cast<int>(next) < options.files; ++c) {
    owners.emplace_back(new TestClient("127.0." + std::to_string(2 + c / 200) + "." + std::to_string(2 + c % 200)));
    TestClient& owner = *owners.back();
    if (!owner.logIn(port)) {
      fprintf(stderr, "vf_offer: client %d could not log in\n", c);
      return 1;
    }
    for (int sent = 0; sent < filesEach && static_cast<int>(next) < options.files;) {
      std::vector<TestRecord> batch;
      for (int i = 0; i < 2000 && sent < filesEach && static_cast<int>(next) < options.files; ++i, ++sent, ++next)
        batch.push_back(fileRecord(fileHash(next, kSalt), "bench file " + std::to_string(next) + ".dat", 1000 + next));
      if (!owner.offer(batch)) return 1;
    }
    if (!settled(owner)) return 1;
  }
  double fillSeconds = static_cast<double>(monotonicUs() - fillStart) / 1e6;

  TestClient prober("127.0.3.2");
  if (!prober.logIn(port)) return 1;
  next = 0x40000000u;
  std::vector<Phase> phases(3);
  phases[0].name = "idle (baseline)";
  phases[1].name = "vf, read at once";
  phases[2].name = "vf, left unread";

  bool ok = probe(prober, &next, options.seconds, &phases[0]);

  // Listings read as fast as they come, again and again, while the probe offers.
  std::atomic<bool> stop{false};
  std::atomic<long long> listed{0};
  std::atomic<int> listings{0};
  long long readingStart = monotonicUs();
  std::thread reader([&] {
    ControlLink link;
    if (!link.connect(socket)) return;
    while (!stop) {
      std::vector<std::string> answer;
      if (!link.ask("vf", &answer, nullptr, 600000)) return;
      listed += static_cast<long long>(answer.size()) - 1;
      listings++;
    }
  });
  ok = ok && probe(prober, &next, options.seconds, &phases[1]);
  stop = true;
  reader.join();
  double readingSeconds = static_cast<double>(monotonicUs() - readingStart) / 1e6;
  phases[1].listings = listings;
  phases[1].filesPerSecond = static_cast<double>(listed) / readingSeconds;

  // A listing that waits for its reader.
  ControlLink unread;
  std::string first;
  ok = ok && unread.connect(socket) && unread.sendRaw("vf\n") && unread.readLine(&first);
  ok = ok && probe(prober, &next, options.seconds, &phases[2]);
  unread.close();

  std::vector<std::string> count;
  ControlLink last;
  ok = ok && last.connect(socket) && last.ask("g", &count);
  printf("vf_offer: %d files from %zu clients (filled in %.1f s, %.0f files/s), %d s a phase; %s\n", options.files,
         owners.size(), fillSeconds, options.files / fillSeconds, options.seconds,
         count.empty() ? "" : count[0].c_str());
  printf("| phase | offers | p50 ms | p99 ms | max ms | p99 / idle p99 | max / idle p99 | listings | files listed/s |\n");
  printf("|:--|--:|--:|--:|--:|--:|--:|--:|--:|\n");
  double base = percentile(phases[0].ms, 0.99);
  for (const Phase& phase : phases) {
    double p99 = percentile(phase.ms, 0.99);
    double max = phase.ms.empty() ? 0 : *std::max_element(phase.ms.begin(), phase.ms.end());
    printf("| %s | %zu | %.2f | %.2f | %.2f | %.2f | %.2f | %s | %s |\n", phase.name.c_str(), phase.ms.size(),
           percentile(phase.ms, 0.5), p99, max, base > 0 ? p99 / base : 0, base > 0 ? max / base : 0,
           phase.listings ? std::to_string(phase.listings).c_str() : "",
           phase.filesPerSecond > 0 ? std::to_string(static_cast<long long>(phase.filesPerSecond)).c_str() : "");
  }
  quitBenchServer(server);
  if (!ok) fprintf(stderr, "vf_offer: a phase failed (a reply did not come in time)\n");
  return ok ? 0 : 1;
}

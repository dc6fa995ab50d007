// teardown_ping: how long the UDP door takes to answer a ping while a client's
// departure waits for the file index. A client (the leaver) offers files;
// another offers one message of the largest size a message may have (8 MiB of
// short file records), and once the server files it (a source request from a
// third client waits for the index) the leaver disconnects, so that its files
// must leave the index while the filing holds it. From then pings go at a
// steady pace (one every 2 ms, answered or not) until an answer counts the
// offered files and no longer the leaver's; each is timed from when it was
// due, and p50, p99 and max are reported next to 1,000 back-to-back pings of
// the quiet server before.
//
//   teardown_ping [--leaver-files N] [--server PATH]
#include <getopt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "servernet/UdpPeer.h"
#include "BenchSupport.h"
#include "support/ServerProcess.h"
#include "support/TestClient.h"
#include "support/WireBytes.h"

namespace {

const uint8_t kPing = 0x96;
const uint8_t kPong = 0x97;
const uint32_t kLargestPayload = 8u * 1024 * 1024;
const int kLimitMs = 600000;
const long long kPaceUs = 2000;

struct Options {
  int leaverFiles = 20000;
  std::string server = ServerProcess::defaultBinary();
};

Options parse(int argc, char** argv) {
  Options options;
  static const option kLong[] = {{"leaver-files", required_argument, nullptr, 'l'},
                                 {"server", required_argument, nullptr, 'b'},
                                 {nullptr, 0, nullptr, 0}};
  int c;
  while ((c = getopt_long(argc, argv, "", kLong, nullptr)) != -1) {
    switch (c) {
      case 'l': options.leaverFiles = std::max(1, atoi(optarg)); break;
      case 'b': options.server = optarg; break;
      default:
        fprintf(stderr, "usage: teardown_ping [--leaver-files N] [--server PATH]\n");
        exit(2);
    }
  }
  return options;
}

struct Pong {
  long long us = -1;  // round trip; -1: no answer within 30 s
  uint32_t users = 0;
  uint32_t files = 0;
};

Pong ping(UdpPeer& peer, uint16_t udpPort, uint32_t challenge) {
  Pong pong;
  long long sent = monotonicUs();
  peer.sendTo(udpPort, datagram(kPing, WireWriter().u32(challenge).bytes()));
  std::string answer;
  for (int round = 0; round < 100 && peer.receive(&answer, 30000); ++round) {
    WireReader in(answer);
    if (in.u8() != 0xE3 || in.u8() != kPong || in.u32() != challenge) continue;  // a late one
    pong.users = in.u32();
    pong.files = in.u32();
    pong.us = monotonicUs() - sent;
    break;
  }
  return pong;
}

void report(const char* what, std::vector<long long> us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  auto at = [&](double q) { return us[std::min(us.size() - 1, size_t(q * double(us.size())))] / 1000.0; };
  printf("%-34s %7zu %10.2f %10.2f %10.2f\n", what, us.size(), at(0.5), at(0.99), us.back() / 1000.0);
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parse(argc, argv);
  ServerProcess server(options.server);
  uint16_t port = 0;
  // Thousands of pings from one address, which the UDP door's byte budgets
  // would answer only in part, and an offer beyond the files one client
  // may have by default.
  const char* settings =
      "verbose=false\nudpAddressBurst=1000000000\nudpAddressRate=1000000000\nudpGlobalRate=1000000000\n"
      "maxFilesPerClient=1000000\n";
  if (!startBenchServer(server, settings, &port)) return 1;
  uint16_t udpPort = uint16_t(port + 4);
  TestClient leaver("127.0.0.3");
  std::vector<TestRecord> leaverFiles;
  for (int i = 0; i < options.leaverFiles; ++i)
    leaverFiles.push_back(fileRecord(fileHash(uint32_t(i), 2), "leaver file " + std::to_string(i)));
  TestClient publisher("127.0.0.2");
  TestClient prober("127.0.0.4");
  if (!leaver.logIn(port) || !leaver.offer(leaverFiles) || !leaver.serverList() ||
      !leaver.waitFor(msg::kServerIdentity, nullptr, kLimitMs) || !publisher.logIn(port) ||
      !prober.logIn(port)) {
    fprintf(stderr, "the clients could not log in and offer:\n%s\n", server.output().c_str());
    return 1;
  }

  UdpPeer peer("127.0.0.5");
  uint32_t challenge = 1;
  std::vector<long long> quiet;
  for (int i = 0; i < 1000; ++i) quiet.push_back(ping(peer, udpPort, challenge++).us);

  // Short records: as many as the message holds, each with a word of its own.
  std::vector<TestRecord> offer;
  size_t size = 1 + 4;
  for (uint32_t i = 0;; ++i) {
    TestRecord file = fileRecord(fileHash(i, 1), "w" + std::to_string(i));
    size_t added = file.bytes().size();
    if (size + added > kLargestPayload) break;
    size += added;
    offer.push_back(file);
  }
  long long start = monotonicUs();
  if (!publisher.offer(offer)) return 1;
  // The filing has begun once a source request waits for the index (or, on
  // a fast machine, once the offer has been filed already): then the leaver goes.
  for (int round = 0; round < 10000; ++round) {
    if (!prober.sources(fileHash(0, 2)) || !prober.waitFor(msg::kFoundSources, nullptr, 200)) break;
    if (ping(peer, udpPort, challenge++).files > uint32_t(options.leaverFiles)) break;
  }
  leaver.disconnect();
  long long departed = monotonicUs();

  // Pings at a steady pace (one every kPaceUs, whether or not the last was
  // answered), each timed from when it was due, until an answer counts the
  // offered files and no longer the leaver's.
  std::vector<long long> dueAt;
  std::vector<long long> busy;
  uint32_t first = challenge;
  bool settled = false;
  long long end = departed + kLimitMs * 1000LL;
  long long settledAt = 0;
  while (monotonicUs() < end && (!settled || (monotonicUs() - settledAt < 30000000LL && busy.size() < dueAt.size()))) {
    long long now = monotonicUs();
    if (!settled && (dueAt.empty() || now >= dueAt.back() + kPaceUs)) {
      dueAt.push_back(dueAt.empty() ? now : dueAt.back() + kPaceUs);
      peer.sendTo(udpPort, datagram(kPing, WireWriter().u32(challenge++).bytes()));
    }
    std::string answer;
    if (!peer.receive(&answer, 1)) continue;
    WireReader in(answer);
    if (in.u8() != 0xE3 || in.u8() != kPong) continue;
    uint32_t number = in.u32();
    if (number < first || number - first >= dueAt.size()) continue;  // one of the probe's
    busy.push_back(monotonicUs() - dueAt[number - first]);
    uint32_t users = in.u32();
    uint32_t files = in.u32();
    if (!settled && users == 2 && files == offer.size()) {
      settled = true;
      settledAt = monotonicUs();
    }
  }
  printf("teardown_ping: %zu records offered at once (%zu bytes); the leaver had %d files\n", offer.size(), size,
         options.leaverFiles);
  printf("the leaver left %.2f s after the offer was sent; offer filed and leaver gone %.2f s after that\n",
         (departed - start) / 1e6, (settledAt - departed) / 1e6);
  printf("%zu pings sent, one every %lld ms; %zu answered\n", dueAt.size(), kPaceUs / 1000, busy.size());
  printf("%-34s %7s %10s %10s %10s\n", "pings (round trip, ms)", "count", "p50", "p99", "max");
  report("quiet server", std::vector<long long>(quiet.begin(), quiet.end()));
  report("while filing and tearing down", busy);
  quitBenchServer(server);
  return 0;
}

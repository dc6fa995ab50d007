// teardown_ping: how long the UDP door takes to answer a ping while a client's
// departure waits for the file index. A client offers files and stays; another
// offers one message of the largest size a message may have (8 MiB of file
// records), and while the server files it the first client disconnects, so
// that its files must leave the index once the filing lets go of it. Pings go
// back to back from the start of the filing until the server counts the
// offered files and no longer the leaver's; their round trips are reported
// (p50, p99, max), next to the same number of pings of a quiet server measured
// before.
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
  if (!startBenchServer(server, "verbose=false\n", &port)) return 1;
  uint16_t udpPort = uint16_t(port + 4);
  TestClient leaver("127.0.0.3");
  std::vector<TestRecord> leaverFiles;
  for (int i = 0; i < options.leaverFiles; ++i)
    leaverFiles.push_back(fileRecord(fileHash(uint32_t(i), 2), "leaver file " + std::to_string(i)));
  TestClient publisher("127.0.0.2");
  if (!leaver.logIn(port) || !leaver.offer(leaverFiles) || !leaver.serverList() ||
      !leaver.waitFor(msg::kServerIdentity, nullptr, kLimitMs) || !publisher.logIn(port)) {
    fprintf(stderr, "the clients could not log in and offer:\n%s\n", server.output().c_str());
    return 1;
  }

  UdpPeer peer("127.0.0.5");
  uint32_t challenge = 1;
  std::vector<long long> quiet;
  for (int i = 0; i < 1000; ++i) quiet.push_back(ping(peer, udpPort, challenge++).us);

  std::vector<TestRecord> offer;
  size_t size = 1 + 4;
  for (uint32_t i = 0;; ++i) {
    TestRecord file = fileRecord(fileHash(i, 1), "large offer file number " + std::to_string(i) +
                                                     " with a name long enough to fill the message");
    size_t added = file.bytes().size();
    if (size + added > kLargestPayload) break;
    size += added;
    offer.push_back(file);
  }
  long long start = monotonicUs();
  if (!publisher.offer(offer)) return 1;
  leaver.disconnect();
  std::vector<long long> busy;
  Pong pong;
  long long end = start + kLimitMs * 1000LL;
  while (monotonicUs() < end) {
    pong = ping(peer, udpPort, challenge++);
    if (pong.us < 0) {
      fprintf(stderr, "a ping got no answer within 30 s\n");
      return 1;
    }
    busy.push_back(pong.us);
    if (pong.users == 1 && pong.files == offer.size()) break;
  }
  printf("teardown_ping: %zu records offered at once (%zu bytes); the leaver had %d files\n", offer.size(), size,
         options.leaverFiles);
  printf("offer written, filed and the leaver gone after %.2f s\n", (monotonicUs() - start) / 1e6);
  printf("%-34s %7s %10s %10s %10s\n", "pings (round trip, ms)", "count", "p50", "p99", "max");
  report("quiet server", std::vector<long long>(quiet.begin(), quiet.end()));
  report("while filing and tearing down", busy);
  quitBenchServer(server);
  return 0;
}

// The server goes on serving while a client's departure waits for the file
// index: a third client leaves while another client's offer of the largest
// size a message may have is being filed, and the UDP door answers every ping
// meanwhile. How long the answers take is measured by bench/teardown_ping
// (a time bound here would fail on a loaded machine, not on a fault).
#include <chrono>
#include <string>
#include <vector>

#include "ClientSession.h"
#include "servernet/UdpPeer.h"
#include "support/WireBytes.h"

namespace {

const uint8_t kPing = 0x96;
const uint8_t kPong = 0x97;
const uint32_t kLargestPayload = 8u * 1024 * 1024;
const int kLeaverFiles = 2000;

// The files of an offer (0x15) as large as a message may be.
std::vector<TestRecord> largestOffer() {
  std::vector<TestRecord> files;
  size_t size = 1 + 4;  // type byte, record count
  for (uint32_t i = 0;; ++i) {
    // Short records: as many as the message holds, each with a word of its own.
    TestRecord file = fileRecord(fileHash(i, 1), "w" + std::to_string(i));
    size_t added = file.bytes().size();
    if (size + added > kLargestPayload) break;
    size += added;
    files.push_back(file);
  }
  return files;
}

class ServingDuringTeardownTest : public ClientSession {
 protected:
  // One ping: whether an answer came within 30 s, and the users and files
  // the answer counts.
  struct Pong {
    bool answered = false;
    uint32_t users = 0;
    uint32_t files = 0;
  };
  Pong ping(UdpPeer& peer, uint32_t challenge) {
    Pong pong;
    peer.sendTo(uint16_t(server().port() + 4), datagram(kPing, WireWriter().u32(challenge).bytes()));
    std::string answer;
    // Answers to earlier pings that came late are passed over.
    for (int round = 0; round < 100 && peer.receive(&answer, 30000); ++round) {
      WireReader in(answer);
      if (in.u8() != 0xE3 || in.u8() != kPong || in.u32() != challenge) continue;
      pong.users = in.u32();
      pong.files = in.u32();
      pong.answered = true;
      break;
    }
    return pong;
  }
};

TEST_F(ServingDuringTeardownTest, UdpPingStaysPromptWhileALeaversFilesWaitForALargeOffer) {
  // The offer holds more files than a client may publish by default, and the pings come faster
  // than the UDP door's byte budget for one address allows: both limits are raised here, since
  // this test is about the teardown, not about them.
  startServer(
      "maxFilesPerClient=1000000\nudpAddressBurst=1048576\nudpAddressRate=104857600\n"
      "udpGlobalRate=104857600\n");
  TestClient& leaver = loggedIn("127.0.0.3");
  std::vector<TestRecord> leaverFiles;
  for (int i = 0; i < kLeaverFiles; ++i) leaverFiles.push_back(fileRecord(fileHash(i, 2), "leaver file"));
  ASSERT_TRUE(leaver.offer(leaverFiles));
  expectNoOtherReply(leaver);
  TestClient& prober = loggedIn("127.0.0.4");
  TestClient& publisher = loggedIn("127.0.0.2");
  std::vector<TestRecord> offer = largestOffer();
  ASSERT_TRUE(publisher.offer(offer));

  // The offer is being filed once a source request waits for the index (or,
  // on a fast machine, once it has been filed already).
  UdpPeer peer("127.0.0.5");
  uint32_t challenge = 1;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < until) {
    ASSERT_TRUE(prober.sources(fileHash(0, 2)));
    if (!prober.waitFor(msg::kFoundSources, nullptr, 200)) break;
    if (ping(peer, challenge++).files > uint32_t(kLeaverFiles)) break;
  }
  leaver.disconnect();

  // Until the offer is filed and the leaver's files are gone, every ping is
  // answered.
  const uint32_t expectedFiles = uint32_t(offer.size());
  Pong pong;
  until = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  while (std::chrono::steady_clock::now() < until) {
    pong = ping(peer, challenge++);
    ASSERT_TRUE(pong.answered) << "no answer to ping " << challenge - 1 << "\n" << server().process().output();
    if (pong.users == 2 && pong.files == expectedFiles) break;
  }
  EXPECT_EQ(2u, pong.users);
  EXPECT_EQ(expectedFiles, pong.files);
}

}  // namespace

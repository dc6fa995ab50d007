// Helpers of the servernet tests: the process set-up (support library), a client connection
// whose queued messages the test reads, and the fixture that serves a UDP door on the test's own
// thread over collaborators of its own.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "index/FileIndex.h"
#include "index/IndexSetup.h"
#include "network/tz_net_protocol.h"
#include "records/RecordTestSupport.h"
#include "records/SpecialTagTable.h"
#include "servernet/ExClientDoor.h"
#include "servernet/ServerAddress.h"
#include "servernet/ServerList.h"
#include "servernet/UdpPeer.h"
#include "sessions/ClientConnection.h"
#include "sessions/ClientRegistry.h"
#include "sessions/Packet.h"
#include "support/FreePort.h"
#include "support/WireBytes.h"
#include "tzmin/threads/tz_init_class.h"

namespace servernet_test {

// The support library, once per process.
inline void setUpProcess() { tz_init_all(); }

// A client connection setup (the defaults) whose connections join registry (borrowed).
inline std::shared_ptr<const ClientDoorSetup> registeredIn(ClientRegistry* registry) {
  auto setup = std::make_shared<ClientDoorSetup>();
  setup->clients = registry;
  return setup;
}

// A client connection without a socket, registered in registry (borrowed; outlives it) with a
// client ID, whose queued messages the test reads.
class QueuedClient : public ClientConnection {
 public:
  QueuedClient(ClientRegistry* registry, uint32_t clientId) : ClientConnection(nullptr, nullptr, registeredIn(registry)) {
    registry->claimId(this, clientId);
  }
  // The payloads (type first) of the queued messages, oldest first.
  std::vector<std::string> queued() {
    std::vector<std::string> payloads;
    outgoing.enter();
    tz_link* cursor = nullptr;
    while (Packet* packet = static_cast<Packet*>(outgoing.next(cursor))) {
      payloads.emplace_back(reinterpret_cast<const char*>(packet->payload()), packet->length);
    }
    outgoing.leave();
    return payloads;
  }
};

// The address bytes of a dotted address as they travel.
inline std::string addressBytes(const char* dotted) {
  return WireWriter().u32(tz_parse_dotted(dotted)).bytes();
}

// A UDP door on a free port, served by the test's own thread, over a full-scan file index, a
// client registry, a server list and a socket layer of the test's own and an own record
// 127.0.0.1 named "Test server". Record messages are captured.
class DoorFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    setUpProcess();
    index.reset(makeFileIndex("substring", nullptr));
    index->init(101);
    tcpPort = freeServerPort();
    ASSERT_NE(0, tcpPort);
    own.address = tz_parse_dotted("127.0.0.1");
    own.port = tcpPort;
    own.setById(kTagIdName, "Test server");
  }
  void TearDown() override {
    door.reset();
    clients.clear();
  }

  // Opens the door with setup (which a test may change first) and the fixture's collaborators.
  void openDoor(bool isPublic = false) {
    setup.own = &own;
    setup.description = "A description";
    setup.isPublic = isPublic;
    setup.servers = &servers;
    setup.clients = &registry;
    setup.files = index.get();
    setup.net = &network;
    door.reset(new ExClientDoor(nullptr, doorPort(), 500, setup));
    ASSERT_TRUE(door->isOpen());
  }
  uint16_t doorPort() const { return uint16_t(tcpPort + 4); }

  // Handles every datagram that has arrived (on loopback a datagram has arrived when its send
  // returns).
  void serve() {
    ASSERT_NE(0, door->connectionSocket()->wait(TZ_READABLE, 10000));
    door->doTask(nullptr);
  }
  // Sends a datagram from peer and returns the answer ("" when none came).
  std::string ask(const std::string& bytes, UdpPeer& from) {
    from.sendTo(doorPort(), bytes);
    serve();
    std::string answer;
    from.receive(&answer);
    return answer;
  }
  std::string ask(const std::string& bytes) { return ask(bytes, peer); }
  // The answer to a ping with value.
  std::string pong(uint32_t value) const {
    return datagram(ExClientDoor::kPong, WireWriter()
                                             .u32(value)
                                             .u32(uint32_t(registry.count()))
                                             .u32(uint32_t(index->fileCount()))
                                             .bytes());
  }
  // Sends bytes and then a ping from peer; true when the next thing peer gets is the pong, so
  // that bytes got no answer (datagrams are handled in order).
  bool unanswered(const std::string& bytes, UdpPeer& from) {
    from.sendTo(doorPort(), bytes);
    return onlyPongFollows(from);
  }
  bool unanswered(const std::string& bytes) { return unanswered(bytes, peer); }
  // Sends a ping from peer; true when the next thing peer gets is its answer.
  bool onlyPongFollows(UdpPeer& from) {
    from.sendTo(doorPort(), datagram(ExClientDoor::kPing, WireWriter().u32(0x5EA1).bytes()));
    serve();
    std::string first;
    return from.receive(&first) && first == pong(0x5EA1);
  }
  bool onlyPongFollows() { return onlyPongFollows(peer); }
  QueuedClient* addClient(uint32_t clientId) {
    clients.emplace_back(new QueuedClient(&registry, clientId));
    return clients.back().get();
  }

  records_test::LogCapture log;
  std::unique_ptr<FileIndex> index;
  uint16_t tcpPort = 0;
  ServerRecord own;
  ServerList servers;
  tz_net_protocol network;
  ClientRegistry registry;
  std::vector<std::unique_ptr<QueuedClient>> clients;
  ExClientDoorSetup setup;
  std::unique_ptr<ExClientDoor> door;
  UdpPeer peer{"127.0.0.2"};
};

}  // namespace servernet_test

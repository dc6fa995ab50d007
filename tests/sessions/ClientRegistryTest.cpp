// The client registry: counting, finding and claiming client IDs, acting on a
// found connection under the lock, user searches and broadcasts.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "index/MatchAllNode.h"
#include "index/Search.h"
#include "index/StringTermNode.h"
#include "records/ClientMetaList.h"
#include "records/MetaTag.h"
#include "sessions/ClientConnection.h"
#include "sessions/ClientRegistry.h"
#include "sessions/SessionTestSupport.h"
#include "sessions/socketpool.h"
#include "tzmin/file/tz_memory_file.h"

namespace {

class ClientRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pool.open());
    ASSERT_EQ(0, clientRegistry.count());
  }
  void TearDown() override {
    for (ClientConnection* client : clients) delete client;
    pool.deleteAll();
    for (StreamPair& pair : pairs) closePeer(pair);
    EXPECT_EQ(0, clientRegistry.count());
  }

  // A new client connection (not in the pool) that has claimed id, with a
  // login record that carries nick.
  ClientConnection* newClient(uint32_t id = 0, const char* nick = "") {
    pairs.push_back(makeStreamPair());
    ClientConnection* client = new ClientConnection(pairs.back().local, &pool);
    clients.push_back(client);
    if (id) {
      EXPECT_TRUE(clientRegistry.claimId(client, id));
    }
    client->loginRecord.set("nick", nick, kTagString);
    return client;
  }
  void drop(ClientConnection* client) {
    clients.erase(std::find(clients.begin(), clients.end(), client));
    delete client;
  }
  Packet* message(const std::string& bytes) {
    Packet* packet = new Packet(uint32_t(bytes.size()));
    packet->body->write(bytes.data(), int(bytes.size()));
    return packet;
  }
  // The client connections' records in result, as their nicks.
  static std::vector<std::string> nicks(ClientMetaList& result) {
    std::vector<std::string> out;
    char buffer[64];
    tz_link* cursor = nullptr;
    while (Meta* record = static_cast<Meta*>(result.metas.next(cursor)))
      out.push_back(record->text("nick", buffer, sizeof(buffer)));
    return out;
  }

  socketpool pool;
  std::vector<StreamPair> pairs;
  std::vector<ClientConnection*> clients;  // owned, unless handed to the pool
};

TEST_F(ClientRegistryTest, CountsEveryClientConnectionFromCreationToDeletion) {
  ClientConnection* first = newClient();
  newClient();
  newClient(0x0100007F);
  EXPECT_EQ(3, clientRegistry.count());  // logged in or not
  drop(first);
  EXPECT_EQ(2, clientRegistry.count());
}

TEST_F(ClientRegistryTest, ClaimIdRefusesAnIdThatAnotherConnectionHolds) {
  ClientConnection* holder = newClient(0x0200007F);
  ClientConnection* second = newClient();
  EXPECT_FALSE(clientRegistry.claimId(second, 0x0200007F));
  EXPECT_EQ(0u, second->id);
  EXPECT_TRUE(clientRegistry.claimId(holder, 0x0200007F));  // its own
  drop(holder);
  EXPECT_TRUE(clientRegistry.claimId(second, 0x0200007F));
  EXPECT_EQ(0x0200007Fu, second->id);
}

TEST_F(ClientRegistryTest, FindByIdFindsTheConnectionWithThatId) {
  newClient();
  ClientConnection* wanted = newClient(0x0300007F);
  clientRegistry.enter();
  EXPECT_EQ(wanted, clientRegistry.findById(0x0300007F));
  EXPECT_EQ(nullptr, clientRegistry.findById(0x0400007F));
  clientRegistry.leave();
}

TEST_F(ClientRegistryTest, SendToQueuesOnTheFoundConnectionAndDropsThePacketOtherwise) {
  ClientConnection* target = newClient(0x0500007F);
  ClientConnection* other = newClient(0x0600007F);
  EXPECT_TRUE(clientRegistry.sendTo(0x0500007F, message("\x35")));
  EXPECT_TRUE(target->hasQueued());
  EXPECT_FALSE(other->hasQueued());
  EXPECT_FALSE(clientRegistry.sendTo(0x0700007F, message("\x35")));  // deleted, not leaked
}

TEST_F(ClientRegistryTest, CloseByIdAsksOnlyThatConnectionToClose) {
  ClientConnection* target = newClient(0x0800007F);
  ClientConnection* other = newClient(0x0900007F);
  EXPECT_TRUE(clientRegistry.closeById(0x0800007F));
  EXPECT_TRUE(target->isClosing());
  EXPECT_FALSE(other->isClosing());
  EXPECT_FALSE(clientRegistry.closeById(0x0A00007F));
}

TEST_F(ClientRegistryTest, WithClientActsUnderTheLockOnlyWhenFound) {
  newClient(0x0B00007F);
  uint32_t seen = 0;
  EXPECT_TRUE(clientRegistry.withClient(0x0B00007F, [&](ClientConnection* c) { seen = c->id; }));
  EXPECT_EQ(0x0B00007Fu, seen);
  bool ran = false;
  EXPECT_FALSE(clientRegistry.withClient(0x0C00007F, [&](ClientConnection*) { ran = true; }));
  EXPECT_FALSE(ran);
}

TEST_F(ClientRegistryTest, UserSearchAddsMatchingLoginRecordsInOrderUpToMax) {
  for (const char* nick : {"alpha", "beta one", "gamma", "beta two", "beta three"}) newClient(0, nick);
  Search beta;
  beta.root = new StringTermNode("BETA");
  ClientMetaList result;
  clientRegistry.enter();
  clientRegistry.searchClients(&beta, &result, 2);
  EXPECT_EQ((std::vector<std::string>{"beta one", "beta two"}), nicks(result));
  clientRegistry.leave();
  result.metas.clear();  // the records are the connections'

  Search all;
  all.root = new MatchAllNode();
  clientRegistry.searchClients(&all, &result, 200);
  EXPECT_EQ(5u, nicks(result).size());
  result.metas.clear();
}

TEST_F(ClientRegistryTest, UserSearchNeedsAnExpressionAndAList) {
  newClient(0, "alpha");
  Search all;
  all.root = new MatchAllNode();
  ClientMetaList result;
  clientRegistry.searchClients(nullptr, &result, 10);
  EXPECT_EQ(0, result.metas.count());
  clientRegistry.searchClients(&all, nullptr, 10);  // nothing happens
}

TEST_F(ClientRegistryTest, ClientsAreKeptInOrderOfCreation) {
  std::vector<ClientConnection*> made;
  for (int i = 0; i < 4; i++) made.push_back(newClient());
  std::vector<ClientConnection*> listed;
  clientRegistry.enter();
  tz_link* cursor = nullptr;
  while (ClientConnection* c = static_cast<ClientConnection*>(clientRegistry.clients.next(cursor)))
    listed.push_back(c);
  clientRegistry.leave();
  EXPECT_EQ(made, listed);
}

TEST_F(ClientRegistryTest, BroadcastsReachEveryClientInTheOrderTheyWereSent) {
  for (int i = 0; i < 3; i++) pool.add(newClient());
  std::vector<ClientConnection*> served = clients;
  clients.clear();  // the pool owns them now
  pool.runOnce();
  clientRegistry.broadcast(message("\x34" "first"));
  clientRegistry.broadcastText("second");
  for (ClientConnection* client : served) EXPECT_TRUE(client->hasQueued());
  // Serve until every queue is empty.
  cycleUntil(pool, [&] {
    while (Connection* c = pool.takeReady()) c->doTask(&pool);
    return std::none_of(served.begin(), served.end(), [](ClientConnection* c) { return c->hasQueued(); });
  });
  for (StreamPair& pair : pairs) {
    std::string payload;
    ASSERT_TRUE(readMessage(pair.peer, &payload));
    EXPECT_EQ("\x34" "first", payload);
    ASSERT_TRUE(readMessage(pair.peer, &payload));
    EXPECT_EQ(std::string("\x38\x06\x00", 3) + "second", payload);
  }
}

}  // namespace

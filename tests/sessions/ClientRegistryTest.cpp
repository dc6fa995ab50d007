// The client registry: counting, finding and claiming client IDs, acting on a
// found connection under the lock, user searches and broadcasts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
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
#include "support/SearchBytes.h"
#include "tzmin/file/tz_memory_file.h"

namespace {

class ClientRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pool must open before any client is built around it, and the registry must start empty,
    // so every count a test checks starts from zero.
    ASSERT_TRUE(pool.open());
    ASSERT_EQ(0, registry.count());
  }
  // Owned clients are deleted before the pool's, and peers are closed last; the final check holds
  // only if deleting a connection, by either owner, takes it out of the registry.
  void TearDown() override {
    for (ClientConnection* client : clients) delete client;
    pool.deleteAll();
    for (StreamPair& pair : pairs) closePeer(pair);
    EXPECT_EQ(0, registry.count());
  }

  // A new client connection (not in the pool) that has claimed id, with a
  // login record that carries nick.
  ClientConnection* newClient(uint32_t id = 0, const char* nick = "") {
    pairs.push_back(makeStreamPair());
    // The connection is given the setup built from this registry, and the first test shows it is
    // counted from construction, before it claims an ID or logs in.
    ClientConnection* client = new ClientConnection(pairs.back().local, &pool, setup);
    clients.push_back(client);
    // An ID of 0 skips claimId, leaving the connection without one.
    if (id) {
      EXPECT_TRUE(registry.claimId(client, id));
    }
    ClientMeta record;
    record.set("nick", nick, kTagString);
    // Every client made here gets a login record with a nick tag, even an empty nick.
    registry.setLoginRecord(client, &record);
    return client;
  }
  void drop(ClientConnection* client) {
    // The client must still be in clients, not one handed to the pool; erasing it here keeps
    // TearDown from deleting it a second time.
    clients.erase(std::find(clients.begin(), clients.end(), client));
    delete client;
  }
  // The packet is handed to the call that takes it; sendTo's test shows it is deleted when no
  // connection takes it.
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

  // Member order matters: setup needs &registry at construction, and the pool is destroyed before
  // the registry.
  ClientRegistry registry;
  std::shared_ptr<const ClientDoorSetup> setup = connectionSetup(&registry);
  socketpool pool;
  std::vector<StreamPair> pairs;
  std::vector<ClientConnection*> clients;  // owned, unless handed to the pool
};

TEST_F(ClientRegistryTest, CountsEveryClientConnectionFromCreationToDeletion) {
  ClientConnection* first = newClient();
  newClient();
  newClient(0x0100007F);
  EXPECT_EQ(3, registry.count());  // logged in or not
  drop(first);
  EXPECT_EQ(2, registry.count());
}

// An ID stays taken only while its holder exists: once the holder is deleted, the second client
// can claim it.
TEST_F(ClientRegistryTest, ClaimIdRefusesAnIdThatAnotherConnectionHolds) {
  ClientConnection* holder = newClient(0x0200007F);
  ClientConnection* second = newClient();
  EXPECT_FALSE(registry.claimId(second, 0x0200007F));
  EXPECT_EQ(0u, second->id);
  // Claiming an ID the connection already holds succeeds.
  EXPECT_TRUE(registry.claimId(holder, 0x0200007F));  // its own
  drop(holder);
  {
    ClientRegistry::Hold hold(&registry);
    // The braces end the Hold before the registry is changed again with claimId.
    EXPECT_EQ(nullptr, registry.findById(0x0200007F));  // the departed holder is forgotten
  }
  EXPECT_TRUE(registry.claimId(second, 0x0200007F));
  EXPECT_EQ(0x0200007Fu, second->id);
  ClientRegistry::Hold hold(&registry);
  EXPECT_EQ(second, registry.findById(0x0200007F));
}

TEST_F(ClientRegistryTest, FindByIdFindsTheConnectionWithThatId) {
  newClient();
  ClientConnection* wanted = newClient(0x0300007F);
  ClientRegistry::Hold hold(&registry);
  EXPECT_EQ(wanted, registry.findById(0x0300007F));
  EXPECT_EQ(nullptr, registry.findById(0x0400007F));
}

TEST_F(ClientRegistryTest, SendToQueuesOnTheFoundConnectionAndDropsThePacketOtherwise) {
  ClientConnection* target = newClient(0x0500007F);
  ClientConnection* other = newClient(0x0600007F);
  EXPECT_TRUE(registry.sendTo(0x0500007F, message("\x35")));
  EXPECT_TRUE(target->hasQueued());
  EXPECT_FALSE(other->hasQueued());
  // No connection has this ID, so sendTo returns false.
  EXPECT_FALSE(registry.sendTo(0x0700007F, message("\x35")));  // deleted, not leaked
}

TEST_F(ClientRegistryTest, CloseByIdAsksOnlyThatConnectionToClose) {
  ClientConnection* target = newClient(0x0800007F);
  ClientConnection* other = newClient(0x0900007F);
  // closeById only marks the target as closing; it is still counted until TearDown deletes it.
  EXPECT_TRUE(registry.closeById(0x0800007F));
  EXPECT_TRUE(target->isClosing());
  EXPECT_FALSE(other->isClosing());
  EXPECT_FALSE(registry.closeById(0x0A00007F));
}

TEST_F(ClientRegistryTest, WithClientActsUnderTheLockOnlyWhenFound) {
  newClient(0x0B00007F);
  uint32_t seen = 0;
  // The callback gets the found connection while withClient holds the lock, and its result says
  // whether it ran.
  EXPECT_TRUE(registry.withClient(0x0B00007F, [&](ClientConnection* c) { seen = c->id; }));
  EXPECT_EQ(0x0B00007Fu, seen);
  bool ran = false;
  EXPECT_FALSE(registry.withClient(0x0C00007F, [&](ClientConnection*) { ran = true; }));
  EXPECT_FALSE(ran);
}

TEST_F(ClientRegistryTest, UserSearchAddsMatchingLoginRecordsInOrderUpToMax) {
  // Five clients without IDs, three of whose nicks contain "beta".
  for (const char* nick : {"alpha", "beta one", "gamma", "beta two", "beta three"}) newClient(0, nick);
  Search beta;
  // The upper-case term still finds the lower-case nicks, and max 2 keeps the first two in
  // creation order, so "beta three" is left out.
  beta.root = new StringTermNode("BETA");
  ClientMetaList result;
  ClientRegistry::Hold hold(&registry);
  registry.searchClients(&beta, &result, 2);
  EXPECT_EQ((std::vector<std::string>{"beta one", "beta two"}), nicks(result));
  // Emptied before the second search so its results do not follow the first's.
  result.metas.clear();  // the records are the connections'

  Search all;
  all.root = new MatchAllNode();
  registry.searchClients(&all, &result, 200);
  EXPECT_EQ(5u, nicks(result).size());
  result.metas.clear();
}

// Login records and search expressions drawn from a small alphabet, so that
// many records match and many do not, in every kind of node.
class UserSearchCases {
 public:
  // A fixed seed makes every generated record and expression the same on each run.
  explicit UserSearchCases(uint64_t seed) : random_(seed) {}

  // 0 to 3 string tags (some upper-case, some with a non-ASCII letter) and
  // sometimes an integer tag.
  void fill(ClientMeta* record) {
    // The third name is a tag that no generated expression names.
    const char* names[] = {"nick", "desc", "\x01"};
    // Between 0 and 3 string tags, each of 1 to 3 words; the same name may be set more than once
    // on one record.
    for (int tags = static_cast<int>(random_() % 4); tags > 0; tags--) {
      std::string text = words(1 + random_() % 3);
      record->set(names[random_() % 3], text.c_str(), kTagString);
    }
    // About one record in three gets a "ver" tag of 0 to 9.
    if (random_() % 3 == 0) {
      uint32_t value = static_cast<uint32_t>(random_() % 10);
      record->set("ver", &value, kTagInt);
    }
  }
  // An expression of up to depth levels, in its wire form.
  std::string expression(int depth) {
    // Below the top level the node is a boolean on a coin flip; at depth 1 it is always a leaf, so
    // depth 4 gives at most 8 leaves.
    if (depth > 1 && random_() % 2 == 0) {
      uint8_t op = static_cast<uint8_t>(random_() % 6);  // 5: an operator that never matches
      return expr::boolean(op, expression(depth - 1), expression(depth - 1));
    }
    // Leaves: one in six is a tag-string match, one an integer comparison, one match-all, and
    // three are terms, a quarter of them two words.
    switch (random_() % 6) {
      case 0:
        return expr::tagString(words(1), random_() % 2 ? "nick" : "desc");
      case 1:
        return expr::intCompare(static_cast<uint32_t>(random_() % 10), static_cast<uint8_t>(random_() % 7), "ver");
      case 2:
        return expr::all();
      default:
        return expr::term(random_() % 4 == 0 ? words(2) : syllable());
    }
  }

 private:
  std::string syllable() {
    // The empty syllable lets a word be a single syllable or even empty.
    static const char* const kSyllables[] = {"ba", "KI", "Zo", "b", "ab", "\xC3\xA9", "kiba", "", "o"};
    return kSyllables[random_() % (sizeof kSyllables / sizeof kSyllables[0])];
  }
  std::string words(size_t count) {
    std::string text;
    // Each word is two syllables, words are joined by one space; for example words(2) might give
    // "baKI Zob".
    for (size_t i = 0; i < count; i++) text += (i ? " " : "") + syllable() + syllable();
    return text;
  }
  std::mt19937_64 random_;
};

// Two lower-case hex digits per byte, e.g. bytes 0x01 0xAB give "01ab"; the 4-byte buffer holds
// both digits and the terminator.
std::string hexOf(const std::string& bytes) {
  std::string text;
  char pair[4];
  for (unsigned char c : bytes) {
    snprintf(pair, sizeof pair, "%02x", c);
    text += pair;
  }
  return text;
}

// The results of matching every record in order, as the registry's search
// must give them.
std::vector<const Meta*> walkAll(ClientRegistry& registry, const Search& search, int max) {
  // The reference result: every client in creation order, each matching record added until max is
  // reached.
  std::vector<const Meta*> found;
  ClientRegistry::Hold hold(&registry);
  registry.forEachClient([&](ClientConnection* c) {
    if (int(found.size()) < max && search.matches(&c->loginRecord)) found.push_back(&c->loginRecord);
  });
  return found;
}

// Collects the pointers while the Hold is alive, then empties the list without freeing the
// records.
std::vector<const Meta*> searched(ClientRegistry& registry, const Search& search, int max) {
  ClientMetaList result;
  std::vector<const Meta*> found;
  {
    ClientRegistry::Hold hold(&registry);
    registry.searchClients(&search, &result, max);
    tz_link* cursor = nullptr;
    while (const Meta* record = static_cast<const Meta*>(result.metas.next(cursor))) found.push_back(record);
  }
  result.metas.clear();  // the records are the connections'
  return found;
}

TEST_F(ClientRegistryTest, UserSearchSkipsOnlyRecordsThatCannotMatch) {
  UserSearchCases cases(7);
  std::mt19937_64 random(11);
  auto addClients = [&](int count) {
    for (int i = 0; i < count; i++) {
      ClientConnection* client = newClient();
      // One client in five keeps the empty-nick record that newClient gave it.
      if (random() % 5 == 0) continue;  // not logged in: an empty record
      ClientMeta record;
      cases.fill(&record);
      registry.setLoginRecord(client, &record);
    }
  };
  // Hand-picked cases: case, empty and absent terms, a two-word term, a non-ASCII term, a
  // tag-restricted match, and each boolean form.
  std::vector<std::string> expressions = {
      expr::term("ba"), expr::term("BA"), expr::term("b"), expr::term(""), expr::term("ba ki"),
      expr::term("\xC3\xA9"), expr::term("zzz"), expr::tagString("ki", "nick"), expr::all(),
      expr::both(expr::term("ba"), expr::term("zo")), expr::either(expr::term("kiba"), expr::term("zo")),
      expr::boolean(expr::kAndNot, expr::term("ba"), expr::term("ki")),
      expr::boolean(4, expr::term("zo"), expr::term("ba")),  // not left, and right
      expr::both(expr::intCompare(3, expr::kGreater, "ver"), expr::term("ki")),
  };
  // 300 random expressions of up to four levels, 314 in all.
  for (int i = 0; i < 300; i++) expressions.push_back(cases.expression(4));
  auto compareAll = [&](const char* when) {
    int matched = 0;
    for (const std::string& bytes : expressions) {
      Search search;
      // The copy adds a terminator after the bytes, while the stream length covers the bytes
      // alone.
      std::vector<char> buffer(bytes.begin(), bytes.end());
      buffer.push_back('\0');
      tz_memory_file stream(buffer.data(), static_cast<uint32_t>(bytes.size()), 0);
      ASSERT_TRUE(search.fromNetwork(&stream)) << when;
      // Max 1 and 7 test cutting a result short; 1000 exceeds every client, so it tests the full
      // result.
      for (int max : {1, 7, 1000}) {
        std::vector<const Meta*> expected = walkAll(registry, search, max);
        // Counts expression and limit pairs with any match, out of 942 (314 times 3); over 300
        // shows the cases match often.
        matched += expected.empty() ? 0 : 1;
        EXPECT_EQ(expected, searched(registry, search, max)) << when << ", max " << max << ", expression "
                                                   << hexOf(bytes);
      }
    }
    EXPECT_GT(matched, 300) << "the cases exercise too few matches";
  };
  addClients(240);
  compareAll("240 clients");
  // Departures in the middle leave slots that a later compaction drops.
  for (int i = 0; i < 150; i++) drop(clients[random() % clients.size()]);
  addClients(30);
  compareAll("after 150 departures and 30 arrivals");
}

TEST_F(ClientRegistryTest, UserSearchNeedsAnExpressionAndAList) {
  newClient(0, "alpha");
  Search all;
  all.root = new MatchAllNode();
  ClientMetaList result;
  ClientRegistry::Hold hold(&registry);
  // A null search leaves the list empty.
  registry.searchClients(nullptr, &result, 10);
  EXPECT_EQ(0, result.metas.count());
  registry.searchClients(&all, nullptr, 10);  // nothing happens
}

TEST_F(ClientRegistryTest, ClientsAreKeptInOrderOfCreation) {
  std::vector<ClientConnection*> made;
  for (int i = 0; i < 4; i++) made.push_back(newClient());
  std::vector<ClientConnection*> listed;
  {
    ClientRegistry::Hold hold(&registry);
    // forEachClient runs with the Hold alive, and the order it gives must be the order of
    // creation.
    registry.forEachClient([&listed](ClientConnection* c) { listed.push_back(c); });
  }
  EXPECT_EQ(made, listed);
}

TEST_F(ClientRegistryTest, BroadcastsReachEveryClientInTheOrderTheyWereSent) {
  // The pool takes ownership, so clients is emptied and TearDown leaves these to pool.deleteAll.
  for (int i = 0; i < 3; i++) pool.add(newClient());
  std::vector<ClientConnection*> served = clients;
  clients.clear();  // the pool owns them now
  // One cycle first, so the pool takes in the three clients before anything is queued.
  pool.runOnce();
  registry.broadcast(message("\x34" "first"));
  registry.broadcastText("second");
  for (ClientConnection* client : served) EXPECT_TRUE(client->hasQueued());
  // Serve until every queue is empty.
  cycleUntil(pool, [&] {
    while (Connection* c = pool.takeReady()) c->doTask(&pool);
    return std::none_of(served.begin(), served.end(), [](ClientConnection* c) { return c->hasQueued(); });
  });
  // Each peer must read both messages, in the order they were broadcast.
  for (StreamPair& pair : pairs) {
    std::string payload;
    ASSERT_TRUE(readMessage(pair.peer, &payload));
    EXPECT_EQ("\x34" "first", payload);
    ASSERT_TRUE(readMessage(pair.peer, &payload));
    EXPECT_EQ(std::string("\x38\x06\x00", 3) + "second", payload);
  }
}

}  // namespace

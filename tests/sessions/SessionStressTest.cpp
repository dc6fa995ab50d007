// Many threads sending to, broadcasting to and closing client connections
// while the pool and its workers serve them, and user searches while client
// connections come and go (run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "index/StringTermNode.h"
#include "records/ClientMetaList.h"
#include "records/MetaTag.h"
#include "sessions/ClientConnection.h"
#include "sessions/ClientRegistry.h"
#include "sessions/SessionTestSupport.h"
#include "sessions/WorkerTask.h"
#include "sessions/socketpool.h"
#include "tzmin/file/tz_memory_file.h"

namespace {

const int kClients = 40;
const int kClosed = 5;  // the last ones are closed while the senders run
const int kSenders = 4;
const int kMessagesPerSender = 300;
const uint32_t kFirstId = 0x10000000;

Packet* tagged(int sender, int sequence) {
  std::string text = std::to_string(sender) + ":" + std::to_string(sequence);
  Packet* packet = new Packet(uint32_t(1 + text.size()));
  packet->body->write_8(0x20);
  packet->body->write(text.data(), int(text.size()));
  return packet;
}

TEST(SessionStressTest, SendsBroadcastsAndClosesFromManyThreads) {
  ClientRegistry registry;
  std::shared_ptr<const ClientDoorSetup> setup = connectionSetup(&registry);
  socketpool pool;
  pool.start();
  std::vector<std::unique_ptr<WorkerTask>> workers;
  for (int i = 0; i < 3; i++) {
    workers.emplace_back(new WorkerTask(&pool));
    workers.back()->start();
  }
  std::vector<StreamPair> pairs;
  for (int i = 0; i < kClients; i++) {
    pairs.push_back(makeStreamPair());
    ClientConnection* client = new ClientConnection(pairs.back().local, &pool, setup);
    ASSERT_TRUE(registry.claimId(client, kFirstId + i));
    pool.add(client);
  }

  // expected[i]: messages that were queued on client i (for the open ones).
  std::vector<std::atomic<int>> expected(kClients);
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; s++) {
    senders.emplace_back([&, s] {
      for (int n = 0; n < kMessagesPerSender; n++) {
        if (n % 25 == 0) {
          registry.broadcast(tagged(s, n));
          for (auto& count : expected) count++;
        } else {
          int target = (s * 7 + n * 13) % kClients;
          if (registry.sendTo(kFirstId + target, tagged(s, n))) expected[target]++;
        }
      }
    });
  }
  std::thread closer([&] {
    for (int i = kClients - kClosed; i < kClients; i++) registry.closeById(kFirstId + i);
  });
  for (auto& sender : senders) sender.join();
  closer.join();

  // Every open client receives what was queued on it, each sender's messages
  // in the order they were sent.
  for (int i = 0; i < kClients - kClosed; i++) {
    std::map<int, int> lastOfSender;
    for (int got = 0; got < expected[i]; got++) {
      std::string payload;
      ASSERT_TRUE(readMessage(pairs[i].peer, &payload)) << "client " << i << " message " << got;
      size_t colon = payload.find(':');
      int sender = std::stoi(payload.substr(1, colon - 1));
      int sequence = std::stoi(payload.substr(colon + 1));
      auto last = lastOfSender.find(sender);
      if (last != lastOfSender.end()) {
        EXPECT_LT(last->second, sequence);
      }
      lastOfSender[sender] = sequence;
    }
  }
  for (int i = kClients - kClosed; i < kClients; i++) {
    // Closed: whatever was written before, then the end of the stream.
    std::string payload;
    while (readMessage(pairs[i].peer, &payload)) {
    }
  }
  EXPECT_TRUE(waitUntil([&] { return registry.count() == kClients - kClosed; }));

  for (auto& worker : workers) worker->stop();
  pool.stop();
  pool.deleteAll();
  EXPECT_EQ(0, registry.count());
  for (StreamPair& pair : pairs) closePeer(pair);
}

TEST(SessionStressTest, UserSearchesWhileConnectionsComeAndGo) {
  ClientRegistry registry;
  std::shared_ptr<const ClientDoorSetup> setup = connectionSetup(&registry);
  const int kChurners = 2;
  const int kRounds = 400;
  std::atomic<int> churning(kChurners);
  std::atomic<int> searchersReady(0);
  std::vector<std::thread> threads;
  for (int c = 0; c < kChurners; c++) {
    threads.emplace_back([&, c] {
      // The searchers run first, so that the two overlap.
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (searchersReady < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
      std::vector<ClientConnection*> alive;  // a few at a time, so that departures leave gaps
      for (int n = 0; n < kRounds; n++) {
        ClientConnection* client = new ClientConnection(nullptr, nullptr, setup);
        ClientMeta record;
        std::string name = (n % 3 ? "wanted " : "other ") + std::to_string(c) + ":" + std::to_string(n);
        record.set("nick", name.c_str(), kTagString);
        registry.setLoginRecord(client, &record);
        alive.push_back(client);
        if (alive.size() > 50 || n % 7 == 0) {
          size_t gone = static_cast<size_t>(n * 31) % alive.size();
          delete alive[gone];
          alive.erase(alive.begin() + static_cast<long>(gone));
        }
      }
      for (ClientConnection* client : alive) delete client;
      churning--;
    });
  }
  // Under the lock the search sees what the list holds: its results are the
  // records that match, in the list's order, whatever came and went before.
  std::atomic<int> searches(0);
  for (int s = 0; s < 2; s++) {
    threads.emplace_back([&] {
      Search wanted;
      wanted.root = new StringTermNode("WANTED");
      searchersReady++;
      for (int n = 0; n < 100000 && (n < 500 || churning > 0); n++) {
        ClientMetaList result;
        std::vector<const Meta*> expected, found;
        {
          ClientRegistry::Hold hold(&registry);
          registry.searchClients(&wanted, &result, 40);
          registry.forEachClient([&](ClientConnection* c) {
            if (expected.size() < 40 && wanted.matches(&c->loginRecord)) expected.push_back(&c->loginRecord);
          });
          tz_link* cursor = nullptr;
          while (const Meta* record = static_cast<const Meta*>(result.metas.next(cursor))) found.push_back(record);
        }
        result.metas.clear();  // the records are the connections'
        EXPECT_EQ(expected, found);
        if (expected != found) break;
        searches++;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_GT(searches, 0);
  EXPECT_EQ(0, registry.count());
}

}  // namespace

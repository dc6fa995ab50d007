// The registry of every client connection that exists, logged in or not, in
// order of creation, with their count. It finds a client connection by its
// client ID, runs user searches over the login records and sends a message to
// every client connection at once.
//
// Threads: every operation may be called from any thread. The list of
// connections is guarded by its own re-entrant lock, and so is the search
// summary of the login records; the count changes atomically. Callers take the
// lock only through Hold, for the operations that hand out connections or
// their records (findById, forEachClient, searchClients).
// A client connection leaves the registry in its destructor, under this lock,
// before it goes: so a connection found under the lock stays valid for as long
// as the lock is held, and no longer. Act on a connection inside the lock
// (sendTo, closeById, withClient, a Hold); never keep the pointer past it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "index/GramMask.h"
#include "tzmin/LockedList.h"

class ClientConnection;
class ClientMeta;
class ClientMetaList;
class Packet;
class Search;

class ClientRegistry {
 public:
  ClientRegistry();
  ClientRegistry(const ClientRegistry&) = delete;
  ClientRegistry& operator=(const ClientRegistry&) = delete;

  // Appends the connection and counts it. Called by its constructor.
  void registerClient(ClientConnection* client) EXCLUDES(clients.lock);
  // Takes the connection out; uncounts it if it was there. Called by its destructor.
  void unregisterClient(ClientConnection* client) EXCLUDES(clients.lock);
  // The number of client connections (logged in or not). Read without a lock.
  int32_t count() const { return clientCount_; }
  // Logged-in clients by kind of ID: high (reachable) and low (ID up to
  // 0xFFFFFF, not 0). Walks the list under the lock.
  void countLoggedIn(int32_t* high, int32_t* low) EXCLUDES(clients.lock);

  // Holds the registry's lock for its lifetime (re-entrant: the operations
  // that take it themselves may be called inside).
  class SCOPED_CAPABILITY Hold {
   public:
    explicit Hold(ClientRegistry* registry) ACQUIRE(registry->clients.lock) : registry_(registry) {
      registry_->clients.enter();
    }
    ~Hold() RELEASE() { registry_->clients.leave(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    ClientRegistry* registry_;  // borrowed; outlives the hold
  };

  // The first client connection whose id equals id, or null. Connections that
  // have not logged in have id 0. An ID other than 0 is looked up in a table
  // (claimId keeps it), so finding a client costs the same with 20,000
  // connections as with 2; id 0 walks the list.
  // The caller keeps its Hold for as long as it uses the result.
  ClientConnection* findById(uint32_t id) REQUIRES(clients.lock);
  // Runs action(client) under the lock on the client connection with this id.
  // False (action not run) when there is none. action must not block.
  template <class Action>
  bool withClient(uint32_t id, Action action) {
    Hold hold(this);
    ClientConnection* client = findById(id);
    if (client) action(client);
    return client != nullptr;
  }
  // Calls visit(client) on every client connection, logged in or not, in
  // order of creation. visit must not block.
  template <class Visit>
  void forEachClient(Visit visit) REQUIRES(clients.lock) {
    tz_link* cursor = nullptr;
    while (ClientConnection* client = static_cast<ClientConnection*>(clients.next(cursor))) visit(client);
  }
  // Queues packet on the client connection with this id. Takes ownership of
  // packet in every case; false (packet deleted) when there is none.
  bool sendTo(uint32_t id, Packet* packet);
  // Asks the client connection with this id to close (requestClose). False
  // when there is none.
  bool closeById(uint32_t id);
  // The login's check-and-set of the client ID, atomic under the lock: sets
  // client's id to id and returns true unless another client connection
  // already has that id (then false, and client's id is unchanged). The only
  // way a registered connection's id may change: findById trusts it.
  bool claimId(ClientConnection* client, uint32_t id) EXCLUDES(clients.lock);

  // Copies record into client's login record under the lock (other threads
  // read it there) and refreshes the record's search summary. The only way a
  // registered connection's login record may change: a search trusts the
  // summary to skip records that cannot match. May be called under a Hold.
  void setLoginRecord(ClientConnection* client, const ClientMeta* record);

  // Appends to result the login record of each client connection that
  // expression matches, in order, until result has received max of them.
  // Nothing when expression or result is null. The records stay the
  // connections' own: result refers to them without owning them.
  // A record whose letter pairs lack one that every match of expression
  // holds (SearchNode::requiredGrams), or whose texts hold none of the texts
  // one of which every match holds (FullScanFilter), is skipped without
  // matching it; the results are those of matching every record.
  // The caller keeps its Hold for the search and for as long as it uses result.
  void searchClients(const Search* expression, ClientMetaList* result, int max) REQUIRES(clients.lock);

  // Queues a copy of packet on every client connection, logged in or not, in
  // order of creation, then deletes packet.
  void broadcast(Packet* packet) EXCLUDES(clients.lock);
  // Broadcasts a server message (type 0x38) carrying text (cut to the 65,534
  // bytes a wire string can hold).
  void broadcastText(const char* text);


 private:
  std::atomic<int32_t> clientCount_;
  // ClientConnection*, not owned, in order of creation. Its own lock (which
  // guards its links) is the registry's lock.
  LockedList clients;

  // Drops the slots of departed connections once they are as many as the
  // live ones, keeping the order.
  void compactSearchOrder() REQUIRES(clients.lock);

  // What user searches walk: every client connection of clients, in the same
  // order, beside the letter pairs of its login record's string tags (kept
  // by registerClient and setLoginRecord). A departed connection leaves a
  // null slot until compactSearchOrder; its grams are then empty.
  std::vector<ClientConnection*> searchOrder_ GUARDED_BY(clients.lock);  // not owned
  // What a user search looks at before it matches a login record: its string
  // tags' letter pairs and their texts case-folded (CaseFold.h), each followed by a NUL.
  struct SearchSummary {
    GramMask grams;
    std::string texts;
  };
  static SearchSummary summaryOf(const ClientMeta& record);
  // Puts summary into slot of searchSummaries_ and searchFolded_.
  void setSummary(size_t slot, SearchSummary summary) REQUIRES(clients.lock);
  std::vector<SearchSummary> searchSummaries_ GUARDED_BY(clients.lock);  // by slot of searchOrder_
  // Each summary's letter pairs folded to 64 bits (GramMask::folded), by
  // slot: the first test, over 8 bytes a slot that stay in the cache.
  std::vector<uint64_t> searchFolded_ GUARDED_BY(clients.lock);
  // Each connection's slot in searchOrder_ (slots move only in compaction).
  std::unordered_map<const ClientConnection*, size_t> searchSlots_ GUARDED_BY(clients.lock);
  size_t departedSlots_ GUARDED_BY(clients.lock) = 0;
  // Every client ID other than 0 that claimId gave, and its connection (IDs
  // are unique: claimId refuses one that is held).
  std::unordered_map<uint32_t, ClientConnection*> byId_ GUARDED_BY(clients.lock);
};

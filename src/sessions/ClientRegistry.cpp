// The client registry; see ClientRegistry.h.
#include "sessions/ClientRegistry.h"

#include <cstring>
#include <utility>

#include "index/CaseFold.h"
#include "index/FullScanFilter.h"
#include "index/Search.h"
#include "index/Source.h"
#include "records/ClientMetaList.h"
#include "records/MetaTagString.h"
#include "sessions/ClientConnection.h"
#include "sessions/Packet.h"
#include "tzmin/file/tz_memory_file.h"

namespace {

// The server message a client shows to its user.
const uint8_t kServerMessageType = 0x38;
// The longest text a wire string carries (its length 0xFFFF is invalid).
const size_t kMaxWireText = 0xFFFE;

}  // namespace

// The letter pairs and the texts of record's string tags: what text terms and
// tag-string terms compare against.
ClientRegistry::SearchSummary ClientRegistry::summaryOf(const ClientMeta& record) {
  SearchSummary summary;
  tz_link* cursor = nullptr;
  while (const MetaTag* tag = static_cast<const MetaTag*>(record.tags.next(cursor))) {
    if (tag->type != kTagString) continue;
    const char* text = static_cast<const MetaTagString*>(tag)->value.text();
    if (text == nullptr) continue;
    summary.grams.addText(text);
    // Folded, so that the filter's byte test finds a search word in whatever case the record
    // holds it (FullScanFilter::mayMatchText).
    appendFolded(text, strlen(text), &summary.texts);
    summary.texts.push_back('\0');  // no text found spans two tags
  }
  return summary;
}

// The folded mask is read before the summary is moved into its slot, since the move would leave
// `summary.grams` empty.
void ClientRegistry::setSummary(size_t slot, SearchSummary summary) {
  searchFolded_[slot] = summary.grams.folded();
  searchSummaries_[slot] = std::move(summary);
}

ClientRegistry::ClientRegistry() : clientCount_(0) {}

// The new slot is the vector's size before the push, so the client's entry sits at the same index
// in `searchOrder_`, `searchSummaries_` and `searchFolded_`. Its summary is taken from whatever
// the login record holds now, and `setLoginRecord` refreshes it later.
void ClientRegistry::registerClient(ClientConnection* client) {
  {
    Hold hold(this);
    clients.append(client);
    searchSlots_[client] = searchOrder_.size();
    searchOrder_.push_back(client);
    searchSummaries_.emplace_back();
    searchFolded_.emplace_back();
    setSummary(searchOrder_.size() - 1, summaryOf(client->loginRecord));
  }
  // The count is atomic, so it is raised after the lock is released.
  clientCount_++;
}

void ClientRegistry::unregisterClient(ClientConnection* client) {
  bool removed;
  {
    Hold hold(this);
    removed = clients.remove(client);
    auto claimed = byId_.find(client->id);
    // The ID entry is erased only while it still points at this connection, so another connection
    // holding the same ID keeps its entry.
    if (claimed != byId_.end() && claimed->second == client) byId_.erase(claimed);
    auto slot = searchSlots_.find(client);
    if (slot != searchSlots_.end()) {
      // The slot is nulled rather than erased, so the indices of later slots stay valid until
      // compaction.
      searchOrder_[slot->second] = nullptr;
      setSummary(slot->second, SearchSummary());
      searchSlots_.erase(slot);
      departedSlots_++;
      compactSearchOrder();
    }
  }
  // The count is lowered only when the list really held the client, so a second unregister cannot
  // drive it below the true number.
  if (removed) clientCount_--;
}

void ClientRegistry::compactSearchOrder() {
  // Compaction needs at least 64 departed slots and at least half of all slots departed. With 100
  // slots, 64 departed gives 128 ≥ 100, so it compacts. With 200 slots it waits until 100 have
  // departed.
  if (departedSlots_ < 64 || departedSlots_ * 2 < searchOrder_.size()) return;
  size_t kept = 0;
  for (size_t slot = 0; slot < searchOrder_.size(); slot++) {
    if (searchOrder_[slot] == nullptr) continue;
    searchOrder_[kept] = searchOrder_[slot];
    // The summary is skipped when `kept` equals `slot`, because moving it onto itself would empty
    // it. `setSummary` recomputes the folded mask from the moved summary.
    if (kept != slot) setSummary(kept, std::move(searchSummaries_[slot]));
    searchSlots_[searchOrder_[kept]] = kept;
    kept++;
  }
  searchOrder_.resize(kept);
  searchSummaries_.resize(kept);
  searchFolded_.resize(kept);
  departedSlots_ = 0;
}

void ClientRegistry::setLoginRecord(ClientConnection* client, const ClientMeta* record) {
  // The copy and the new summary change under one hold, so a search never pairs a new record with
  // its old summary.
  Hold hold(this);
  client->loginRecord.copyFrom(record);
  auto slot = searchSlots_.find(client);
  if (slot != searchSlots_.end()) setSummary(slot->second, summaryOf(client->loginRecord));
}

ClientConnection* ClientRegistry::findById(uint32_t id) {
  // `byId_` never holds 0, so connections that have not logged in are found by walking the list,
  // which returns the first in order of creation.
  if (id != 0) {
    auto claimed = byId_.find(id);
    return claimed != byId_.end() ? claimed->second : nullptr;
  }
  tz_link* cursor = nullptr;
  while (ClientConnection* client = static_cast<ClientConnection*>(clients.next(cursor))) {
    if (client->id == id) return client;
  }
  return nullptr;
}

bool ClientRegistry::sendTo(uint32_t id, Packet* packet) {
  // `send` takes the packet inside the lock; when no client matched, the packet is deleted here.
  bool sent = withClient(id, [packet](ClientConnection* client) { client->send(packet); });
  if (!sent) delete packet;
  return sent;
}

bool ClientRegistry::closeById(uint32_t id) {
  return withClient(id, [](ClientConnection* client) { client->requestClose(); });
}

bool ClientRegistry::claimId(ClientConnection* client, uint32_t id) {
  Hold hold(this);
  ClientConnection* holder = findById(id);
  // Claiming the ID a client already holds succeeds. For example, a client with ID 5 that claims 9
  // drops the entry for 5 and gains the entry for 9.
  bool taken = holder != nullptr && holder != client;
  if (!taken) {
    auto old = byId_.find(client->id);
    if (old != byId_.end() && old->second == client) byId_.erase(old);
    client->id = id;
    if (id != 0) byId_[id] = client;
  }
  return !taken;
}

void ClientRegistry::searchClients(const Search* expression, ClientMetaList* result, int max) {
  if (expression == nullptr || result == nullptr) return;
  // What every match holds (letter pairs, and one of a few texts): the
  // records that lack it are skipped unmatched.
  const FullScanFilter filter(*expression);
  int added = 0;
  // The tests run from cheapest to dearest: the 64-bit folded mask, full letter-pair coverage, a
  // byte scan of the texts, then the full match. The walk stops once `max` records are added.
  for (size_t slot = 0; slot < searchOrder_.size() && added < max; slot++) {
    const uint64_t folded = searchFolded_[slot];
    if (!filter.gramsAllow(folded)) continue;
    const SearchSummary& summary = searchSummaries_[slot];
    if (!summary.grams.covers(filter.needs())) continue;
    const std::string& texts = summary.texts;
    if (!filter.mayMatchText(reinterpret_cast<const uint8_t*>(texts.data()), texts.size(), folded)) continue;
    ClientConnection* client = searchOrder_[slot];
    // A departed slot's empty summary can still pass filters that need nothing, so the null check
    // is needed here.
    if (client == nullptr || !expression->matches(&client->loginRecord)) continue;
    result->metas.append(&client->loginRecord);
    added++;
  }
}

void ClientRegistry::countLoggedIn(int32_t* high, int32_t* low) {
  *high = 0;
  *low = 0;
  Hold hold(this);
  forEachClient([high, low](const ClientConnection* client) {
    if (client->id == 0) return;  // not logged in yet
    ++*(isHighId(client->id) ? high : low);
  });
}

void ClientRegistry::broadcast(Packet* packet) {
  if (packet == nullptr) return;
  {
    Hold hold(this);
    // Each client gets its own clone, and the original is deleted only after the lock is released.
    forEachClient([packet](ClientConnection* client) { client->send(packet->clone()); });
  }
  delete packet;
}

void ClientRegistry::broadcastText(const char* text) {
  size_t length = text ? strlen(text) : 0;
  if (length > kMaxWireText) length = kMaxWireText;
  // The packet is a type byte, a 16-bit length and the text: "hi" gives 5 bytes. A null text sends
  // an empty message.
  Packet* packet = new Packet(static_cast<uint32_t>(1 + 2 + length));
  packet->body->write_8(kServerMessageType);
  packet->body->write_16(static_cast<uint16_t>(length));
  if (length) packet->body->write(text, static_cast<int>(length));
  broadcast(packet);
}

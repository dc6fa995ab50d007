// The server's UDP door and its message table (see ExClientDoor.h).
#include "servernet/ExClientDoor.h"

#include <cstring>
#include <vector>

#include "index/FileIndex.h"
#include "index/Search.h"
#include "index/Source.h"
#include "network/tz_net_address.h"
#include "records/ClientMetaList.h"
#include "records/ServerRecord.h"
#include "records/WireFields.h"
#include "servernet/ServerAddress.h"
#include "servernet/ServerList.h"
#include "sessions/ClientRegistry.h"
#include "sessions/Packet.h"
#include "tzmin/HashTable.h"
#include "tzmin/file/tz_memory_file.h"
#include "tzmin/string/tz_wire_string.h"
#include "tzmin/tz_log_sink.h"

namespace {

// The TCP message that asks a client to connect to another (requester ID, requester port).
const uint8_t kCallbackMessage = 0x35;

using Datagram = std::vector<uint8_t>;

// Holds the file index's table lock for a scope.
class IndexLock {
 public:
  explicit IndexLock(FileIndex* index) : index_(index) { index_->lock(); }
  ~IndexLock() { index_->unlock(); }
  IndexLock(const IndexLock&) = delete;
  IndexLock& operator=(const IndexLock&) = delete;

 private:
  FileIndex* index_;
};

// Holds the client registry's lock for a scope.
class RegistryLock {
 public:
  explicit RegistryLock(ClientRegistry* registry) : registry_(registry) { registry_->enter(); }
  ~RegistryLock() { registry_->leave(); }
  RegistryLock(const RegistryLock&) = delete;
  RegistryLock& operator=(const RegistryLock&) = delete;

 private:
  ClientRegistry* registry_;
};

// One 0x99 datagram per record of results, in order. A record whose datagram would not fit the
// reply size is left out. Copies the bytes, so the records may go once this returns.
std::vector<Datagram> resultDatagrams(MetaList* results) {
  std::vector<Datagram> datagrams;
  uint8_t buffer[UDPDoor::kBufferSize];
  tz_link* cursor = nullptr;
  while (Meta* record = static_cast<Meta*>(results->metas.next(cursor))) {
    if (uint64_t(record->byteSize()) + 2 > UDPDoor::kBufferSize) continue;
    tz_memory_file out(buffer, UDPDoor::kBufferSize, 0);
    out.write_8(Packet::kMarker);
    out.write_8(ExClientDoor::kSearchResult);
    if (!record->toNetwork(&out)) continue;
    datagrams.emplace_back(buffer, buffer + out.tell());
  }
  return datagrams;
}

// The 0x99 datagrams of the records that collect puts into a result list while lock holds
// owner's lock (the records are owner's own, valid only under it).
template <class Lock, class Owner, class Collect>
std::vector<Datagram> collectUnderLock(Owner* owner, Collect collect) {
  Lock lock(owner);
  ClientMetaList results;
  collect(&results);
  std::vector<Datagram> datagrams = resultDatagrams(&results);
  results.metas.clear();  // forget the records without deleting them
  return datagrams;
}

}  // namespace

ExClientDoor::ExClientDoor(socketpool* pool, int udpPort, int timeoutMs, const ExClientDoorSetup& setup)
    : UDPDoor(pool, udpPort, timeoutMs),
      own_(setup.own),
      description_(setup.description),
      isPublic_(setup.isPublic),
      maxSearchResults_(setup.maxSearchResults),
      servers_(setup.servers),
      clients_(setup.clients),
      files_(setup.files) {
  joinPool();
}

ExClientDoor* ExClientDoor::open(socketpool* pool, int udpPort, int timeoutMs, const ExClientDoorSetup& setup) {
  ExClientDoor* door = new ExClientDoor(pool, udpPort, timeoutMs, setup);
  if (door->isOpen()) return door;
  delete door;
  return nullptr;
}

void ExClientDoor::startReply(uint8_t type) {
  reply->seek(0);
  write8(reply, Packet::kMarker);
  write8(reply, type);
}

void ExClientDoor::finishReply() { sendReply(reply->tell()); }

void ExClientDoor::handleDatagram() {
  if (request->read_8() != Packet::kMarker) return;
  uint8_t type = request->read_8();
  switch (type) {
    case kPing:
      onPing();
      break;
    case kFileSearch:
      onFileSearch();
      break;
    case kSourceRequest:
      onSourceRequest();
      break;
    case kCallbackRequest:
      onCallbackRequest();
      break;
    case kUserSearch:
      onUserSearch();
      break;
    case kAnnouncement:
      onAnnouncement();
      break;
    case kServerList:
      onServerList();
      break;
    case kDescriptionRequest:
      onDescriptionRequest();
      break;
    case kServerListRequest:
      onServerListRequest();
      break;
    default:
      log().printVerbose("ExClientDoor Unknown Msg: %d\n", type);
      break;
  }
}

void ExClientDoor::onPing() {
  uint32_t value = request->read_32();
  startReply(kPong);
  write32(reply, value);
  write32(reply, uint32_t(clients_ != nullptr ? clients_->count() : 0));
  write32(reply, uint32_t(files_ != nullptr ? files_->fileCount() : 0));
  finishReply();
}

void ExClientDoor::onFileSearch() {
  Search search;
  if (!search.fromNetwork(request) || files_ == nullptr) return;
  sendAll(collectUnderLock<IndexLock>(files_, [&](ClientMetaList* results) {
    // Requester ID 0: a low ID, so only files that a high-ID client offers are shown.
    files_->search(&search, results, maxSearchResults_, 0);
  }));
}

void ExClientDoor::onSourceRequest() {
  MD4Hash digest;
  request->readAll(&digest, sizeof digest);
  if (files_ == nullptr) return;
  {
    IndexLock lock(files_);
    // Every index kind keeps the sources in the entry's own list (the white list's entries are
    // plain table entries, not FileEntry).
    HashEntry128* entry = files_->findFile(digest);
    if (entry == nullptr || entry->first() == nullptr) return;
    int n = entry->count();
    if (n > kMaxListed) n = kMaxListed;
    startReply(kSources);
    writeBytes(reply, &digest, sizeof digest);
    write8(reply, uint8_t(n));
    tz_link* cursor = nullptr;
    for (int i = 0; i < n; i++) {
      Source* source = static_cast<Source*>(entry->next(cursor));
      write32(reply, source->clientId);
      write16(reply, source->port);
    }
  }
  finishReply();
}

void ExClientDoor::onCallbackRequest() {
  uint32_t requesterId = request->read_32();
  uint16_t requesterPort = request->read_16();
  uint32_t targetId = request->read_32();
  // Only a reachable requester (high ID) may ask a low-ID client to call it. The ID 0 belongs to
  // no client: connections that have not logged in carry it.
  if (targetId >= kMaxLowId || requesterId <= kMaxLowId || clients_ == nullptr) return;
  bool sent = false;
  if (targetId != 0) {
    Packet* callback = new Packet(7);
    write8(callback->body, kCallbackMessage);
    write32(callback->body, requesterId);
    write16(callback->body, requesterPort);
    sent = clients_->sendTo(targetId, callback);
  }
  if (sent) return;
  startReply(kCallbackFailed);
  write32(reply, targetId);
  finishReply();
}

void ExClientDoor::onUserSearch() {
  Search search;
  if (!search.fromNetwork(request) || clients_ == nullptr) return;
  sendAll(collectUnderLock<RegistryLock>(clients_, [&](ClientMetaList* results) {
    clients_->searchClients(&search, results, maxSearchResults_);
  }));
}

void ExClientDoor::sendAll(const std::vector<std::vector<uint8_t>>& datagrams) {
  for (const Datagram& datagram : datagrams) sendDatagram(datagram.data(), uint32_t(datagram.size()));
}

bool ExClientDoor::namesItsSource(uint32_t address, uint8_t type) {
  if (from != nullptr && address == serverAddressOf(*from)) return true;
  char named[16];
  char source[16];
  log().printVerbose("ExClientDoor dropped msg %d naming %s from %s\n", type,
            formatServerAddress(address, named), fromText(source));
  return false;
}

void ExClientDoor::onAnnouncement() {
  if (!isPublic_ || servers_ == nullptr || own_ == nullptr) return;
  uint32_t address = request->read_32();
  uint32_t port = request->read_16();
  // The answer goes to the address named, so a datagram naming another host could turn this
  // server against it.
  if (!namesItsSource(address, kAnnouncement)) return;
  servers_->onAnnouncement(address, port, *own_);
}

void ExClientDoor::onServerList() {
  if (!isPublic_ || servers_ == nullptr || from == nullptr) return;
  uint32_t named = 0;
  if (!servers_->onServerList(request, serverAddressOf(*from), &named)) {
    namesItsSource(named, kServerList);
  }
}

void ExClientDoor::onDescriptionRequest() {
  if (own_ == nullptr) return;
  char name[kBufferSize];
  own_->displayName(name, sizeof name);
  startReply(kDescription);
  writeString(reply, name);
  writeString(reply, description_.c_str());
  finishReply();
}

void ExClientDoor::onServerListRequest() {
  if (servers_ == nullptr) return;
  startReply(kServerList);
  servers_->writeAddresses(reply);
  finishReply();
}

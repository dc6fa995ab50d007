// The server's UDP door and its message table (see ExClientDoor.h).
#include "servernet/ExClientDoor.h"

#include <cstring>
#include <vector>

#include "index/FileIndex.h"
#include "index/ResultPage.h"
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

// One 0x99 datagram per record of a file search's page, in order, with the same rule.
std::vector<Datagram> resultDatagrams(const ResultPage& results) {
  std::vector<Datagram> datagrams;
  for (uint32_t i = 0; i < results.count(); i++) {
    const uint32_t length = results.recordLength(i);
    if (uint64_t(length) + 2 > UDPDoor::kBufferSize) continue;
    Datagram datagram;
    datagram.reserve(length + 2);
    datagram.push_back(static_cast<uint8_t>(Packet::kMarker));
    datagram.push_back(static_cast<uint8_t>(ExClientDoor::kSearchResult));
    datagram.insert(datagram.end(), results.record(i), results.record(i) + length);
    datagrams.push_back(std::move(datagram));
  }
  return datagrams;
}

}  // namespace

ExClientDoor::ExClientDoor(socketpool* pool, int udpPort, int timeoutMs, const ExClientDoorSetup& setup)
    : UDPDoor(pool, setup.net, udpPort, timeoutMs),
      own_(setup.own),
      description_(setup.description),
      isPublic_(setup.isPublic),
      searchResults_(setup.udpSearchResults < setup.maxSearchResults ? setup.udpSearchResults
                                                                     : setup.maxSearchResults),
      counts_(setup.counts),
      servers_(setup.servers),
      clients_(setup.clients),
      files_(setup.files),
      ownCounters_(setup.counters == nullptr ? new ServerNetCounters() : nullptr),
      counters_(setup.counters != nullptr ? setup.counters : ownCounters_.get()),
      budget_(new UdpBudget(setup.budget, counters_)),
      challenges_(new ServerChallenges(setup.challenges, counters_)) {
  useBudget(budget_.get());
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
  if (request->read_8() != Packet::kMarker) {
    if (counts_) counts_->notOurs.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  uint8_t type = request->read_8();
  if (counts_) counts_->byType[type].fetch_add(1, std::memory_order_relaxed);
  switch (type) {
    case kPing:
      onPing();
      break;
    case kPong:
      onPong();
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

bool ExClientDoor::budgetAllowsResults() {
  // The smallest result datagram: marker, type, and a record without tags.
  const uint32_t kSmallestResult = 2 + 26;
  // udpSearchResults 0 turns searches over UDP off.
  return searchResults_ > 0 && from != nullptr && budget_->hasRoom(serverAddressOf(*from), kSmallestResult);
}

void ExClientDoor::onFileSearch() {
  Search search;
  if (files_ == nullptr || !search.fromNetwork(request, files_->searchLimits()) || !budgetAllowsResults()) return;
  ResultPage results;  // copies of the records
  {
    FileIndex::Hold hold(files_);
    // Requester ID 0: a low ID, so only files that a high-ID client offers are shown.
    files_->search(&search, &results, searchResults_, 0);
  }
  sendAll(resultDatagrams(results));
}

void ExClientDoor::onSourceRequest() {
  MD4Hash digest;
  request->readAll(&digest, sizeof digest);
  if (files_ == nullptr) return;
  Source sources[kMaxListed];
  int n = 0;
  {
    FileIndex::Hold lock(files_);
    n = files_->findSources(digest, sources, kMaxListed);
  }
  if (n == 0) return;
  startReply(kSources);
  writeBytes(reply, &digest, sizeof digest);
  write8(reply, uint8_t(n));
  for (int i = 0; i < n; i++) {
    write32(reply, sources[i].clientId);
    write16(reply, sources[i].port);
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
  if (!search.fromNetwork(request, files_ != nullptr ? files_->searchLimits() : SearchLimits()) || clients_ == nullptr ||
      !budgetAllowsResults())
    return;
  std::vector<Datagram> datagrams;
  {
    // The records are the connections' own, valid only under the registry's lock.
    ClientRegistry::Hold hold(clients_);
    ClientMetaList results;
    clients_->searchClients(&search, &results, searchResults_);
    datagrams = resultDatagrams(&results);
    results.metas.clear();  // forget the records without deleting them
  }
  sendAll(datagrams);
}

void ExClientDoor::sendAll(const std::vector<std::vector<uint8_t>>& datagrams) {
  // An index may give one record beyond the maximum asked (its sign that more would follow).
  size_t n = datagrams.size() < size_t(searchResults_) ? datagrams.size() : size_t(searchResults_);
  for (size_t i = 0; i < n; i++) sendDatagram(datagrams[i].data(), uint32_t(datagrams[i].size()));
}

bool ExClientDoor::namesItsSource(uint32_t address, uint8_t type) {
  if (from != nullptr && address == serverAddressOf(*from)) return true;
  countOne(counters_->serversRefusedForged);
  char named[tz_dotted_size];
  char source[tz_dotted_size];
  log().printVerbose("ExClientDoor dropped msg %d naming %s from %s\n", type,
            tz_format_dotted(address, named), fromText(source));
  return false;
}

void ExClientDoor::onAnnouncement() {
  if (!isPublic_ || servers_ == nullptr || own_ == nullptr) return;
  uint32_t address = request->read_32();
  uint32_t port = request->read_16();
  // The answer goes to the address named, so a datagram naming another host could turn this
  // server against it.
  if (!namesItsSource(address, kAnnouncement)) return;
  // A new server joins only once it has proved the address, so this answer does not name it yet.
  if (!servers_->refreshIfKnown(address, port)) challenge(address, port, ServerChallenges::Origin::kAnnouncement);
  startReply(kServerList);
  write32(reply, own_->address);
  write16(reply, uint16_t(own_->port));
  servers_->writeAddresses(reply);
  sendReplyTo(reply->tell(), address, udpPortOf(port));
}

void ExClientDoor::onServerList() {
  if (!isPublic_ || servers_ == nullptr || from == nullptr) return;
  uint32_t named = 0;
  std::vector<ServerEndpoint> unknown;
  if (!servers_->onServerList(request, serverAddressOf(*from), &named, &unknown)) {
    namesItsSource(named, kServerList);
    return;
  }
  for (const ServerEndpoint& server : unknown) {
    challenge(server.address, server.port, ServerChallenges::Origin::kNamedInList);
  }
}

void ExClientDoor::challenge(uint32_t address, uint32_t tcpPort, ServerChallenges::Origin origin) {
  if (servers_->count() >= ServerList::kMaxServers) {
    // It could not join: no need to ask.
    countOne(counters_->serversRefusedListFull);
    return;
  }
  uint16_t udpPort = udpPortOf(tcpPort);
  uint32_t value = 0;
  if (udpPort == 0 || !challenges_->start(address, tcpPort, origin, UdpBudget::steadyNowNs(), &value)) return;
  uint8_t ping[6];
  tz_memory_file out(ping, sizeof ping, 0);
  write8(&out, Packet::kMarker);
  write8(&out, kPing);
  write32(&out, value);
  sendDatagramTo(ping, sizeof ping, address, udpPort);
}

void ExClientDoor::onPong() {
  uint32_t value = request->read_32();
  uint32_t tcpPort = 0;
  if (from == nullptr ||
      !challenges_->answer(serverAddressOf(*from), from->port(), value, UdpBudget::steadyNowNs(), &tcpPort)) {
    // Nobody was asked: the answer of a tool, or a forgery.
    log().printVerbose("ExClientDoor Unknown Msg: %d\n", kPong);
    return;
  }
  if (!isPublic_ || servers_ == nullptr) return;
  if (servers_->addAnswered(serverAddressOf(*from), tcpPort)) {
    countOne(counters_->serversAdded);
  } else {
    countOne(counters_->serversRefusedListFull);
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

// The client protocol; see ClientConnection.h.
//
// Replies are built whole in a packet (type byte, then the fields) and queued
// with send; they go out when the pool next finds the socket writable. Every
// field a client sends is read through the payload stream, which raises on
// short input: the worker's doTask catches that and closes the connection.
// File search results are the index's own records: their reply is written
// while the index's table lock is held, and likewise user search results
// (the connections' login records) under the registry's lock.
#include "sessions/ClientConnection.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>

#include "index/ClientActivity.h"
#include "index/FileIndex.h"
#include "index/ResultPage.h"
#include "index/Source.h"
#include "network/tz_net_protocol.h"
#include "network/tz_socket.h"
#include "records/ClientMetaList.h"
#include "records/MetaTagInt.h"
#include "records/ServerRecord.h"
#include "records/SpecialTagTable.h"
#include "sessions/ClientRegistry.h"
#include "sessions/KnownServers.h"
#include "sessions/LoginGate.h"
#include "sessions/Packet.h"
#include "sessions/PendingConnect.h"
#include "sessions/socketpool.h"
#include "tzmin/LockedList.h"
#include "tzmin/file/tz_memory_file.h"
#include "tzmin/memory/tz_malloc.h"
#include "tzmin/string/tz_dotted_address.h"
#include "tzmin/string/tz_wire_string.h"
#include "tzmin/tz_err.h"

namespace {

// The longest text a wire string carries (its length 0xFFFF is invalid).
const size_t kMaxWireText = 0xFFFE;

// A new message of type with room for fieldsSize bytes of fields after the
// type byte (the body grows if more are written).
Packet* newMessage(uint8_t type, uint32_t fieldsSize) {
  Packet* packet = new Packet(1 + fieldsSize);
  packet->body->write_8(type);
  return packet;
}

// The packet with its length set to what was written into it.
Packet* finished(Packet* packet) {
  packet->fixLength();
  return packet;
}

// A server message (0x38) carrying text.
Packet* serverMessage(const char* text) {
  size_t length = std::min(strlen(text), kMaxWireText);
  Packet* packet = newMessage(ClientConnection::kServerMessage, static_cast<uint32_t>(2 + length));
  packet->body->write_16(static_cast<uint16_t>(length));
  packet->body->write(text, static_cast<int>(length));
  return finished(packet);
}

// The refusal of a client's version (0x05): once it has gone out, the
// connection closes, so that a refused client holds no slot for longer than
// it takes to read why.
class VersionRefusal : public Packet {
 public:
  explicit VersionRefusal(Connection* owner) : Packet(1), owner(owner) {
    body->write_8(ClientConnection::kVersionRefused);
  }
  void onSent() override { owner->requestClose(); }

 private:
  Connection* owner;  // borrowed: the connection that sends the packet
};

// A client ID is the IPv4 address with the first dotted number in the least
// significant byte: the four address bytes in network order read as a
// little-endian number.
uint32_t clientIdOf(uint32_t networkOrderAddress) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&networkOrderAddress);
  return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

uint32_t networkOrderAddressOf(uint32_t clientId) {
  uint8_t bytes[4] = {uint8_t(clientId), uint8_t(clientId >> 8), uint8_t(clientId >> 16), uint8_t(clientId >> 24)};
  uint32_t address;
  memcpy(&address, bytes, sizeof address);
  return address;
}

// The bounds on the search expressions that clients send (those of the file index's setup).
SearchLimits searchLimits(FileIndex* files) { return files != nullptr ? files->searchLimits() : SearchLimits(); }

}  // namespace

struct ClientConnection::LoginInTest {
  explicit LoginInTest(tz_socket* test) : test(test, kReachabilityTimeoutMs) {}
  ClientMeta record;  // as read at login, for the rest of it (acceptLogin)
  PendingConnect test;
};

ClientConnection::ClientConnection(tz_socket* socket, socketpool* pool, std::shared_ptr<const ClientDoorSetup> setup)
    : Connection(socket, pool),
      setup_(std::move(setup)),
      clients_(*setup_->clients),
      files_(setup_->files),
      gate(setup_->gate) {
  if (gate != nullptr) incoming.maxPayload = gate->limits().maxFirstMessage;
  clients_.registerClient(this);
}

ClientConnection::~ClientConnection() {
  if (gate != nullptr) {
    if (!established && incoming.lengthRefused) gate->refusals().firstMessageTooLarge++;
    gate->forget(this);
  }
  // The pool no longer watches the test: a connection goes only through the
  // pool, which forgets the connection's connects first.
  delete loginInTest;
  if (files_ != nullptr) files_->removeClient(id);
  clients_.unregisterClient(this);
}

bool ClientConnection::handleFirstMessage(uint8_t type, tz_file* payload) {
  if (rejected || type != kLogin) return false;
  bool keep = login(payload);
  // A refused version keeps the connection until its 0x05 has gone out, or
  // until the next message, which comes here again and closes it. A login
  // whose test runs is decided when the test ends (endLoginTest).
  if (keep && loginInTest == nullptr && !rejected) becomeEstablished();
  return keep;
}

void ClientConnection::becomeEstablished() {
  established = true;
  incoming.maxPayload = Packet::kMaxPayload;
  if (gate != nullptr) gate->forget(this);
}

void ClientConnection::doTask(socketpool* pool) {
  tz_lock_guard guard(lock);  // re-entrant: Connection::doTask takes it again
  // The pool hands the connection out again only once the test has ended.
  if (loginInTest != nullptr && loginInTest->test.hasEnded()) endLoginTest();
  // Closes a refused login; else serves the connection (nothing is ready
  // right after the test: the pool then registers its socket again).
  Connection::doTask(pool);
}

bool ClientConnection::login(tz_file* payload) {
  if (setup_->activity != nullptr) setup_->activity->countLogin();
  ClientMeta record;
  // Nothing is granted before the login, and a client may write its login record in the forms
  // it hopes to be granted.
  if (!record.fromClient(payload, true)) return false;
  port = record.port;

  tz_net_address* peer = socket != nullptr ? socket->remoteAddress() : nullptr;
  if (peer == nullptr) return false;
  uint32_t clientId = clientIdOf(peer->ip());
  delete peer;
  // One client per address: the check and the claim are one step, so two
  // logins from one address at once cannot both pass. The ID stays claimed
  // during the reachability test.
  if (!clients_.claimId(this, clientId)) return false;

  // The reachability test: reachable only when the connect completes within
  // the time limit, that is writable and nothing else.
  tz_socket* test = startReachabilityTest(setup_->net, clientId, port);
  if (test == nullptr) return false;
  if (watchLoginTest(test, &record)) return true;  // the login goes on in endLoginTest
  bool reachable = test->wait(TZ_WRITABLE | TZ_EXCEPTION, kReachabilityTimeoutMs) == TZ_WRITABLE;
  test->close();
  delete test;
  if (!reachable) return false;
  acceptLogin(&record);
  return true;
}

tz_socket* ClientConnection::startReachabilityTest(tz_net_protocol* net, uint32_t clientId, uint32_t port) {
  if (net == nullptr) return nullptr;
  tz_net_address address(networkOrderAddressOf(clientId), static_cast<uint16_t>(port));
  return net->connect(&address, TZ_SOCKET_TCP, false);
}

bool ClientConnection::watchLoginTest(tz_socket* test, ClientMeta* record) {
  // Through a proxy the pool also runs the proxy's handshake.
  if (pool == nullptr) return false;
  loginInTest = new LoginInTest(test);
  loginInTest->record.copyFrom(record);
  pool->watchConnect(this, &loginInTest->test);
  return true;
}

void ClientConnection::endLoginTest() {
  std::unique_ptr<LoginInTest> ended(loginInTest);
  loginInTest = nullptr;
  // Asked to close meanwhile: Connection::doTask closes it.
  if (closing) return;
  // Not reachable: closed without a message, as any refused login.
  if (ended->test.outcome() != TZ_WRITABLE) {
    closing = true;
    return;
  }
  // What Connection::doTask does with an exception in a handler.
  auto fail = [this] {
    log().printVerbose("Exception in Connection::doTask %d\n", id);
    closing = true;
  };
  try {
    acceptLogin(&ended->record);
    if (!rejected) becomeEstablished();
  } catch (const tz_err&) {
    fail();
  } catch (const std::exception&) {
    fail();
  }
}

void ClientConnection::acceptLogin(ClientMeta* record) {
  uint32_t clientId = id;
  record->clientId = clientId;
  // Other threads reach this connection through the registry (the console
  // shows its address, user searches read its record): change them under its lock.
  {
    ClientRegistry::Hold hold(&clients_);
    char text[tz_dotted_size];
    addressText_ = tz_format_dotted(clientId, text);
    clients_.setLoginRecord(this, record);
  }

  log().printVerbose("ID=%u \n", id);
  send(grantFeatures(*record));
  // From the 0x40 on, a client granted compression may send compressed frames and takes them.
  if ((grantedFeatures_ & kFeatureCompression) != 0) {
    incoming.acceptCompressed = true;
    compressReplies.store(true, std::memory_order_relaxed);
  }
  checkVersion();
}

Packet* ClientConnection::grantFeatures(const ClientMeta& record) {
  const char featuresName[2] = {static_cast<char>(kTagIdClientFeatures), '\0'};
  const MetaTag* announced = record.findTag(featuresName);
  const uint32_t offered = setup_->clientFeatures & kSupportedClientFeatures;
  // A client that announces nothing, or a server that offers nothing, speaks the plain protocol:
  // the 4-byte 0x40 and nothing else changes.
  const bool speaksFeatures = announced != nullptr && announced->type == kTagInt && offered != 0;
  Packet* yourId = newMessage(kYourId, speaksFeatures ? 8 : 4);
  yourId->body->write_32(id);
  if (!speaksFeatures) return finished(yourId);
  announcedFeatures_ = static_cast<const MetaTagInt*>(announced)->value;
  grantedFeatures_ = announcedFeatures_ & offered;
  yourId->body->write_32(offered);
  currentSearch.largeFiles = (grantedFeatures_ & kFeatureLargeFiles) != 0;
  return finished(yourId);
}

void ClientConnection::checkVersion() {
  // Read as unsigned and compared in a wider type: a huge version is too
  // high, not negative. An absent tag reads as 0.
  int64_t version = loginRecord.intValueById(kTagIdVersion);
  if (version < setup_->minVersion || version > setup_->maxVersion) {
    send(new VersionRefusal(this));
    rejected = true;
    if (gate != nullptr) gate->refusals().versionRefused++;
    return;
  }
  LockedList* lines = setup_->welcomeLines;
  if (lines == nullptr) return;
  lines->enter();
  tz_link* cursor = nullptr;
  while (const char* line = static_cast<const char*>(lines->next(cursor))) send(serverMessage(line));
  lines->leave();
}

bool ClientConnection::handleMessage(uint8_t type, tz_file* payload) {
  switch (type) {
    case kServerListRequest:
      sendServerList();
      return true;
    case kOfferFiles:
      return offerFiles(payload);
    case kFileSearch:
      return startFileSearch(payload);
    case kHangUp:
      return false;
    case kSourceRequest:
      sendSources(payload);
      return true;
    case kUserSearch:
      return userSearch(payload);
    case kIgnored1B:
      return true;
    case kCallbackRequest:
      callback(payload);
      return true;
    case kIgnored20:
      payload->read_32();
      tz_free(readString(payload));
      return true;
    case kMoreResults:
      if (currentSearch.resumeIndex >= 0) sendResultPage();
      return true;
    default:
      return Connection::handleMessage(type, payload);
  }
}

bool ClientConnection::offerFiles(tz_file* payload) {
  const bool compact = (grantedFeatures_ & kFeatureCompactTags) != 0;
  // A client counts the files it may not offer (4 GiB or more, before large files were granted)
  // and leaves them out: an offer that ends after a whole record is the records it holds.
  uint32_t shortfall = 0;
  if (files_ != nullptr) {
    // The index files the bytes as they are when it can (no record objects); otherwise, or when
    // they are no whole offer, the records are read below as always (and refused there).
    const uint32_t start = payload->tell();
    const int64_t left = payload->remaining();
    if (left > 0) {
      std::vector<uint8_t> bytes(static_cast<size_t>(left));
      if (payload->read(bytes.data(), static_cast<int>(left)) == static_cast<int>(left) &&
          files_->addOffer(bytes.data(), bytes.size(), id, static_cast<uint16_t>(port), compact, &shortfall)) {
        if (shortfall != 0) files_->countShortOffer(shortfall);
        return true;
      }
    }
    payload->seek(start);
  }
  ClientMetaList files;
  if (!files.fromClient(payload, compact, &shortfall)) {
    files.clear();  // the records read before the bad one
    return false;
  }
  if (shortfall != 0 && files_ != nullptr) files_->countShortOffer(shortfall);
  // Files are filed under the sender, whatever the records say.
  tz_link* cursor = nullptr;
  while (ClientMeta* file = static_cast<ClientMeta*>(files.metas.next(cursor))) {
    file->clientId = id;
    file->port = port;
  }
  if (files_ != nullptr) files_->addFiles(&files);  // the records are the index's now
  files.clear();  // nothing is left, unless there is no index
  return true;
}

bool ClientConnection::startFileSearch(tz_file* payload) {
  if (setup_->activity != nullptr) setup_->activity->countSearch();
  if (!currentSearch.fromNetwork(payload, searchLimits(files_))) {
    currentSearch.resumeIndex = -1;
    return false;
  }
  sendResultPage();
  return true;
}

void ClientConnection::sendResultPage() {
  if (files_ == nullptr) return;
  ResultPage results;  // copies of the records: written once the index is left
  {
    FileIndex::Hold hold(files_);
    if (!files_->search(&currentSearch, &results, setup_->maxSearchResults, id)) return;
  }
  const std::vector<uint8_t>& bytes = results.bytes();
  Packet* page = newMessage(kSearchResults, static_cast<uint32_t>(4 + bytes.size() + 1));
  page->body->write_32(results.count());
  if (!bytes.empty()) page->body->write(bytes.data(), static_cast<int>(bytes.size()));
  page->body->write_8(currentSearch.resumeIndex >= 0 ? 1 : 0);
  send(finished(page));
}

bool ClientConnection::userSearch(tz_file* payload) {
  if (setup_->activity != nullptr) setup_->activity->countSearch();
  if (!currentSearch.fromNetwork(payload, searchLimits(files_))) {
    currentSearch.resumeIndex = -1;
    return false;
  }
  ClientMetaList results;  // refers to the connections' login records
  {
    ClientRegistry::Hold hold(&clients_);
    clients_.searchClients(&currentSearch, &results, setup_->maxSearchResults);
    Packet* reply = newMessage(kUserResults, results.byteSize());
    results.toNetwork(reply->body);
    send(finished(reply));
  }
  currentSearch.resumeIndex = -1;
  return true;
}

void ClientConnection::sendSources(tz_file* payload) {
  if (setup_->activity != nullptr) setup_->activity->countSourceRequest();
  MD4Hash hash;
  payload->readAll(hash.bytes, sizeof hash.bytes);
  if (files_ == nullptr) return;
  Source sources[kMaxListed];
  int count = 0;
  {
    FileIndex::Hold hold(files_);
    count = files_->findSources(hash, sources, kMaxListed);
  }
  if (count == 0) return;  // never answered
  Packet* reply = newMessage(kFoundSources, static_cast<uint32_t>(sizeof hash.bytes + 1 + 6 * count));
  reply->body->write(hash.bytes, sizeof hash.bytes);
  reply->body->write_8(static_cast<uint8_t>(count));
  for (int i = 0; i < count; ++i) {
    reply->body->write_32(sources[i].clientId);
    reply->body->write_16(sources[i].port);
  }
  send(finished(reply));
}

void ClientConnection::sendServerList() {
  KnownServers* servers = setup_->servers;
  int listed = servers != nullptr ? std::min(servers->count(), kMaxListed) : 0;
  Packet* list = newMessage(kServerList, static_cast<uint32_t>(1 + 6 * listed));
  if (servers != nullptr) {
    servers->writeAddresses(list->body);  // takes the list's own lock
  } else {
    list->body->write_8(0);
  }
  send(finished(list));

  ServerRecord* own = setup_->own;
  if (own == nullptr) return;
  Packet* identity = newMessage(kServerIdentity, own->byteSize());
  own->toNetwork(identity->body);
  send(finished(identity));
}

void ClientConnection::callback(tz_file* payload) {
  if (setup_->activity != nullptr) setup_->activity->countCallbackRequest();
  uint32_t target = payload->read_32();
  // A low-ID client cannot be connected to, so it cannot be called back. ID 0
  // is that of every connection that has not logged in: no client has it.
  if (target != 0 && isHighId(id)) {
    Packet* asked = newMessage(kCallbackAsked, 6);
    asked->body->write_32(id);
    asked->body->write_16(static_cast<uint16_t>(port));
    if (clients_.sendTo(target, finished(asked))) return;
  }
  Packet* failed = newMessage(kCallbackFailed, 4);
  failed->body->write_32(target);
  send(finished(failed));
}

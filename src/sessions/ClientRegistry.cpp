// The client registry; see ClientRegistry.h.
#include "sessions/ClientRegistry.h"

#include <cstring>

#include "index/Search.h"
#include "index/Source.h"
#include "records/ClientMetaList.h"
#include "sessions/ClientConnection.h"
#include "sessions/Packet.h"
#include "tzmin/file/tz_memory_file.h"

namespace {

// The server message a client shows to its user.
const uint8_t kServerMessageType = 0x38;
// The longest text a wire string carries (its length 0xFFFF is invalid).
const size_t kMaxWireText = 0xFFFE;

}  // namespace

// The global object. It holds no resources that other globals depend on, so
// its place in the order of construction does not matter.
ClientRegistry clientRegistry;

ClientRegistry::ClientRegistry() : clientCount(0) {}

void ClientRegistry::registerClient(ClientConnection* client) {
  clients.append(client);
  clientCount++;
}

void ClientRegistry::unregisterClient(ClientConnection* client) {
  if (clients.remove(client)) clientCount--;
}

ClientConnection* ClientRegistry::findById(uint32_t id) {
  enter();
  ClientConnection* found = nullptr;
  tz_link* cursor = nullptr;
  while (ClientConnection* client = static_cast<ClientConnection*>(clients.next(cursor))) {
    if (client->id == id) {
      found = client;
      break;
    }
  }
  leave();
  return found;
}

bool ClientRegistry::sendTo(uint32_t id, Packet* packet) {
  bool sent = withClient(id, [packet](ClientConnection* client) { client->send(packet); });
  if (!sent) delete packet;
  return sent;
}

bool ClientRegistry::closeById(uint32_t id) {
  return withClient(id, [](ClientConnection* client) { client->requestClose(); });
}

bool ClientRegistry::claimId(ClientConnection* client, uint32_t id) {
  enter();
  bool taken = false;
  tz_link* cursor = nullptr;
  while (ClientConnection* other = static_cast<ClientConnection*>(clients.next(cursor))) {
    if (other != client && other->id == id) {
      taken = true;
      break;
    }
  }
  if (!taken) client->id = id;
  leave();
  return !taken;
}

void ClientRegistry::searchClients(const Search* expression, ClientMetaList* result, int max) {
  if (expression == nullptr || result == nullptr) return;
  enter();
  int added = 0;
  tz_link* cursor = nullptr;
  while (added < max) {
    ClientConnection* client = static_cast<ClientConnection*>(clients.next(cursor));
    if (client == nullptr) break;
    if (!expression->matches(&client->loginRecord)) continue;
    result->metas.append(&client->loginRecord);
    added++;
  }
  leave();
}

void ClientRegistry::countLoggedIn(int32_t* high, int32_t* low) {
  *high = 0;
  *low = 0;
  enter();
  tz_link* cursor = nullptr;
  while (ClientConnection* client = static_cast<ClientConnection*>(clients.next(cursor))) {
    if (client->id == 0) continue;  // not logged in yet
    ++*(isHighId(client->id) ? high : low);
  }
  leave();
}

void ClientRegistry::broadcast(Packet* packet) {
  if (packet == nullptr) return;
  enter();
  tz_link* cursor = nullptr;
  while (ClientConnection* client = static_cast<ClientConnection*>(clients.next(cursor)))
    client->send(packet->clone());
  leave();
  delete packet;
}

void ClientRegistry::broadcastText(const char* text) {
  size_t length = text ? strlen(text) : 0;
  if (length > kMaxWireText) length = kMaxWireText;
  Packet* packet = new Packet(static_cast<uint32_t>(1 + 2 + length));
  packet->body->write_8(kServerMessageType);
  packet->body->write_16(static_cast<uint16_t>(length));
  if (length) packet->body->write(text, static_cast<int>(length));
  broadcast(packet);
}

// The UDP door (ExClientDoor): the input is a run of datagrams that arrive from one sender, each
// as a 16-bit little-endian length and its bytes (the last one takes what is left), after one
// control byte. The door handles them as a worker runs it, answering through a memory socket;
// the file index holds three files of a high-ID client, a low-ID client is logged in, and the
// server list holds two servers.
//
// Control byte: bit 0, the server is public (it takes part in the discovery); bits 1-2, the kind
// of file index (keyword, full scan, white list, keyword).
#include "index/FileIndex.h"
#include "server/ServerSettings.h"
#include "servernet/ExClientDoor.h"
#include "servernet/ServerList.h"
#include "sessions/ClientRegistry.h"
#include "support/Bystander.h"
#include "support/FakeNetwork.h"
#include "support/FuzzIndex.h"
#include "support/FuzzProcess.h"
#include "support/MemorySocket.h"

namespace {

using namespace fuzz;

// The UDP port of a server whose TCP port is the default 4661.
const int kUdpPort = 4665;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setUpProcess();
  static FileIndex* indexes[3] = {makeIndex(0, true), makeIndex(1, true), makeIndex(2, true)};
  if (size < 1) return 0;
  uint8_t control = data[0];

  MemoryDatagramSocket* socket = new MemoryDatagramSocket();
  const uint32_t sender = ipv4(10, 0, 0, 9);
  for (size_t at = 1; at < size;) {
    size_t length = size - at;  // a last byte alone is a datagram of its own
    if (length >= 2) {
      size_t announced = data[at] | size_t(data[at + 1]) << 8;
      at += 2;
      length = announced < size - at ? announced : size - at;
    }
    socket->queue(data + at, length, sender, kUdpPort);
    at += length;
  }

  ServerList servers;
  servers.findOrAdd(ipv4(10, 0, 0, 2), 4661);
  servers.findOrAdd(ipv4(10, 0, 0, 9), 4661);
  Bystander* lowIdClient = new Bystander(ipv4(10, 1, 2, 0));
  ExClientDoorSetup setup;
  setup.own = &ownRecord();
  setup.description = "a server under test";
  setup.isPublic = control & 1;
  setup.maxSearchResults = 2;  // fewer than the files, so that searches stop at the bound
  setup.servers = &servers;
  setup.clients = &registry();
  setup.net = &network();
  setup.files = indexes[((control >> 1) & 3) % 3];
  const int32_t files = setup.files->fileCount();
  network().offerDatagramSocket(socket);
  ExClientDoor* door = new ExClientDoor(nullptr, kUdpPort, 500, setup);
  require(door->isOpen(), "the door did not take its memory socket");
  // Each run takes up to UDPDoor::kMaxDatagramsPerRun datagrams; the bound only guards the harness.
  for (size_t runs = 0; socket->pending() && runs <= size; runs++) door->doTask(nullptr);
  require(!socket->pending(), "datagrams are left unread");
  delete door;
  delete lowIdClient;
  // Requests only read the index and the registry.
  require(setup.files->fileCount() == files, "a datagram changed the file index");
  require(registry().count() == 0, "the registry keeps clients that have gone");
  require(servers.count() <= ServerList::kMaxServers, "the server list grew past its bound");
  return 0;
}

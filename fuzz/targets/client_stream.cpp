// A client's TCP connection, driven through the client connection's own code: the input is what
// the client sends (after one control byte), fed through a memory socket into doTask as workers
// run it, with the socket readable and writable at every run, until the connection asks to be
// removed (at the latest when the input ends: the client then closes). Framing, the login (its
// reachability test passes for announced ports from 1024 on and fails at once below) and every
// later message go through the code the server runs. Another client is logged in meanwhile. Once
// both have gone, the index and the client registry must hold nothing of them.
//
// Control byte: bits 0-3, the most bytes one socket read or write moves (0: no limit); bit 4, the
// client comes from a low-ID address; bits 5-6, the kind of file index (keyword, full scan, white
// list, keyword); bit 7, the index has a single bucket (else 31).
#include "index/FileIndex.h"
#include "sessions/ClientRegistry.h"
#include "support/Bystander.h"
#include "support/FuzzIndex.h"
#include "support/FuzzProcess.h"
#include "support/MemorySocket.h"
#include "support/ServedClient.h"

using namespace fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setUpProcess();
  if (size < 1) return 0;
  uint8_t control = data[0];
  FileIndex* files = makeIndex((control >> 5) & 3, false, control & 0x80 ? 1 : 31);
  Bystander* other = new Bystander(ipv4(10, 9, 9, 9));
  uint32_t peer = control & 0x10 ? ipv4(10, 1, 2, 0) : ipv4(127, 0, 0, 2);
  MemoryStreamSocket* socket = new MemoryStreamSocket(data + 1, size - 1, peer, 40000, control & 0x0F);
  ServedClient* client = new ServedClient(socket, files);
  // Every run reads at least one byte or ends the connection; the bound only guards the harness.
  size_t runs = 4 * size + 64;
  while (runs-- > 0 && client->serve()) {
  }
  delete client;
  delete other;
  // A client that has gone leaves nothing behind: no source in the index, no place in the registry.
  require(files->fileCount() == 0, "the index keeps sources of clients that have gone");
  require(registry().count() == 0, "the registry keeps clients that have gone");
  delete files;
  return 0;
}

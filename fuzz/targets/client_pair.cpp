// Two clients on their own TCP connections, served in turns, one doTask each, as two workers may
// interleave them: what one offers the other finds, and when one goes (its files leave the index)
// the other may be in the middle of paging through results or asking for sources. Each stream is
// driven as in client_stream; once both clients have gone, the index and the client registry
// must hold nothing of them.
//
// Input: a control byte, the length of the first client's stream (16-bit little-endian), that
// stream, then the second client's stream. Control byte: bits 0-3, the most bytes one socket read
// or write moves (0: no limit); bit 4, the second client comes from a low-ID address; bits 5-6,
// the kind of file index (keyword, full scan, white list, keyword); bit 7, the index has a single
// bucket (else 31).
#include "index/FileIndex.h"
#include "sessions/ClientRegistry.h"
#include "support/FuzzIndex.h"
#include "support/FuzzProcess.h"
#include "support/MemorySocket.h"
#include "support/ServedClient.h"

using namespace fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setUpProcess();
  if (size < 3) return 0;
  uint8_t control = data[0];
  size_t firstSize = data[1] | size_t(data[2]) << 8;
  const uint8_t* first = data + 3;
  if (firstSize > size - 3) firstSize = size - 3;
  const uint8_t* second = first + firstSize;
  size_t secondSize = size - 3 - firstSize;

  FileIndex* files = makeIndex((control >> 5) & 3, false, control & 0x80 ? 1 : 31);
  int piece = control & 0x0F;
  uint32_t secondPeer = control & 0x10 ? ipv4(10, 1, 2, 0) : ipv4(127, 0, 0, 3);
  ServedClient* clients[2] = {
      new ServedClient(new MemoryStreamSocket(first, firstSize, ipv4(127, 0, 0, 2), 40000, piece), files),
      new ServedClient(new MemoryStreamSocket(second, secondSize, secondPeer, 40001, piece), files)};
  // Every run of a client reads at least one byte or ends it; the bound only guards the harness.
  for (size_t runs = 4 * size + 64; runs > 0 && (clients[0] || clients[1]); runs--) {
    for (ServedClient*& client : clients) {
      if (client != nullptr && !client->serve()) {
        delete client;  // as the pool releases it: its files leave the index now
        client = nullptr;
      }
    }
  }
  delete clients[0];
  delete clients[1];
  require(files->fileCount() == 0, "the index keeps sources of clients that have gone");
  require(registry().count() == 0, "the registry keeps clients that have gone");
  delete files;
  return 0;
}

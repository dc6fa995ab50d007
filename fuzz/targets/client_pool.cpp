// A client's TCP connection served as the server serves it: a real socket pool, run cycle by
// cycle on this thread, hands the connection to "workers" (doTask, also on this thread), and the
// login's reachability test is watched by the pool without holding a worker. The client's bytes
// (after one control byte) come through a local socket pair whose other end then stops sending
// and reads every reply. The connection must end (at the latest when the input ends) within a
// bounded number of cycles, and leave nothing in the index or the registry.
//
// Control byte: bit 4, the client comes from a low-ID address; bits 5-6, the kind of file index
// (keyword, full scan, white list, keyword); bit 7, the index has a single bucket (else 31).
#include <sys/socket.h>
#include <unistd.h>

#include "index/FileIndex.h"
#include "sessions/ClientConnection.h"
#include "sessions/ClientRegistry.h"
#include "sessions/socketpool.h"
#include "support/Bystander.h"
#include "support/FakeNetwork.h"
#include "support/FuzzIndex.h"
#include "support/FuzzProcess.h"
#include "support/PairSocket.h"

using namespace fuzz;

namespace {

// Reads whatever the server has sent so far.
void drain(int fd) {
  char buffer[65536];
  while (recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setUpProcess();
  if (size < 1) return 0;
  uint8_t control = data[0];
  int peerEnd = -1;
  int serverEnd = pairWithInput(data + 1, size - 1, &peerEnd);

  FileIndex* files = makeIndex((control >> 5) & 3, false, control & 0x80 ? 1 : 31);
  Bystander* other = new Bystander(ipv4(10, 9, 9, 9));
  socketpool pool(nullptr, nullptr, &network());
  require(pool.open(), "the pool has no socket set");
  uint32_t peer = control & 0x10 ? ipv4(10, 1, 2, 0) : ipv4(127, 0, 0, 2);
  tz_socket* local = new PairSocket(serverEnd, peer, 40000);
  local->setBlocking(false);
  pool.add(new ClientConnection(local, &pool, clientSetup(files)));
  // Every cycle with work reads a piece of the input or ends the connection; the bound catches a
  // connection that stops being served.
  size_t cycles = 4 * size + 64;
  while (pool.count() > 0 && cycles-- > 0) {
    pool.runOnce();
    while (Connection* ready = pool.takeReady()) ready->doTask(&pool);
    drain(peerEnd);
  }
  bool ended = pool.count() == 0;
  pool.deleteAll();
  close(peerEnd);
  delete other;
  require(ended, "the connection was neither served to its end nor closed");
  require(files->fileCount() == 0, "the index keeps sources of clients that have gone");
  require(registry().count() == 0, "the registry keeps clients that have gone");
  delete files;
  return 0;
}

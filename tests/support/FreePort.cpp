// Free ports for test servers (see FreePort.h).
#include "support/FreePort.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <random>

namespace {

bool canBind(int type, uint16_t port) {
  int handle = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (handle < 0) return false;
  int on = 1;
  setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  bool bound = bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(handle);
  return bound;
}

}  // namespace

uint16_t freeServerPort() {
  // Tests of several processes run at once: each goes its own way through the
  // range, and later calls of one process go on from where it stands.
  static std::minstd_rand random(static_cast<unsigned>(getpid()) * 7919u + static_cast<unsigned>(time(nullptr)));
  for (int attempt = 0; attempt < 500; ++attempt) {
    uint16_t port = static_cast<uint16_t>(20000 + random() % 12000);
    if (canBind(SOCK_STREAM, port) && canBind(SOCK_DGRAM, static_cast<uint16_t>(port + 4))) return port;
  }
  return 0;
}

// Local socket pairs of the fuzz targets; see PairSocket.h.
#include "support/PairSocket.h"

#include <sys/socket.h>

#include "support/FuzzProcess.h"

namespace fuzz {

int pairWithInput(const uint8_t* data, size_t size, int* otherEnd) {
  int ends[2];
  require(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0, "no socket pair");
  // libFuzzer's inputs are small: they fit the pair's buffer and all wait there at once.
  for (size_t sent = 0; sent < size;) {
    ssize_t n = send(ends[1], data + sent, size - sent, MSG_NOSIGNAL);
    require(n > 0, "the socket pair does not take the input");
    sent += size_t(n);
  }
  shutdown(ends[1], SHUT_WR);
  *otherEnd = ends[1];
  return ends[0];
}

}  // namespace fuzz

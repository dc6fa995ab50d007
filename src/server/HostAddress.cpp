// The local host's address (see HostAddress.h).
#include "server/HostAddress.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

bool lookUpLocalHostAddress(uint32_t& address) {
  char name[256];
  if (gethostname(name, sizeof name) != 0) return false;
  // gethostname need not end a cut name with a NUL; setting the last byte keeps name a C string.
  name[sizeof name - 1] = '\0';
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0 || !found) return false;
  const struct sockaddr_in* first = reinterpret_cast<const struct sockaddr_in*>(found->ai_addr);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&first->sin_addr.s_addr);
  address = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
  freeaddrinfo(found);
  return true;
}

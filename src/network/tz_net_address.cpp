// IPv4 addresses; see tz_net_address.h.
#include "network/tz_net_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <string.h>

#include "tzmin/file/tz_file.h"
#include "tzmin/memory/tz_malloc.h"
#include "tzmin/string/tz_dotted_address.h"
#include "tzmin/string/tz_string.h"

tz_net_address::tz_net_address() : hostName(nullptr) {
  // The whole struct is zeroed, sin_zero included, before the family is set.
  memset(&address, 0, sizeof(address));
  address.sin_family = AF_INET;
}

tz_net_address::tz_net_address(uint32_t ip, uint16_t port) : tz_net_address() {
  // ip is stored unchanged because it is already in network order; only the port is converted.
  address.sin_addr.s_addr = ip;
  address.sin_port = htons(port);
}

tz_net_address::tz_net_address(const sockaddr_in& other) : tz_net_address() {
  // Only the address and the port are taken; the family stays AF_INET from the delegated
  // constructor.
  address.sin_addr = other.sin_addr;
  address.sin_port = other.sin_port;
}

tz_net_address::tz_net_address(const tz_string& name, uint16_t port)
    : tz_net_address(0u, port) {
  hostName = tz_strdup(name.text());
}

tz_net_address::~tz_net_address() { tz_free(hostName); }

void tz_net_address::setName(const char* name) {
  // The copy is made before the old name is freed, so passing this address's own name() still
  // works.
  char* copy = tz_strdup(name);
  tz_free(hostName);
  hostName = copy;
}

void tz_net_address::print(tz_file* stream) const {
  if (hostName) {
    tz_fprintf(stream, "%s", hostName);
    return;
  }
  // The bytes as they travel: the first is the first number of the text.
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&address.sin_addr.s_addr);
  char text[tz_dotted_size];
  tz_fprintf(stream, "%s", tz_format_dotted(b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24, text));
}

tz_net_address* tz_net_address::clone() const {
  // The sockaddr_in constructor starts with a null hostName, which is then replaced by a copy of
  // this one's.
  tz_net_address* copy = new tz_net_address(address);
  copy->hostName = tz_strdup(hostName);
  return copy;
}

void tz_net_address::setPort(uint16_t port) { address.sin_port = htons(port); }

uint16_t tz_net_address::port() const { return ntohs(address.sin_port); }

bool tz_net_address::sameHost(const tz_net_address* other) const {
  // A null other never counts as the same host.
  return other && other->address.sin_addr.s_addr == address.sin_addr.s_addr;
}

int tz_net_address::writeIp(tz_file* stream) const {
  // The four bytes go out as stored, which is network order.
  return stream->write(&address.sin_addr.s_addr, 4);
}

bool tz_net_address::printName(tz_file* stream) const {
  if (hostName) {
    tz_fprintf(stream, "%s", hostName);
    return true;
  }
  // getnameinfo is the thread-safe reverse lookup; NI_NAMEREQD makes a missing
  // name a failure instead of a dotted quad.
  char name[NI_MAXHOST];
  // A name that is kept takes the place of a lookup; otherwise the lookup result goes into a
  // buffer of NI_MAXHOST bytes.
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof(address), name,
                  sizeof(name), nullptr, 0, NI_NAMEREQD) != 0)
    return false;
  tz_fprintf(stream, "%s", name);
  return true;
}

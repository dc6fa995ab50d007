// What localHostInfo finds about the local host: its official name, aliases
// and IPv4 addresses. Owns what it holds; a plain value, not synchronised.
#pragma once

#include <vector>

#include "network/tz_net_address.h"
#include "tzmin/string/tz_string.h"

struct tz_host_info {
  tz_host_info() = default;
  tz_host_info(const tz_host_info&) = delete;
  tz_host_info& operator=(const tz_host_info&) = delete;
  ~tz_host_info() { clear(); }

  void clear() {
    name = tz_string();
    aliases.clear();
    for (tz_net_address* address : addresses) delete address;
    addresses.clear();
  }

  tz_string name;
  std::vector<tz_string> aliases;
  std::vector<tz_net_address*> addresses;  // owned; deleted by clear()
};

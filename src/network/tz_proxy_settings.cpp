// The proxy settings record; see tz_proxy_settings.h.
#include "network/tz_proxy_settings.h"

#include "network/tz_net_address.h"
#include "tzmin/memory/tz_wipe.h"

tz_proxy_settings::tz_proxy_settings()
    : proxyType(TZ_PROXY_NONE), proxyPort(0), proxyAddress(nullptr) {}

// The address is cloned rather than shared, because each record deletes its own proxyAddress in
// its destructor.
tz_proxy_settings::tz_proxy_settings(const tz_proxy_settings& other)
    : proxyType(other.proxyType),
      proxyHost(other.proxyHost),
      proxyPort(other.proxyPort),
      userName(other.userName),
      password(other.password),
      proxyAddress(other.proxyAddress ? other.proxyAddress->clone() : nullptr) {}

tz_proxy_settings& tz_proxy_settings::operator=(const tz_proxy_settings& other) {
  // Self-assignment returns at once. Otherwise the password would be wiped first and then copied
  // from itself.
  if (this == &other) return *this;
  // The clone is made before the old address is deleted, so the record never holds a pointer to
  // freed memory.
  tz_net_address* address = other.proxyAddress ? other.proxyAddress->clone() : nullptr;
  delete proxyAddress;
  proxyAddress = address;
  proxyType = other.proxyType;
  proxyHost = other.proxyHost;
  proxyPort = other.proxyPort;
  userName = other.userName;
  tz_wipe(&password);  // the old password's copy goes now
  password = other.password;
  return *this;
}

tz_proxy_settings::~tz_proxy_settings() {
  tz_wipe(&password);
  delete proxyAddress;
}

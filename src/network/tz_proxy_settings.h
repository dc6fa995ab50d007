// The proxy settings: which proxy, where, and the credentials for it. A plain
// record owned by its holder (tz_proxy_holder), which guards it with its lock.
#pragma once

#include <stdint.h>

#include "tzmin/string/tz_string.h"

class tz_net_address;

// proxyType values.
const uint32_t TZ_PROXY_NONE = 0;
const uint32_t TZ_PROXY_SOCKS4 = 1;
const uint32_t TZ_PROXY_SOCKS5 = 2;
const uint32_t TZ_PROXY_HTTPS = 3;

struct tz_proxy_settings {
  tz_proxy_settings();
  // Copies duplicate the texts and clone the address.
  tz_proxy_settings(const tz_proxy_settings& other);
  tz_proxy_settings& operator=(const tz_proxy_settings& other);
  ~tz_proxy_settings();

  uint32_t proxyType;
  tz_string proxyHost;
  uint32_t proxyPort;
  tz_string userName;  // may be empty
  tz_string password;  // may be empty; never printed
  // Owned; null until the protocol first resolves proxyHost, then kept.
  tz_net_address* proxyAddress;
};

// The base of the protocol object that holds the current proxy settings and
// the lock that guards them (and the cached proxy address inside them).
// Thread-safe: every access to the settings goes through settingsLock.
#pragma once

#include "network/tz_proxy_settings.h"
#include "tzmin/threads/tz_critical_section.h"

class tz_net_protocol;

class tz_proxy_holder {
 public:
  tz_proxy_holder();
  virtual ~tz_proxy_holder();
  tz_proxy_holder(const tz_proxy_holder&) = delete;
  tz_proxy_holder& operator=(const tz_proxy_holder&) = delete;

  // Replaces the settings with a copy of settings, or with none (no proxy).
  void setSettings(const tz_proxy_settings* settings);

  // A new protocol object (the caller deletes it) with a copy of settings, or,
  // for null, the settings read from the user's settings file.
  static tz_net_protocol* createProtocol(const tz_proxy_settings* settings);

  // The configured proxy type; TZ_PROXY_NONE without settings.
  uint32_t proxyType();
  // Copies the user name and password out of the settings (empty without).
  void credentials(tz_string* userName, tz_string* password);

 protected:
  tz_critical_section settingsLock;
  tz_proxy_settings* settings GUARDED_BY(settingsLock);  // owned; null for no proxy
};

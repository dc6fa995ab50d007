// The proxy-settings holder; see tz_proxy_holder.h.
#include "network/tz_proxy_holder.h"

#include "network/tz_net_protocol.h"
#include "network/tz_proxy_registry.h"
#include "network/tz_registry_file.h"

tz_proxy_holder::tz_proxy_holder() : settings(nullptr) {}

tz_proxy_holder::~tz_proxy_holder() { delete settings; }

void tz_proxy_holder::setSettings(const tz_proxy_settings* newSettings) {
  // The copy is made before locking, which keeps the allocation out of the locked section. The old
  // record is deleted under the lock, so no reader is still using it.
  tz_proxy_settings* copy = newSettings ? new tz_proxy_settings(*newSettings) : nullptr;
  tz_lock_guard guard(settingsLock);
  delete settings;
  settings = copy;
}

tz_net_protocol* tz_proxy_holder::createProtocol(const tz_proxy_settings* given) {
  tz_net_protocol* protocol = new tz_net_protocol();
  if (given) {
    protocol->setSettings(given);
  } else {
    // read is a local record filled from the registry file path, and it ends with this call.
    tz_proxy_settings read;
    tz_read_proxy_settings(tz_registry_file_path(), &read);
    protocol->setSettings(&read);
  }
  return protocol;
}

uint32_t tz_proxy_holder::proxyType() {
  tz_lock_guard guard(settingsLock);
  return settings ? settings->proxyType : TZ_PROXY_NONE;
}

void tz_proxy_holder::credentials(tz_string* userName, tz_string* password) {
  // Both copies are made under one lock, so the name and the password always come from the same
  // settings.
  tz_lock_guard guard(settingsLock);
  *userName = settings ? settings->userName : tz_string();
  *password = settings ? settings->password : tz_string();
}

// Reading the proxy settings; see tz_proxy_registry.h.
#include "network/tz_proxy_registry.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "network/tz_registry_file.h"
#include "tzmin/memory/tz_grow_array.h"
#include "tzmin/memory/tz_wipe.h"

namespace {

const char kOwnKey[] = "Software\\Corvale\\Proxy";
const char kSystemKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
// The system list is read into 256 bytes: a longer one is not taken.
const size_t kMaxProxyServer = 255;
const uint32_t kSocksPort = 1080;
const uint32_t kOtherPort = 3128;

bool beginsWithSocks(const char* name) { return strncasecmp(name, "socks", 5) == 0; }

// A decimal port 0 to 65535; false for anything else.
bool parsePort(const std::string& text, uint32_t* port) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  unsigned long value = strtoul(text.c_str(), nullptr, 10);
  if (value > 65535) return false;
  *port = static_cast<uint32_t>(value);
  return true;
}

tz_proxy_entry* findEntry(tz_grow_array* entries, const char* name) {
  for (uint32_t i = 0; i < entries->count; i++) {
    tz_proxy_entry* entry = static_cast<tz_proxy_entry*>(entries->at(i));
    if (strcasecmp(entry->name.c_str(), name) == 0) return entry;
  }
  return nullptr;
}

// The value, or its default written into the file when it is missing.
std::string ownValue(tz_registry_file* file, const char* name, const char* fallback, bool* added) {
  std::string value;
  if (file->get(kOwnKey, name, &value)) return value;
  file->set(kOwnKey, name, fallback);
  *added = true;
  return fallback;
}

}  // namespace

void tz_parse_proxy_server(const char* text, const char* protocol, tz_grow_array* entries) {
  std::string list = text ? text : "";
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    std::string item = list.substr(start, end - start);
    start = end + 1;

    size_t equals = item.find('=');
    if (equals == std::string::npos) continue;
    std::string name = item.substr(0, equals);
    std::string host = item.substr(equals + 1);
    uint32_t port = 0;
    bool hasPort = false;
    size_t colon = host.rfind(':');
    if (colon != std::string::npos) {
      if (!parsePort(host.substr(colon + 1), &port)) continue;  // a port that is no number
      hasPort = true;
      host = host.substr(0, colon);
    }
    if (strcasecmp(name.c_str(), "socks") == 0)
      name = protocol && beginsWithSocks(protocol) ? protocol : "socksv5";
    if (!hasPort) port = beginsWithSocks(name.c_str()) ? kSocksPort : kOtherPort;

    tz_proxy_entry* entry = new tz_proxy_entry();
    entry->name = tz_string(name.c_str());
    entry->host = tz_string(host.c_str());
    entry->port = port;
    entries->add(entry);
  }
}

void tz_read_proxy_settings(const std::string& path, tz_proxy_settings* settings) {
  tz_registry_file file(path);
  tz_registry_file::LoadResult loaded = file.load();
  if (loaded == tz_registry_file::kUnreadable)
    fprintf(stderr, "Proxy settings: cannot read %s; no proxy is used.\n", path.c_str());
  // Whoever can change the file or its folder could send all traffic through
  // a proxy of their choosing, or read the password.
  if (loaded == tz_registry_file::kUntrusted)
    fprintf(stderr,
            "Proxy settings: %s or its folder is a link, belongs to another user or is open to group or "
            "others; no proxy is used (make both private to you: chmod 700 on the folder, 600 on the file).\n",
            path.c_str());
  bool usable = loaded == tz_registry_file::kLoaded || loaded == tz_registry_file::kMissing;

  // 1. The program's own values, missing ones created with their defaults.
  bool added = false;
  std::string protocol = ownValue(&file, "protocol", "HTTPS", &added);
  std::string userName = ownValue(&file, "uname", "", &added);
  std::string password = ownValue(&file, "pword", "", &added);
  if (added && usable) file.save();

  // 2. The system proxy: enabled or not, and its list of proxies.
  std::string enabledText, serverText;
  bool enabled = file.get(kSystemKey, "ProxyEnable", &enabledText) &&
                 strtoul(enabledText.c_str(), nullptr, 10) != 0;
  file.get(kSystemKey, "ProxyServer", &serverText);
  if (serverText.size() > kMaxProxyServer) serverText.clear();

  tz_grow_array entries(8, 8);
  tz_parse_proxy_server(serverText.c_str(), protocol.c_str(), &entries);

  // 3. The entry of the configured protocol, else SOCKSV5, else HTTPS (made
  // empty when absent).
  tz_proxy_entry* chosen = findEntry(&entries, protocol.c_str());
  if (!chosen) chosen = findEntry(&entries, "SOCKSV5");
  if (!chosen) chosen = findEntry(&entries, "HTTPS");
  if (!chosen) {
    chosen = new tz_proxy_entry();
    chosen->name = tz_string("HTTPS");
    chosen->port = kOtherPort;
    entries.add(chosen);
  }

  // 4. The settings.
  uint32_t type = TZ_PROXY_NONE;
  if (enabled) {
    const char* name = chosen->name.c_str();
    if (strcasecmp(name, "SOCKSV5") == 0) type = TZ_PROXY_SOCKS5;
    else if (strcasecmp(name, "SOCKSV4") == 0) type = TZ_PROXY_SOCKS4;
    else if (strcasecmp(name, "HTTPS") == 0) type = TZ_PROXY_HTTPS;
  }
  *settings = tz_proxy_settings();
  settings->proxyType = type;
  settings->proxyHost = tz_string(chosen->host.c_str());
  settings->proxyPort = chosen->port;
  settings->userName = tz_string(userName.c_str());
  settings->password = tz_string(password.c_str());

  for (uint32_t i = 0; i < entries.count; i++) delete static_cast<tz_proxy_entry*>(entries.at(i));
  tz_wipe(&password);
}

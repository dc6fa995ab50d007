// Reading the proxy settings from the user's settings file (the stand-in for
// the registry, see tz_registry_file.h): the program's own values under
// "Software\Corvale\Proxy" and the system proxy's under
// "Software\Microsoft\Windows\CurrentVersion\Internet Settings".
// Not synchronised; called at start-up.
#pragma once

#include <stdint.h>

#include <string>

#include "network/tz_proxy_settings.h"
#include "tzmin/string/tz_string.h"

class tz_grow_array;

// One entry of the system proxy's "ProxyServer" list.
struct tz_proxy_entry {
  tz_string name;  // "http", "SOCKSV5", ...
  tz_string host;
  uint32_t port;
};

// Splits a "ProxyServer" text ("name=host[:port]" entries separated by ";";
// text without "=" is ignored) into new tz_proxy_entry objects appended to
// entries (the caller deletes them). An entry named "socks" takes the name
// protocol when that begins with "socks", else "socksv5"; a missing port
// becomes 1080 for a name beginning with "socks" and 3128 for any other.
void tz_parse_proxy_server(const char* text, const char* protocol, tz_grow_array* entries);

// Fills *settings from the file at path. Missing values of the program's own
// key are written to the file with their defaults ("protocol" "HTTPS",
// "uname" and "pword" empty). A file that is not private to the user (see
// tz_registry_file::load) is neither used nor written: no proxy, and one line
// on stderr says why. The password is never printed, and the copies made
// while reading are wiped (the one in *settings stays until it goes).
void tz_read_proxy_settings(const std::string& path, tz_proxy_settings* settings);

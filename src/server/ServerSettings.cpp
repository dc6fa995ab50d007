// Settings and the configuration step of start-up (see ServerSettings.h).
#include "server/ServerSettings.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "server/ConsolePrinter.h"
#include "server/HostAddress.h"
#include "server/IniFile.h"
#include "tzmin/memory/tz_malloc.h"
#include "tzmin/memory/tz_usable_memory.h"
#include "tzmin/string/tz_dotted_address.h"
#include "tzmin/string/tz_strings.h"
#include "tzmin/tz_err.h"

namespace {
const char* const kSection = "server";

SettingKey intKey(const char* key, int32_t ServerSettings::*field, int32_t byDefault, int64_t min, int64_t max,
                  const char* meaning, bool defaultOutOfRange = true) {
  SettingKey entry{key, SettingKey::kInt};
  entry.min = min;
  entry.max = max;
  entry.defaultOutOfRange = defaultOutOfRange;
  entry.intField = field;
  entry.intDefault = byDefault;
  entry.meaning = meaning;
  return entry;
}
// key with a default worked out by defaultOf when the record is made, documented as note.
SettingKey workedOut(SettingKey key, int32_t (*defaultOf)(), const char* note) {
  key.intDefaultOf = defaultOf;
  key.defaultNote = note;
  return key;
}
SettingKey boolKey(const char* key, bool ServerSettings::*field, bool byDefault, const char* meaning) {
  SettingKey entry{key, SettingKey::kBool};
  entry.boolField = field;
  entry.boolDefault = byDefault;
  entry.meaning = meaning;
  return entry;
}
SettingKey textKey(const char* key, tz_string ServerSettings::*field, const char* meaning,
                   const char* defaultNote = nullptr) {
  SettingKey entry{key, SettingKey::kText};
  entry.textField = field;
  entry.meaning = meaning;
  entry.defaultNote = defaultNote;
  return entry;
}

// Ports: the UDP door listens on port + 4, which must be a port too.
const int64_t kMaxPort = 65531;
// The most buckets of a hash table: a value beyond is a typing error more
// likely than a wish for gigabytes of empty buckets.
const int64_t kMaxTableSize = 1 << 26;
// The largest cap on the index: the file count, and the number the status message sends, are
// 32-bit signed.
const int64_t kMaxFiles = INT32_MAX;
}  // namespace

// Measured with the load generator at one million files (bench/run.sh files: 1,000 clients x
// 1,000 files, each its own record apart from the few that all clients share): the RSS after
// publishing less the RSS before, per file (204; 203 at ten million).
const int64_t ServerSettings::kIndexBytesPerFile = 204;

int32_t ServerSettings::defaultMaxFiles() {
  const uint64_t memory = tz_usable_memory();
  if (memory == 0) return 10 * 1000 * 1000;
  const uint64_t files = memory / 2 / static_cast<uint64_t>(kIndexBytesPerFile);
  if (files < 1) return 1;
  return files > static_cast<uint64_t>(kMaxFiles) ? static_cast<int32_t>(kMaxFiles) : static_cast<int32_t>(files);
}

const std::vector<SettingKey>& ServerSettings::keys() {
  // Ranges: what the server handles as the key means. Keys of limits replace
  // a value out of range by their safe default at start-up.
  static const std::vector<SettingKey> table = {
      intKey("maxClients", &ServerSettings::maxClients, 600, 1, 1000000,
             "client connections served at once; a further one is refused"),
      textKey("name", &ServerSettings::serverName, "the server's name, shown to clients and servers"),
      textKey("desc", &ServerSettings::desc, "the server's description, shown to clients and servers"),
      boolKey("public", &ServerSettings::isPublic, false,
              "announce this server to the known servers and answer other servers"),
      boolKey("logFile", &ServerSettings::logFile, false,
              "copy the console output to \"log\" and the library's output to \"tessarin.log\""),
      boolKey("console", &ServerSettings::console, true, "console output, and commands read from standard input"),
      boolKey("verbose", &ServerSettings::verbose, false, "show the network code's diagnostics"),
      intKey("port", &ServerSettings::port, 4661, 1, kMaxPort, "TCP port for clients; UDP on port + 4"),
      boolKey("stats", &ServerSettings::stats, false, "a statistics line in \"log.txt\" every 30 minutes"),
      textKey("type", &ServerSettings::indexType,
              "kind of file index: empty for keywords, substring for a full scan, white for a hash list"),
      textKey("whiteFile", &ServerSettings::whiteFile, "file of the MD4 hashes that type=white accepts"),
      textKey("thisIP", &ServerSettings::thisIP, "the server's own IPv4 address, announced to others",
              "first address of the host name"),
      intKey("threads", &ServerSettings::threads, 5, 1, 256, "worker threads that serve the connections"),
      intKey("seedPort", &ServerSettings::seedPort, 4661, 1, 65535, "port of the server put into an empty server list"),
      textKey("seedIP", &ServerSettings::seedIP, "address of the server put into an empty server list"),
      intKey("minVersion", &ServerSettings::minVersion, 50, 0, INT32_MAX, "lowest client version accepted at login",
             false),
      intKey("maxVersion", &ServerSettings::maxVersion, 2000, 0, INT32_MAX,
             "highest client version accepted at login", false),
      // Bits the server does not know are ignored.
      intKey("clientFeatures", &ServerSettings::clientFeatures, static_cast<int32_t>(kSupportedClientFeatures), 0,
             INT32_MAX, "capability bits offered to clients that announce theirs; 0 = none"),
      intKey("tableSize", &ServerSettings::tableSize, 2333, 1, kMaxTableSize,
             "starting size of the file index's tables (they grow as files arrive)"),
      intKey("loginDeadline", &ServerSettings::loginDeadline, 30, 1, 3600,
             "seconds a new connection has to complete its login"),
      intKey("maxFirstMessage", &ServerSettings::maxFirstMessage, 64 * 1024, 1024, 8 * 1024 * 1024,
             "bytes of the largest first message (the login)"),
      intKey("maxWaitingLogins", &ServerSettings::maxWaitingLogins, 8, 1, 1000000,
             "connections of one address that may wait to log in at once"),
      // The file index's limits; upper bounds far above any honest client's need.
      intKey("maxFilesPerClient", &ServerSettings::maxFilesPerClient, 10000, 1, 10000000,
             "files one client may offer; more are ignored"),
      // 0 is out of range rather than "no cap": an index without a bound is one the kernel's
      // out-of-memory killer ends, taking every client's files with it. A careful operator who
      // writes 0 (or a typo) gets the computed default and a line saying so.
      workedOut(intKey("maxFiles", &ServerSettings::maxFiles, 0, 1, kMaxFiles,
                       "files the whole index holds, once per client offering them; more are ignored"),
                defaultMaxFiles, "half the memory / 204 bytes"),
      intKey("maxTagsPerRecord", &ServerSettings::maxTagsPerRecord, 64, 1, 65535,
             "tags of one offered record; a larger record is refused"),
      intKey("maxTagLength", &ServerSettings::maxTagLength, 4096, 1, 8 << 20,
             "bytes of one tag of an offered record; a larger record is refused"),
      intKey("maxSearchNodes", &ServerSettings::maxSearchNodes, 256, 1, 65535,
             "nodes of the largest search expression, over TCP and UDP"),
      intKey("maxSearchBytes", &ServerSettings::maxSearchBytes, 16 * 1024, 1, 8 << 20,
             "bytes of the largest search expression, over TCP and UDP"),
      // The UDP door's defences. A burst below the largest datagram would never let it out.
      intKey("udpSearchResults", &ServerSettings::udpSearchResults, 20, 0, 200,
             "results of one search over UDP (200: as many as over TCP)"),
      intKey("udpAddressBurst", &ServerSettings::udpAddressBurst, 16 * 1024, 3072, INT32_MAX,
             "bytes the UDP port may send to one address at once"),
      intKey("udpAddressRate", &ServerSettings::udpAddressRate, 4 * 1024, 1, INT32_MAX,
             "bytes the UDP port may send to one address per second"),
      intKey("udpGlobalRate", &ServerSettings::udpGlobalRate, 1024 * 1024, 3072, INT32_MAX,
             "bytes the UDP port may send to all addresses per second"),
      intKey("udpBudgetAddresses", &ServerSettings::udpBudgetAddresses, 65536, 1, 16 * 1024 * 1024,
             "destinations whose UDP budget is tracked"),
      intKey("serverChallengeRate", &ServerSettings::serverChallengeRate, 4, 1, 1000,
             "address checks of newly learned servers sent per second"),
      intKey("serverChallengesPending", &ServerSettings::serverChallengesPending, 256, 1, 65536,
             "address checks of servers waiting for an answer at once"),
      intKey("serverChallengeTimeout", &ServerSettings::serverChallengeTimeout, 30, 1, 3600,
             "seconds a server has to answer an address check"),
      textKey("metricsFile", &ServerSettings::metricsFile,
              "metrics file in the Prometheus text format, replaced every metricsInterval seconds; empty: none"),
      intKey("metricsInterval", &ServerSettings::metricsInterval, 15, 1, 86400,
             "seconds between two writes of the metrics file"),
      intKey("maintenanceStep", &ServerSettings::maintenanceStep, 10000, 1, 600000,
             "milliseconds between the maintenance task's steps; shorter only for tests"),
      // The control socket. A line must hold any console command; the clients are few
      // because each has a thread of its own.
      textKey("controlSocket", &ServerSettings::controlSocket,
              "Unix socket that takes console commands while the server runs; empty: none"),
      intKey("controlClients", &ServerSettings::controlClients, 8, 1, 64,
             "control clients served at once; a further one is refused"),
      intKey("controlLineBytes", &ServerSettings::controlLineBytes, 4096, 256, 65536,
             "bytes of the longest command line on the control socket"),
      intKey("controlTimeout", &ServerSettings::controlTimeout, 30, 1, 3600,
             "seconds a control client may stay silent or leave an answer unread"),
  };
  return table;
}

SettingValue readSettingValue(const SettingKey& key, const std::string& text) {
  SettingValue value;
  const char* start = text.c_str();
  switch (key.kind) {
    case SettingKey::kInt: {
      // The reader's rule: leading blanks, a sign, digits up to the first
      // non-digit, held at the 32-bit limits.
      char* end = nullptr;
      errno = 0;
      long long number = strtoll(start, &end, 10);
      bool overflow = errno == ERANGE || number > INT32_MAX || number < INT32_MIN;
      if (number > INT32_MAX) number = INT32_MAX;
      if (number < INT32_MIN) number = INT32_MIN;
      value.number = static_cast<int32_t>(number);
      while (*end == ' ' || *end == '\t') ++end;
      char read[32];
      snprintf(read, sizeof read, "%d", value.number);
      if (end == start || *end != '\0' || overflow) {
        value.ok = false;
        value.why = std::string("not a whole number (read as ") + read + ")";
      } else if (number < key.min || number > key.max) {
        value.ok = false;
        value.why = "out of range (" + std::to_string(key.min) + " to " + std::to_string(key.max) + ")";
      }
      break;
    }
    case SettingKey::kBool:
      value.flag = tz_stricmp(start, "true") == 0;
      if (!value.flag && tz_stricmp(start, "false") != 0) {
        value.ok = false;
        value.why = "neither true nor false (read as false)";
      }
      break;
    case SettingKey::kText:
      break;
  }
  return value;
}

std::string ServerSettings::valueText(const SettingKey& key) const {
  switch (key.kind) {
    case SettingKey::kInt: return std::to_string(this->*key.intField);
    case SettingKey::kBool: return this->*key.boolField ? "true" : "false";
    case SettingKey::kText: return (this->*key.textField).c_str();
  }
  return "";
}

std::string SettingKey::defaultText() const {
  if (defaultNote) return defaultNote;
  switch (kind) {
    case kInt: return std::to_string(intDefault);
    case kBool: return boolDefault ? "true" : "false";
    case kText: return *textDefault ? textDefault : "empty";
  }
  return "";
}

std::string SettingKey::rangeText() const {
  return kind == kInt ? std::to_string(min) + " to " + std::to_string(max) : std::string();
}

ServerSettings::ServerSettings() : serverListFile("serverList.met") {
  for (const SettingKey& key : keys()) {
    switch (key.kind) {
      case SettingKey::kInt: this->*key.intField = key.intDefaultOf ? key.intDefaultOf() : key.intDefault; break;
      case SettingKey::kBool: this->*key.boolField = key.boolDefault; break;
      case SettingKey::kText: this->*key.textField = tz_string(key.textDefault); break;
    }
  }
}

ServerSettings::~ServerSettings() {
  welcomeLines.enter();
  tz_link* cursor = nullptr;
  while (char* line = static_cast<char*>(welcomeLines.next(cursor))) tz_free(line);
  welcomeLines.clear();
  welcomeLines.leave();
}

void ServerSettings::loadConfiguration(ConsolePrinter& out) {
  out.printLine("currentDir=%s", currentDirectory().c_str());

  IniFile ini;
  if (ini.open("tessarin.ini")) {
    readSettings(ini, out);
  } else {
    out.printLine("Couldn't open tessarin.ini (using defaults) \n");
    // Without a file, thisIP is absent too: the address is the local host's,
    // as the key's default promises (rather than 0.0.0.0).
    findOwnAddress(ini, out);
  }

  // Every client first receives the version line.
  char version[64];
  snprintf(version, sizeof version, "server version %d.%d.2", versionMajor, versionMinor);
  welcomeLines.prepend(tz_strdup(version));
}

void ServerSettings::readKeys(const IniFile& ini, ConsolePrinter& out) {
  for (const SettingKey& key : keys()) {
    const IniEntry* entry = ini.find(kSection, key.key);
    if (!entry) continue;
    if (key.kind == SettingKey::kText) {
      this->*key.textField = tz_string(entry->value.c_str());
      continue;
    }
    SettingValue value = readSettingValue(key, entry->value);
    if (key.kind == SettingKey::kBool) {
      this->*key.boolField = value.flag;
      continue;
    }
    bool inRange = value.number >= key.min && value.number <= key.max;
    if (inRange || !key.defaultOutOfRange) {
      this->*key.intField = value.number;
    } else {
      // A careful operator wants a running server and a clear word, not a
      // refusal to start (nor a server that takes clients and never serves them).
      out.printLine("tessarin.ini: %s=%d is out of range (%lld to %lld); using %d", key.key, value.number,
                    static_cast<long long>(key.min), static_cast<long long>(key.max), this->*key.intField);
    }
  }
}

void ServerSettings::readSettings(const IniFile& ini, ConsolePrinter& out) {
  for (const std::string& problem : ini.problems()) out.printLine("%s", problem.c_str());

  readKeys(ini, out);
  fromFile = true;
  hasWhiteFile = ini.find(kSection, "whiteFile") != nullptr;

  findOwnAddress(ini, out);

  for (int index = 0;; ++index) {
    tz_string line;
    if (!ini.getStringAt(kSection, "welcome", index, line)) break;
    welcomeLines.append(tz_strdup(line.c_str()));
  }
  filters.clear();
  for (int index = 0;; ++index) {
    tz_string text;
    if (!ini.getStringAt(kSection, "filter", index, text)) break;
    filters.emplace_back(text.c_str());
  }
}

void ServerSettings::findOwnAddress(const IniFile& ini, ConsolePrinter& out) {
  if (ini.find(kSection, "thisIP") != nullptr) {
    address = tz_parse_dotted(thisIP.c_str());
    return;
  }
  // Absent: the first address the socket layer finds for the local host.
  uint32_t found = 0;
  if (lookUpLocalHostAddress(found)) {
    address = found;
    return;
  }
  // Nothing to announce: the server still runs for local clients, and the
  // operator learns how to fix it.
  out.printLine("Couldn't find an IP address of this computer; using 0.0.0.0 (set thisIP in tessarin.ini)");
  address = 0;
}

// Settings and the configuration step of start-up (see ServerSettings.h).
#include "server/ServerSettings.h"

#include <cstdio>

#include "index/FileIndex.h"
#include "index/IndexSetup.h"
#include "server/ConsolePrinter.h"
#include "server/HostAddress.h"
#include "server/IniFile.h"
#include "server/Statistics.h"
#include "tzmin/file/tz_disk_file.h"
#include "tzmin/memory/tz_malloc.h"
#include "tzmin/string/tz_strings.h"
#include "tzmin/tz_err.h"

namespace {
const char* const kSection = "server";
// The largest starting size of the index's tables: a value beyond is a typing error more
// likely than a wish for gigabytes of empty buckets.
const int32_t kMaxTableSize = 1 << 26;
}  // namespace

// fileIndex becomes a new index of the kind that type names (null: the default KeywordIndex),
// with whiteFile (null: none) read into a white list and this object's limits. Its offers are
// counted in the statistics.
void ServerSettings::makeIndex(const char* type, const char* whiteFile) {
  IndexSetup setup;
  setup.type = type;
  setup.whiteFile = whiteFile;
  setup.offers.maxFilesPerClient = static_cast<uint32_t>(maxFilesPerClient);
  setup.offers.maxTagsPerRecord = static_cast<uint32_t>(maxTagsPerRecord);
  setup.offers.maxTagLength = static_cast<uint32_t>(maxTagLength);
  setup.search.maxNodes = static_cast<uint32_t>(maxSearchNodes);
  setup.search.maxBytes = static_cast<uint32_t>(maxSearchBytes);
  delete fileIndex;  // only when the configuration is read again (tests); null in the server
  fileIndex = makeFileIndex(setup);
  fileIndex->countOffersIn(&statistics);
}

void ServerSettings::readIndexLimits(const IniFile& ini, ConsolePrinter& out) {
  // Upper bounds far above any honest client's need; below 1 a limit would refuse everything.
  readBounded(ini, out, "maxFilesPerClient", 1, 10000000, maxFilesPerClient);
  readBounded(ini, out, "maxTagsPerRecord", 1, 65535, maxTagsPerRecord);
  readBounded(ini, out, "maxTagLength", 1, 8 << 20, maxTagLength);
  readBounded(ini, out, "maxSearchNodes", 1, 65535, maxSearchNodes);
  readBounded(ini, out, "maxSearchBytes", 1, 8 << 20, maxSearchBytes);
}

ServerSettings::ServerSettings() : serverListFile("serverList.met") { ServerRecord::port = 4661; }

ServerSettings::~ServerSettings() {
  if (logFile && logStream_) {
    if (outputStream == logStream_) outputStream = nullptr;
    delete logStream_;
    logStream_ = nullptr;
  }
  welcomeLines.enter();
  tz_link* cursor = nullptr;
  while (char* line = static_cast<char*>(welcomeLines.next(cursor))) tz_free(line);
  welcomeLines.clear();
  welcomeLines.leave();
}

void ServerSettings::setName(const char* text) { setById(kTagIdName, text); }

void ServerSettings::loadConfiguration(ConsolePrinter& out) {
  out.printLine("currentDir=%s", currentDirectory().c_str());

  IniFile ini;
  if (ini.open("tessarin.ini")) {
    readSettings(ini, out);
  } else {
    out.printLine("Couldn't open tessarin.ini (using defaults) \n");
    makeIndex(nullptr, nullptr);
    // Without a file, thisIP is absent too: the address is the local host's,
    // as the key's default promises (rather than 0.0.0.0).
    findOwnAddress(ini, out);
  }

  // Every client first receives the version line.
  char version[64];
  snprintf(version, sizeof version, "server version %d.%d.2", versionMajor, versionMinor);
  welcomeLines.prepend(tz_strdup(version));

  // The support library's output moves to "tessarin.log".
  if (logFile) {
    out.printLine("Using log file.\n");
    logStream_ = tz_open_file(tz_string("tessarin.log"), 2);
    outputStream = logStream_;  // null when it could not be opened: tz_log then writes nothing
  }
}

void ServerSettings::readBounded(const IniFile& ini, ConsolePrinter& out, const char* key, int32_t low,
                                 int32_t high, int32_t& field) {
  int32_t wanted = field;
  if (!ini.getInt(kSection, key, wanted)) return;
  if (wanted >= low && wanted <= high) {
    field = wanted;
    return;
  }
  // A careful operator wants a running server and a clear word, not a
  // refusal to start (nor a server that takes clients and never serves them).
  out.printLine("tessarin.ini: %s=%d is out of range (%d to %d); using %d", key, wanted, low, high, field);
}

void ServerSettings::readSettings(const IniFile& ini, ConsolePrinter& out) {
  for (const std::string& problem : ini.problems()) out.printLine("%s", problem.c_str());

  readBounded(ini, out, "maxClients", 1, 1000000, maxClients);

  tz_string name;
  ini.getString(kSection, "name", name);
  setName(name.c_str());

  ini.getString(kSection, "desc", desc);
  setById(kTagIdDescription, desc.c_str());

  ini.getBool(kSection, "public", isPublic);
  ini.getBool(kSection, "logFile", logFile);
  ini.getBool(kSection, "console", console);
  ini.getBool(kSection, "verbose", out.verbose);

  // The UDP door listens on port + 4.
  readBounded(ini, out, "port", 1, 65535 - 4, port);

  ini.getBool(kSection, "stats", statistics.enabled);

  tz_string type;
  ini.getString(kSection, "type", type);
  tz_string whiteFile;
  bool hasWhiteFile = ini.getString(kSection, "whiteFile", whiteFile);
  readIndexLimits(ini, out);
  makeIndex(type.c_str(), hasWhiteFile ? whiteFile.c_str() : nullptr);

  findOwnAddress(ini, out);

  readBounded(ini, out, "threads", 1, 256, threads);
  readBounded(ini, out, "seedPort", 1, 65535, seedPort);
  ini.getString(kSection, "seedIP", seedIP);
  ini.getInt(kSection, "minVersion", minVersion);
  ini.getInt(kSection, "maxVersion", maxVersion);
  // The index's hash tables need at least one bucket.
  readBounded(ini, out, "tableSize", 1, kMaxTableSize, tableSize);
  readBounded(ini, out, "loginDeadline", 1, 3600, loginDeadline);
  readBounded(ini, out, "maxFirstMessage", 1024, 8 * 1024 * 1024, maxFirstMessage);
  readBounded(ini, out, "maxWaitingLogins", 1, 1000000, maxWaitingLogins);

  readUdpDefences(ini, out);

  ServerRecord::port = static_cast<uint32_t>(port);

  for (int index = 0;; ++index) {
    tz_string line;
    if (!ini.getStringAt(kSection, "welcome", index, line)) break;
    welcomeLines.append(tz_strdup(line.c_str()));
  }

  loadFilters(
      fileIndex, [&ini](int index, tz_string& text) { return ini.getStringAt(kSection, "filter", index, text); },
      [&out](FilterMessage kind, const char* text) {
        if (kind == FilterMessage::kEcho) {
          out.printLocked("%s", text);
        } else {
          out.printLine("%s", text);
        }
      });
}

void ServerSettings::readUdpDefences(const IniFile& ini, ConsolePrinter& out) {
  const int32_t kMax = 0x7FFFFFFF;
  readBounded(ini, out, "udpSearchResults", 0, 200, udpSearchResults);
  // A burst below the largest datagram would never let that datagram out.
  readBounded(ini, out, "udpAddressBurst", 3072, kMax, udpAddressBurst);
  readBounded(ini, out, "udpAddressRate", 1, kMax, udpAddressRate);
  readBounded(ini, out, "udpGlobalRate", 3072, kMax, udpGlobalRate);
  readBounded(ini, out, "udpBudgetAddresses", 1, 16 * 1024 * 1024, udpBudgetAddresses);
  readBounded(ini, out, "serverChallengeRate", 1, 1000, serverChallengeRate);
  readBounded(ini, out, "serverChallengesPending", 1, 65536, serverChallengesPending);
  readBounded(ini, out, "serverChallengeTimeout", 1, 3600, serverChallengeTimeout);
}

void ServerSettings::findOwnAddress(const IniFile& ini, ConsolePrinter& out) {
  tz_string thisIP;
  if (ini.getString(kSection, "thisIP", thisIP)) {
    address = parseDottedAddress(thisIP.c_str());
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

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
const int32_t kDefaultTableSize = 2333;

// fileIndex becomes a new index of the kind that type names (null: the default
// KeywordIndex), with whiteFile (null: none) read into a white list. Its offers are counted in
// the statistics.
void makeIndex(const char* type, const char* whiteFile) {
  delete fileIndex;  // only when the configuration is read again (tests); null in the server
  fileIndex = makeFileIndex(type, whiteFile);
  fileIndex->countOffersIn(&statistics);
}
}  // namespace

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

void ServerSettings::readSettings(const IniFile& ini, ConsolePrinter& out) {
  ini.getInt(kSection, "maxClients", maxClients);

  tz_string name;
  ini.getString(kSection, "name", name);
  setName(name.c_str());

  ini.getString(kSection, "desc", desc);
  setById(kTagIdDescription, desc.c_str());

  ini.getBool(kSection, "public", isPublic);
  ini.getBool(kSection, "logFile", logFile);
  ini.getBool(kSection, "console", console);
  ini.getBool(kSection, "verbose", out.verbose);

  ini.getInt(kSection, "port", port);

  ini.getBool(kSection, "stats", statistics.enabled);

  tz_string type;
  ini.getString(kSection, "type", type);
  tz_string whiteFile;
  bool hasWhiteFile = ini.getString(kSection, "whiteFile", whiteFile);
  makeIndex(type.c_str(), hasWhiteFile ? whiteFile.c_str() : nullptr);

  findOwnAddress(ini, out);

  ini.getInt(kSection, "threads", threads);
  ini.getInt(kSection, "seedPort", seedPort);
  ini.getString(kSection, "seedIP", seedIP);
  ini.getInt(kSection, "minVersion", minVersion);
  ini.getInt(kSection, "maxVersion", maxVersion);
  int32_t wantedTableSize = tableSize;
  ini.getInt(kSection, "tableSize", wantedTableSize);
  if (wantedTableSize >= 1) {
    tableSize = wantedTableSize;
  } else {
    // The index's hash tables need at least one bucket; a careful operator
    // wants a running server and a clear word, not a refusal to start.
    out.printLine("tableSize %d is below 1; using %d", wantedTableSize, kDefaultTableSize);
    tableSize = kDefaultTableSize;
  }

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

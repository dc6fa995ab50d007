// The configuration file: the input is "tessarin.ini". Every value the reader finds is looked up
// through each getter the configuration uses, with the server's own keys and with the keys the
// file itself names.
#include <cctype>
#include <string>
#include <vector>

#include "server/IniFile.h"
#include "support/FuzzProcess.h"
#include "tzmin/string/tz_string.h"

namespace {

using namespace fuzz;

const char* const kKeys[] = {"maxClients", "name",     "desc",   "public",     "logFile",    "console",
                             "verbose",    "port",     "stats",  "type",       "whiteFile",  "thisIP",
                             "threads",    "seedPort", "seedIP", "minVersion", "maxVersion", "tableSize"};

// Equal but for ASCII letter case.
bool sameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

void lookUp(const IniFile& ini, const char* section, const char* key) {
  tz_string text;
  int32_t number = 0;
  bool flag = false;
  bool found = ini.getString(section, key, text);
  require(found == ini.getInt(section, key, number), "getInt and getString disagree on presence");
  require(found == ini.getBool(section, key, flag), "getBool and getString disagree on presence");
  require(found == (ini.find(section, key) != nullptr), "find and getString disagree on presence");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setUpProcess();
  IniFile ini;
  require(ini.open(scratchFile(data, size)), "the configuration file cannot be opened");
  for (const char* key : kKeys) lookUp(ini, "server", key);
  tz_string line;
  for (int i = 0; i < 4; i++) {
    ini.getStringAt("server", "welcome", i, line);
    ini.getStringAt("server", "filter", i, line);
  }
  // The entries of the file are found again through the lookup, those of the first section of a
  // name (a later section of the same name is never read).
  const std::vector<IniSection>& sections = ini.sections();
  for (size_t s = 0; s < sections.size(); s++) {
    bool shadowed = false;
    for (size_t earlier = 0; earlier < s && !shadowed; earlier++) {
      shadowed = sameText(sections[earlier].name, sections[s].name);
    }
    for (const IniEntry& entry : sections[s].entries) {
      require(sections[s].name.size() <= 1023 && entry.key.size() <= 1023 && entry.value.size() <= 1023,
              "a text longer than a line");
      lookUp(ini, sections[s].name.c_str(), entry.key.c_str());
      if (!shadowed) {
        require(ini.find(sections[s].name.c_str(), entry.key.c_str()) != nullptr,
                "an entry of the file is not found by its own section and key");
      }
    }
  }
  return 0;
}

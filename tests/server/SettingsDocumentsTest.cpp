// The documents that list the settings (the manual page's SETTINGS section,
// the README's table and the example "tessarin.ini") hold to the key table of
// the code: every key, with its default and its range, and no key the server
// does not read. A failure names each difference and prints the line the
// document should have.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "server/ServerSettings.h"

namespace {

// What a document says of one key.
struct Documented {
  std::string byDefault;
  std::string range;  // empty where the document states none
};
typedef std::map<std::string, Documented> Listing;

std::vector<std::string> linesOf(const std::string& relative) {
  std::ifstream file(std::string(TESSARIN_SOURCE_DIR) + "/" + relative);
  EXPECT_TRUE(file.good()) << relative;
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(file, line)) lines.push_back(line);
  return lines;
}

bool isListKey(const std::string& key) {
  for (int i = 0; kListSettingKeys[i]; ++i)
    if (key == kListSettingKeys[i]) return true;
  return false;
}

// README: the rows "| `key` | default | range | meaning |" of the section "### Settings".
Listing readmeListing() {
  Listing listing;
  static const std::regex row(R"(^\| `(\w+)` \| ([^|]*) \| ([^|]*) \| [^|]* \|$)");
  bool inSection = false;
  for (const std::string& line : linesOf("README.md")) {
    if (line.compare(0, 4, "### ") == 0 || line.compare(0, 3, "## ") == 0) inSection = line == "### Settings";
    std::smatch match;
    if (inSection && std::regex_match(line, match, row)) listing[match[1]] = {match[2], match[3]};
  }
  return listing;
}

// Manual page: the tags ".BR key " (default)"" or ".BR key " (default; range)"" of ".SH SETTINGS".
Listing manualListing() {
  Listing listing;
  static const std::regex tag(R"re(^\.BR (\w+) " \((.*)\)"$)re");
  bool inSection = false;
  for (const std::string& line : linesOf("packaging/tessarin-server.8")) {
    if (line.compare(0, 4, ".SH ") == 0) inSection = line == ".SH SETTINGS";
    std::smatch match;
    if (!inSection || !std::regex_match(line, match, tag)) continue;
    std::string inside = match[2];
    size_t split = inside.find("; ");
    if (split == std::string::npos) {
      listing[match[1]] = {inside, ""};
    } else {
      listing[match[1]] = {inside.substr(0, split), inside.substr(split + 2)};
    }
  }
  return listing;
}

// Example file: the commented lines ";key=default"; the range is the end "(min to max)"
// of the comment line right above.
Listing exampleListing() {
  Listing listing;
  static const std::regex keyLine(R"(^;(\w+)=(.*)$)");
  static const std::regex rangeEnd(R"(^;.*\((-?\d+ to -?\d+)\)\.?$)");
  std::vector<std::string> lines = linesOf("packaging/tessarin.ini");
  for (size_t i = 0; i < lines.size(); ++i) {
    std::smatch match;
    if (!std::regex_match(lines[i], match, keyLine)) continue;
    Documented documented{match[2], ""};
    std::smatch range;
    if (i > 0 && std::regex_match(lines[i - 1], range, rangeEnd)) documented.range = range[1];
    listing[match[1]] = documented;
  }
  return listing;
}

// The default as each document writes it: the example file shows the value itself, or
// nothing where the default is worked out or stated in words.
std::string exampleDefault(const SettingKey& key) {
  if (key.defaultNote) return "";
  return key.kind == SettingKey::kText ? key.textDefault : key.defaultText();
}

struct DocumentCase {
  const char* name;
  Listing (*read)();
  std::string (*byDefault)(const SettingKey& key);
  std::string (*expectedLine)(const SettingKey& key);
};

const DocumentCase kDocuments[] = {
    {"README.md",
     readmeListing,
     [](const SettingKey& key) { return key.defaultText(); },
     [](const SettingKey& key) {
       return "| `" + std::string(key.key) + "` | " + key.defaultText() + " | " + key.rangeText() + " | " +
              key.meaning + " |";
     }},
    {"packaging/tessarin-server.8",
     manualListing,
     [](const SettingKey& key) { return key.defaultText(); },
     [](const SettingKey& key) {
       std::string range = key.rangeText();
       return ".TP\n.BR " + std::string(key.key) + " \" (" + key.defaultText() + (range.empty() ? "" : "; " + range) +
              ")\"\n" + key.meaning + ".";
     }},
    {"packaging/tessarin.ini",
     exampleListing,
     exampleDefault,
     [](const SettingKey& key) {
       std::string range = key.rangeText();
       return std::string("; ") + key.meaning + (range.empty() ? "" : " (" + range + ")") + "\n;" + key.key + "=" +
              exampleDefault(key);
     }},
};

TEST(SettingsDocumentsTest, EachDocumentListsEveryKeyWithTheTablesDefaultAndRange) {
  for (const DocumentCase& document : kDocuments) {
    Listing listing = document.read();
    std::ostringstream differences;
    std::set<std::string> known;
    for (const SettingKey& key : ServerSettings::keys()) {
      known.insert(key.key);
      auto found = listing.find(key.key);
      std::string why;
      if (found == listing.end()) {
        why = "missing";
      } else if (found->second.byDefault != document.byDefault(key)) {
        why = "default \"" + found->second.byDefault + "\", the table's is \"" + document.byDefault(key) + "\"";
      } else if (found->second.range != key.rangeText()) {
        why = "range \"" + found->second.range + "\", the table's is \"" + key.rangeText() + "\"";
      }
      if (!why.empty()) differences << key.key << ": " << why << "; write:\n" << document.expectedLine(key) << "\n";
    }
    for (const auto& entry : listing) {
      if (!known.count(entry.first) && !isListKey(entry.first))
        differences << entry.first << ": not a key of the server\n";
    }
    EXPECT_EQ("", differences.str()) << document.name;
  }
}

}  // namespace

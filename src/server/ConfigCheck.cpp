// The settings check (see ConfigCheck.h). The single-value keys come from the
// settings table (ServerSettings::keys), so a new setting is checked and
// printed without a change here; the keys that configure other parts (index
// kind, white list, own address, welcome lines, filters) get their own checks.
#include "server/ConfigCheck.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "index/FileFilter.h"
#include "index/Search.h"
#include "server/IniFile.h"
#include "server/ServerSettings.h"
#include "tzmin/string/tz_dotted_address.h"
#include "tzmin/string/tz_strings.h"

namespace {

// The one section the server reads; matched without regard to case in findServerSection.
const char* const kSection = "server";

// One run of the check: the file is read once into ini_, each check records problems with their
// line while values_ takes what the server would use, then values, lists and problems are printed
// in that order.
class Check {
 public:
  Check(FILE* out, const char* fileName) : out_(out), fileName_(fileName) {}

  int run() {
    tz_string folder = currentDirectory();
    // An unreadable file records no problem, so the defaults are printed and the status is 0.
    if (!ini_.open(fileName_)) {
      fprintf(out_, "%s: cannot be read in %s; the server would use the defaults\n", fileName_, folder.c_str());
      printValues();
      return finish();
    }
    fprintf(out_, "%s in %s: the settings as the server reads them\n", fileName_, folder.c_str());
    // This must run first, because checkKeys and checkLists return early without server_;
    // checkSingleValues must precede checkRelations, which reads values_.
    findServerSection();
    checkLines();
    checkKeys();
    checkSingleValues();
    checkIndex();
    checkAddress();
    checkLists();
    checkRelations();
    printValues();
    printLists();
    return finish();
  }

 private:
  struct Problem {
    int line;  // 0: the file as a whole
    bool error;
    std::string text;
  };

  void problem(bool error, int line, const std::string& text) {
    (error ? errors_ : warnings_)++;
    problems_.push_back(Problem{line, error, text});
  }

  // After the values, in line order, so that the file can be read along.
  void printProblems() {
    std::stable_sort(problems_.begin(), problems_.end(),
                     [](const Problem& a, const Problem& b) { return a.line < b.line; });
    for (const Problem& p : problems_) {
      const char* kind = p.error ? "error" : "warning";
      if (p.line > 0) {
        fprintf(out_, "%s:%d: %s: %s\n", fileName_, p.line, kind, p.text.c_str());
      } else {
        fprintf(out_, "%s: %s: %s\n", fileName_, kind, p.text.c_str());
      }
    }
  }

  // The first section named "server" (the only one the server reads).
  void findServerSection() {
    for (const IniSection& section : ini_.sections()) {
      if (tz_stricmp(section.name.c_str(), kSection) != 0) continue;
      if (!server_) {
        server_ = &section;
      } else {
        problem(false, section.line,
                "a second section [" + section.name + "] is never read (the first, line " +
                    std::to_string(server_->line) + ", counts)");
      }
    }
    if (!server_) problem(false, 0, "no section [server]: every key keeps its default");
  }

  void checkLines() {
    for (const IniSkippedLine& skipped : ini_.skippedLines()) {
      if (skipped.overlong) {
        problem(true, skipped.line, "line longer than the reader takes: it is ignored");
      } else {
        problem(false, skipped.line, "line ignored (no \"=\"): " + skipped.text);
      }
    }
  }

  static const SettingKey* findKey(const std::string& key) {
    for (const SettingKey& known : ServerSettings::keys())
      if (tz_stricmp(known.key, key.c_str()) == 0) return &known;
    return nullptr;
  }

  // "welcome[3]" gives "welcome" and 3; false for any other form.
  static bool splitListKey(const std::string& key, std::string* name, int* index) {
    size_t open = key.find('[');
    // At least one character must sit between the brackets and the key must end in "]": "filter[]"
    // and "welcome[2]x" are refused.
    if (open == std::string::npos || key.size() < open + 3 || key.back() != ']') return false;
    std::string digits = key.substr(open + 1, key.size() - open - 2);
    // At most six digits, so std::stoi cannot overflow.
    if (digits.empty() || digits.size() > 6) return false;
    for (char c : digits)
      if (!isdigit(static_cast<unsigned char>(c))) return false;
    *name = key.substr(0, open);
    *index = std::stoi(digits);
    return true;
  }

  static bool isListKey(const std::string& name) {
    for (int i = 0; kListSettingKeys[i]; ++i)
      if (tz_stricmp(kListSettingKeys[i], name.c_str()) == 0) return true;
    return false;
  }

  static std::string trimmed(const std::string& text) {
    // Only blanks and tabs are trimmed; a key of blanks alone becomes empty.
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
  }

  // Unknown, misspelt and repeated keys of the server section.
  void checkKeys() {
    if (!server_) return;
    for (size_t i = 0; i < server_->entries.size(); ++i) {
      const IniEntry& entry = server_->entries[i];
      // Each key is compared, ignoring case, with every earlier one; the break reports a repeat
      // once, against its first earlier occurrence.
      for (size_t j = 0; j < i; ++j) {
        if (tz_stricmp(server_->entries[j].key.c_str(), entry.key.c_str()) == 0) {
          problem(false, entry.line,
                  "\"" + entry.key + "\" repeated: only line " + std::to_string(server_->entries[j].line) + " counts");
          break;
        }
      }
      std::string name;
      int index;
      // Known single keys and well-formed list keys pass silently; everything below becomes a
      // problem.
      if (findKey(entry.key) || (splitListKey(entry.key, &name, &index) && isListKey(name))) continue;
      // Files of older versions carry it; nothing uses it.
      if (tz_stricmp(entry.key.c_str(), "adminPort") == 0) continue;
      std::string bare = trimmed(entry.key);
      // A key that only trimming makes known is an error: "maxFiles =10" gives the key "maxFiles
      // ", whose trimmed form is a table key. Anything else unknown is only a warning.
      if (bare != entry.key && (findKey(bare) || (splitListKey(bare, &name, &index) && isListKey(name)))) {
        problem(true, entry.line, "key \"" + entry.key + "\" has blanks around it and is not read as " + bare +
                                      " (write " + bare + "=value)");
      } else {
        problem(false, entry.line, "unknown key \"" + entry.key + "\" (ignored)");
      }
    }
  }

  // Every key of the settings table, read into values_ as the server would.
  void checkSingleValues() {
    for (const SettingKey& key : ServerSettings::keys()) {
      const IniEntry* entry = ini_.find(kSection, key.key);
      if (!entry) continue;
      // Text values are taken as written, with no check.
      if (key.kind == SettingKey::kText) {
        values_.*key.textField = tz_string(entry->value.c_str());
        continue;
      }
      SettingValue value = readSettingValue(key, entry->value);
      // inRange is worked out even when reading failed, so the message can say whether the default
      // stays.
      bool inRange = value.number >= key.min && value.number <= key.max;
      if (!value.ok) {
        std::string what = std::string(key.key) + "=" + entry->value + ": " + value.why;
        // values_ still holds the default here, since each table key is assigned once and only
        // after this message.
        if (key.kind == SettingKey::kInt && key.defaultOutOfRange && !inRange)
          what += "; the default " + std::to_string(values_.*key.intField) + " is used";
        problem(true, entry->line, what);
      }
      // A bool takes value.flag whatever the outcome; an int keeps its default only when its key
      // has defaultOutOfRange and the number lies outside min..max, otherwise it takes
      // value.number even after an error.
      if (key.kind == SettingKey::kBool) {
        values_.*key.boolField = value.flag;
      } else if (!key.defaultOutOfRange || inRange) {
        values_.*key.intField = value.number;
      }
    }
  }

  void checkIndex() {
    const IniEntry* type = ini_.find(kSection, "type");
    const IniEntry* white = ini_.find(kSection, "whiteFile");
    std::string kind = type ? type->value : "";
    // Only the exact words substring and white pick those kinds; a missing or empty type is the
    // keyword index without complaint.
    if (type && kind != "" && kind != "substring" && kind != "white") {
      // Near misses are errors and other words are warnings: "type=White" or "type= white" is an
      // error, "type=keyword" a warning.
      bool caseOnly = tz_stricmp(kind.c_str(), "substring") == 0 || tz_stricmp(kind.c_str(), "white") == 0 ||
                      trimmed(kind) == "substring" || trimmed(kind) == "white";
      problem(caseOnly, type->line,
              "type=" + kind + " is read as the keyword index (the kinds are substring and white, exactly)");
    }
    // type is not null here, since kind can be "white" only when the entry exists.
    if (kind == "white" && !white) problem(false, type->line, "type=white without whiteFile: every file is refused");
    if (white && kind != "white") {
      problem(false, white->line, "whiteFile is read only with type=white");
    } else if (white) {
      FILE* hashes = fopen(white->value.c_str(), "rb");
      struct stat info;
      // A folder is refused as well as a file that does not open.
      if (!hashes || fstat(fileno(hashes), &info) != 0 || S_ISDIR(info.st_mode)) {
        problem(true, white->line, "whiteFile=" + white->value + " cannot be read: " + strerror(errno));
      }
      if (hashes) fclose(hashes);
    }
  }

  void checkAddress() {
    const IniEntry* entry = ini_.find(kSection, "thisIP");
    if (!entry) return;
    tz_dotted_read read = tz_read_dotted(entry->value.c_str());
    // The message shows what the inexact text would be read as, so the operator sees the address
    // that would be used.
    if (!read.exact) {
      char dotted[tz_dotted_size];
      tz_format_dotted(read.address, dotted);
      problem(true, entry->line, "thisIP=" + entry->value + " is not an IPv4 address (read as " + dotted + ")");
    }
  }

  // welcome[N] and filter[N]: entries past the first missing number are never
  // read; filters must parse.
  void checkLists() {
    if (!server_) return;
    for (int list = 0; kListSettingKeys[list]; ++list) {
      const char* listKey = kListSettingKeys[list];
      int count = 0;
      while (ini_.find(kSection, (std::string(listKey) + "[" + std::to_string(count) + "]").c_str())) ++count;
      for (const IniEntry& entry : server_->entries) {
        std::string name;
        int index;
        if (!splitListKey(entry.key, &name, &index) || tz_stricmp(name.c_str(), listKey) != 0) continue;
        if (index >= count) {
          problem(false, entry.line,
                  entry.key + " is never read: " + listKey + "[" + std::to_string(count) + "] is missing");
        }
      }
    }
    // Filters are parsed in the same unbroken order; the unique_ptr frees each parsed Search,
    // since only whether it parses matters.
    for (int index = 0;; ++index) {
      const IniEntry* entry = ini_.find(kSection, ("filter[" + std::to_string(index) + "]").c_str());
      if (!entry) break;
      std::unique_ptr<Search> filter(parseFilter(entry->value.c_str()));
      if (!filter) problem(true, entry->line, "filter[" + std::to_string(index) + "] does not parse: " + entry->value);
    }
  }

  void checkRelations() {
    if (values_.minVersion > values_.maxVersion) {
      const IniEntry* entry = ini_.find(kSection, "maxVersion");
      // The line points at maxVersion when set, else at minVersion, else at the whole file (0)
      // when both keep their defaults.
      if (!entry) entry = ini_.find(kSection, "minVersion");
      problem(true, entry ? entry->line : 0, "minVersion is above maxVersion: no client can log in");
    }
    const IniEntry* files = ini_.find(kSection, "maxFiles");
    const int32_t memoryHolds = ServerSettings::defaultMaxFiles();
    // Only a maxFiles set in the file is compared, and going over is a warning, not an error.
    if (files && values_.maxFiles > memoryHolds) {
      problem(false, files->line,
              "maxFiles=" + std::to_string(values_.maxFiles) + " is more than half of this machine's memory holds (" +
                  std::to_string(memoryHolds) + " files at about " +
                  std::to_string(ServerSettings::kIndexBytesPerFile) +
                  " bytes each): the kernel may end the server before the cap refuses a file");
    }
    const IniEntry* metrics = ini_.find(kSection, "metricsFile");
    if (metrics && !values_.metricsFile.empty()) {
      std::string path = values_.metricsFile.c_str();
      size_t slash = path.rfind('/');
      // The folder of the path: "logs/m.txt" gives "logs", "/m.txt" gives "/", and "m.txt" gives
      // the working folder ".".
      std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
      struct stat info;
      // Only the folder must exist and be a folder; the metrics file itself is not looked at.
      if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        problem(true, metrics->line, "metricsFile=" + path + ": the folder " + folder + " does not exist");
    }
  }

  void printValues() {
    // Every table key is printed, whether the file set it or not, in the form values_ holds it.
    for (const SettingKey& key : ServerSettings::keys())
      fprintf(out_, "%s=%s\n", key.key, values_.valueText(key).c_str());
  }

  void printLists() {
    for (int list = 0; kListSettingKeys[list]; ++list) {
      // Each list is printed only up to its first gap, the same run checkLists counted.
      for (int index = 0;; ++index) {
        std::string key = std::string(kListSettingKeys[list]) + "[" + std::to_string(index) + "]";
        const IniEntry* entry = ini_.find(kSection, key.c_str());
        if (!entry) break;
        fprintf(out_, "%s=%s\n", key.c_str(), entry->value.c_str());
      }
    }
  }

  int finish() {
    printProblems();
    fprintf(out_, "%s: %d error%s, %d warning%s\n", fileName_, errors_, errors_ == 1 ? "" : "s", warnings_,
            warnings_ == 1 ? "" : "s");
    // Warnings alone leave the status 0; any error makes it 2.
    return errors_ > 0 ? 2 : 0;
  }

  FILE* out_;
  const char* fileName_;
  IniFile ini_;
  // Points into ini_, so it stays valid as long as this Check.
  const IniSection* server_ = nullptr;  // in ini_
  ServerSettings values_;               // defaults, then what the file sets
  std::vector<Problem> problems_;
  int errors_ = 0;
  int warnings_ = 0;
};

}  // namespace

int checkConfiguration(FILE* out, const char* fileName) {
  // A fresh Check per call, so counts and problems never carry over between calls.
  Check check(out, fileName);
  return check.run();
}

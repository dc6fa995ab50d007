// The configuration file reader (see IniFile.h).
#include "server/IniFile.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tzmin/string/tz_string.h"
#include "tzmin/string/tz_strings.h"

bool IniFile::open(const char* path) {
  FILE* file = fopen(path, "r");
  if (!file) return false;
  sections_.clear();
  skipped_.clear();
  sections_.push_back(IniSection());
  char line[1024];
  int lineNumber = 1;
  bool continued = false;  // this piece continues the line before it
  while (fgets(line, sizeof line, file)) {
    char* lf = strchr(line, '\n');
    if (lf) *lf = '\0';
    bool overlong = continued || (!lf && !feof(file));
    if (overlong) skipped_.push_back(IniSkippedLine{lineNumber, line, true});
    char* cr = strchr(line, '\r');
    if (cr) *cr = '\0';
    addLine(line, lineNumber, !overlong);
    continued = !lf;
    if (lf) ++lineNumber;
  }
  fclose(file);
  return true;
}

void IniFile::addLine(const char* line, int lineNumber, bool keepSkipped) {
  if (line[0] == '[') {
    // The last "]" from the end back to the second character; none: ignored.
    const char* close = nullptr;
    for (const char* p = line + strlen(line) - 1; p >= line + 1; --p) {
      if (*p == ']') {
        close = p;
        break;
      }
    }
    if (!close) {
      if (keepSkipped) skipped_.push_back(IniSkippedLine{lineNumber, line, false});
      return;
    }
    IniSection section;
    section.name.assign(line + 1, close);
    section.line = lineNumber;
    sections_.push_back(section);
    return;
  }
  if (line[0] == ';') return;
  const char* equals = strchr(line, '=');
  if (!equals) {
    if (keepSkipped && line[strspn(line, " \t")] != '\0') skipped_.push_back(IniSkippedLine{lineNumber, line, false});
    return;
  }
  IniEntry entry;
  entry.key.assign(line, equals);
  entry.value.assign(equals + 1);
  entry.line = lineNumber;
  sections_.back().entries.push_back(entry);
}

const IniEntry* IniFile::find(const char* section, const char* key) const {
  for (const IniSection& s : sections_) {
    if (tz_stricmp(s.name.c_str(), section) != 0) continue;
    for (const IniEntry& e : s.entries) {
      if (tz_stricmp(e.key.c_str(), key) == 0) return &e;
    }
    return nullptr;  // only the first section of that name is searched
  }
  return nullptr;
}

bool IniFile::getString(const char* section, const char* key, tz_string& out) const {
  const IniEntry* entry = find(section, key);
  if (!entry) return false;
  out = tz_string(entry->value.c_str());
  return true;
}

bool IniFile::getInt(const char* section, const char* key, int32_t& out) const {
  const IniEntry* entry = find(section, key);
  if (!entry) return false;
  long long value = strtoll(entry->value.c_str(), nullptr, 10);
  if (value > INT32_MAX) value = INT32_MAX;
  if (value < INT32_MIN) value = INT32_MIN;
  out = static_cast<int32_t>(value);
  return true;
}

bool IniFile::getBool(const char* section, const char* key, bool& out) const {
  const IniEntry* entry = find(section, key);
  if (!entry) return false;
  out = tz_stricmp(entry->value.c_str(), "true") == 0;
  return true;
}

bool IniFile::getStringAt(const char* section, const char* key, int index, tz_string& out) const {
  std::string indexed = std::string(key) + "[" + std::to_string(index) + "]";
  return getString(section, indexed.c_str(), out);
}

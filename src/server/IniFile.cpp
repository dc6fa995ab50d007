// The configuration file reader (see IniFile.h).
#include "server/IniFile.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tzmin/string/tz_string.h"
#include "tzmin/string/tz_strings.h"

namespace {

// Reads one line into line (its line feed dropped), keeping at most keep
// characters; *length receives the line's full length. False at the end of
// the file with nothing read.
bool readLine(FILE* file, std::string& line, size_t keep, size_t* length) {
  line.clear();
  *length = 0;
  int c;
  bool any = false;
  while ((c = getc(file)) != EOF) {
    any = true;
    if (c == '\n') break;
    if (line.size() < keep) line.push_back(static_cast<char>(c));
    ++*length;
  }
  // A line ending in CR LF is as long as its text.
  if (*length > 0 && *length <= keep && line.back() == '\r') --*length;
  return any;
}

// The key of a line, as far as it can be told from the start of the line
// (for the message about a refused line): up to "=", at most 64 characters.
std::string keyOf(const std::string& line) {
  size_t end = std::min(line.find('='), size_t(64));
  return line.substr(0, std::min(end, line.size()));
}

}  // namespace

bool IniFile::open(const char* path) {
  FILE* file = fopen(path, "r");
  if (!file) return false;
  sections_.clear();
  problems_.clear();
  skipped_.clear();
  sections_.push_back(IniSection());
  std::string line;
  size_t length = 0;
  int number = 0;
  while (readLine(file, line, kMaxLine + 1, &length)) {
    ++number;
    if (length > kMaxLine) {
      problems_.push_back("tessarin.ini line " + std::to_string(number) + " (key \"" + keyOf(line) +
                          "\") is longer than " + std::to_string(kMaxLine) + " characters; ignored");
      skipped_.push_back(IniSkippedLine{number, keyOf(line), true});
      continue;
    }
    // Cut at the first CR, as at the line's end.
    size_t cr = line.find('\r');
    if (cr != std::string::npos) line.resize(cr);
    // A NUL byte ends the line's text, as it would for any C string.
    addLine(line.c_str(), number, true);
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

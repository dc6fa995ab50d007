// Reader of the configuration file: sections of key=value lines, read whole
// when opened, then looked up with names and keys compared without regard to
// ASCII letter case. Only the first section of a name and the first entry of a
// key count. Not synchronised: one thread (start-up) uses it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class tz_string;

struct IniEntry {
  std::string key;    // as written: blanks kept
  std::string value;  // as written: blanks kept
  int line = 0;       // line number in the file, from 1
};

struct IniSection {
  std::string name;  // as written between "[" and the last "]"; "" for the first section
  std::vector<IniEntry> entries;  // in file order
  int line = 0;      // line number of the header; 0 for the first section
};

// A line that the reader skipped although it is neither empty nor a comment
// (no "=", or a "[" without "]"), or a piece of a line past 1023 characters.
struct IniSkippedLine {
  int line = 0;
  std::string text;
  bool overlong = false;  // a piece of a longer line, read as a line of its own
};

class IniFile {
 public:
  // The longest line (without its line end) that is read; a longer one is
  // refused whole, and problems() names it.
  static constexpr size_t kMaxLine = 1023;

  // Reads the whole file (any earlier content is dropped); false when it cannot
  // be opened for reading. A line over kMaxLine characters is ignored whole
  // (cutting it would read its tail as a line of its own, which may set
  // any key), with a line in problems().
  bool open(const char* path);
  // What open refused, one line of text each, for the operator.
  const std::vector<std::string>& problems() const { return problems_; }

  // True and the value when found; false and out untouched otherwise.
  bool getString(const char* section, const char* key, tz_string& out) const;
  // The value as atoi reads it (leading blanks, a sign, digits up to the first
  // non-digit; none gives 0; out-of-range values are held at the int32 limits).
  bool getInt(const char* section, const char* key, int32_t& out) const;
  // True exactly when the value is "true" in any letter case.
  bool getBool(const char* section, const char* key, bool& out) const;
  // Looks up the key "<key>[<index>]", as welcome[0].
  bool getStringAt(const char* section, const char* key, int index, tz_string& out) const;

  // The first entry of key in the first section named section, or null.
  const IniEntry* find(const char* section, const char* key) const;

  const std::vector<IniSection>& sections() const { return sections_; }
  const std::vector<IniSkippedLine>& skippedLines() const { return skipped_; }

 private:
  // Handles one line (already cut at its line end), number lineNumber;
  // keepSkipped: a line that is skipped goes into skipped_ (a piece of an
  // overlong line is there already).
  void addLine(const char* line, int lineNumber, bool keepSkipped);

  std::vector<IniSection> sections_;  // in file order; the first is nameless
  std::vector<IniSkippedLine> skipped_;  // in file order
  std::vector<std::string> problems_;
};

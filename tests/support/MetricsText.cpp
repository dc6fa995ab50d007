// The reader of metrics files (see MetricsText.h).
#include "support/MetricsText.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "support/TempFolder.h"

namespace {

// A name must be non-empty, must not start with a digit, and may hold only letters, digits, '_'
// and ':'; "9x" and "a-b" both fail.
bool validName(const std::string& name) {
  if (name.empty() || isdigit(static_cast<unsigned char>(name[0]))) return false;
  for (char c : name)
    if (!isalnum(static_cast<unsigned char>(c)) && c != '_' && c != ':') return false;
  return true;
}

// label="value",... with plain values (no escapes are used by the server).
bool validLabels(const std::string& labels) {
  // Each comma ends a pair, so a quoted value holding a comma fails: its first piece no longer
  // ends in a quote.
  std::istringstream pairs(labels);
  std::string pair;
  while (std::getline(pairs, pair, ',')) {
    size_t equals = pair.find('=');
    if (equals == std::string::npos || !validName(pair.substr(0, equals))) return false;
    std::string value = pair.substr(equals + 1);
    // A value needs at least its two quotes: "" passes, a lone quote fails.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return false;
  }
  return true;
}

}  // namespace

double MetricsText::value(const std::string& sample) const {
  auto found = samples.find(sample);
  return found == samples.end() ? 0 : found->second;
}

// Collects every fault instead of stopping at the first, each tagged with its line number; helped
// records the names whose HELP line has been seen, so a TYPE line can check that its HELP came
// first.
MetricsText parseMetricsText(const std::string& text) {
  MetricsText result;
  std::map<std::string, bool> helped;
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    // Counted before empty lines are skipped, so the numbers match the lines of the text.
    std::string where = "line " + std::to_string(number) + ": ";
    if (line.empty()) continue;
    // Of the comment lines, only HELP and TYPE are looked at; any other line starting with '#' is
    // passed over.
    if (line[0] == '#') {
      std::istringstream words(line);
      std::string hash, keyword, name, rest;
      words >> hash >> keyword >> name;
      // rest keeps the space after the name, which is why it is compared with " counter" and "
      // gauge".
      std::getline(words, rest);
      if (keyword == "HELP") {
        helped[name] = true;
      } else if (keyword == "TYPE") {
        if (rest != " counter" && rest != " gauge") result.faults.push_back(where + "type" + rest);
        if (!helped[name]) result.faults.push_back(where + "TYPE of " + name + " without HELP");
        if (result.types.count(name)) result.faults.push_back(where + "second TYPE of " + name);
        // The type is recorded even after a fault, so later samples of the name are not also
        // reported as lacking a TYPE.
        result.types[name] = rest.substr(1);
        // "requests_total" passes; a counter named "requests", or one shorter than six characters,
        // is a fault.
        if (rest == " counter" && (name.size() < 6 || name.compare(name.size() - 6, 6, "_total") != 0))
          result.faults.push_back(where + "counter " + name + " does not end in _total");
      }
      continue;
    }
    // The value follows the last space, so label values may hold spaces: in 'a{b="x y"} 3' the
    // split comes before "3".
    size_t space = line.rfind(' ');
    if (space == std::string::npos) {
      result.faults.push_back(where + "no value: " + line);
      continue;
    }
    std::string sample = line.substr(0, space);
    std::string name = sample.substr(0, sample.find('{'));
    if (!validName(name)) result.faults.push_back(where + "bad name " + name);
    if (name != sample) {
      // The labels lie between '{' and a closing '}': for 'a{b="1"}' they are 'b="1"'.
      if (sample.back() != '}' || !validLabels(sample.substr(name.size() + 1, sample.size() - name.size() - 2)))
        result.faults.push_back(where + "bad labels " + sample);
    }
    if (!result.types.count(name)) result.faults.push_back(where + name + " has no TYPE before it");
    char* end = nullptr;
    std::string number_text = line.substr(space + 1);
    double value = strtod(number_text.c_str(), &end);
    // strtod must use up the whole text: "3" and "1e3" pass, while in "3x" end stops at 'x'.
    if (number_text.empty() || *end != '\0') result.faults.push_back(where + "bad value " + number_text);
    if (result.samples.count(sample)) result.faults.push_back(where + "second sample " + sample);
    result.samples[sample] = value;
  }
  return result;
}

// Returns "" both when promtool is absent and when it accepts the text, so callers tell the two
// apart by *ran.
std::string promtoolComplaint(const std::string& text, bool* ran) {
  const char* const kPromtool = "/usr/bin/promtool";
  *ran = access(kPromtool, X_OK) == 0;
  if (!*ran) return "";
  TempFolder folder;
  folder.write("metrics.prom", text);
  // Output and errors go to a file in a temporary folder, which is read only on a non-zero status
  // and removed when the function returns.
  std::string command = std::string(kPromtool) + " check metrics < '" + folder.file("metrics.prom") + "' > '" +
                        folder.file("complaint") + "' 2>&1";
  int status = std::system(command.c_str());
  if (status == 0) return "";
  std::string complaint = folder.read("complaint");
  // A failure that printed nothing still gives a non-empty complaint, carrying the raw status from
  // std::system.
  return complaint.empty() ? "promtool failed with status " + std::to_string(status) : complaint;
}

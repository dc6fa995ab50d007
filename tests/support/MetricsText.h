// Reads a metrics file in the Prometheus text exposition format as a
// monitoring system would, and says what is wrong with it: every sample has a
// name that a TYPE line has declared before it (with its HELP line), names and
// labels are well-formed, values are numbers, counters end in _total.
#pragma once

#include <map>
#include <string>
#include <vector>

struct MetricsText {
  // Sample ("name" or "name{labels}") to value.
  std::map<std::string, double> samples;
  // Name to "counter" or "gauge".
  std::map<std::string, std::string> types;
  // What is wrong, one entry a fault; empty for a good file.
  std::vector<std::string> faults;

  // 0 when the sample is absent.
  double value(const std::string& sample) const;
  bool has(const std::string& sample) const { return samples.count(sample) != 0; }
};

MetricsText parseMetricsText(const std::string& text);

// Runs `promtool check metrics` on text when promtool is installed: "" when it
// accepts the text, else its complaint. *ran tells whether it ran.
std::string promtoolComplaint(const std::string& text, bool* ran);

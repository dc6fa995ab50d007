// The metrics file for a monitoring system: the Prometheus text exposition
// format (version 0.0.4), as node_exporter's textfile collector reads it,
// replaced atomically so that a reader never sees half a file.
//
// What is exported is a table of Metric entries; serverMetrics() is the
// server's table, over its objects and counters, so a new counter is one line there.
// Counters end in _total and only grow from start-up; gauges are values now.
// render and write run on one thread at a time (the maintenance task); the
// values are read with relaxed atomic loads or under their owners' locks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct Metric {
  enum Kind { kCounter, kGauge };
  const char* name;    // tessarin_..., base units (seconds, bytes)
  Kind kind;
  const char* help;
  const char* labels;  // label pairs inside the braces, as reason="x"; null: none
  std::function<double()> value;
};

class MetricsFile {
 public:
  explicit MetricsFile(std::vector<Metric> metrics) : metrics_(std::move(metrics)) {}

  // The exposition text: for each name, in the order of first appearance, its
  // HELP and TYPE lines and then every sample of that name.
  std::string render() const;
  // Replaces path with render() (temporary file beside it, then a rename);
  // the file is readable by all (0644), whatever the umask. False when it
  // could not be written; the old file then stays.
  bool write(const char* path) const;

 private:
  std::vector<Metric> metrics_;
};

// The server's metrics: clients, files, activity counters from start-up,
// traffic, UDP requests, known servers and uptime. The counters and the
// objects must outlive the table; an object not given reads as 0.
struct ServerCounters;
struct ServerObjects;
std::vector<Metric> serverMetrics(const ServerCounters& counters, const ServerObjects& objects);

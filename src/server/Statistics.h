// The statistics file: the counters of client activity (ClientActivity.h) since
// the last line written, and the writing of that line ("log.txt", when the
// stats setting is on). writeLine runs on one thread (the maintenance task).
#pragma once

#include <cstdint>

#include "index/ClientActivity.h"

class Statistics : public ClientActivity {
 public:
  Statistics() = default;

  // When enabled: appends one line to the file fileName (opened for each
  // line, created when absent, never truncated): "%u,%u,%u,%u,%u,%u,%u,%u\r\n"
  // with the line's sequence number, the number of clients and of files
  // given (the server's now), then the five counters, which start again from 0. A file that
  // cannot be opened skips the line (its sequence number is used up) and
  // keeps the counts for the next one. Nothing at all when not enabled.
  void writeLine(uint32_t clients, uint32_t files, const char* fileName = kFileName);

  // The statistics file, in the working folder.
  static const char kFileName[];

  // Set from the "stats" key at start-up, before the maintenance task runs.
  bool enabled = false;
  // The number of the last line written (or skipped); the first line is 1.
  // Maintenance thread only.
  uint32_t sequence = 0;
};

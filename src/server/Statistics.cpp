// Counters of client activity and the statistics file (see Statistics.h).
#include "server/Statistics.h"

#include <cstdio>

#include "tzmin/file/tz_disk_file.h"

const char Statistics::kFileName[] = "log.txt";

void Statistics::writeLine(uint32_t clients, uint32_t files, const char* fileName) {
  if (!enabled) return;
  ++sequence;
  // Read and write, opened or created, never truncated; the line is appended.
  tz_disk_file* file = tz_open_file(tz_string(fileName), 6);
  if (!file) return;  // the counts stay for the next line
  file->seek(file->size());
  Counts counts = take();
  // The longest line is 89 characters.
  char line[260];
  int length = snprintf(line, sizeof line, "%u,%u,%u,%u,%u,%u,%u,%u\r\n", sequence, clients, files,
                        counts.logins, counts.searches, counts.offers, counts.sourceRequests,
                        counts.callbackRequests);
  file->write(line, length);
  delete file;
}

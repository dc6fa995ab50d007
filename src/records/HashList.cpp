// The hash list file reader.
#include "records/HashList.h"

#include <cstdio>
#include <cstring>

#include "tzmin/tz_log_sink.h"

// Each line is cut at the first "\n" and then at the first "\r", so both "\n" and "\r\n" endings
// leave only the digits.
void loadHashes(HashSink* index, const char* fileName) {
  FILE* file = fopen(fileName, "r");
  if (file == nullptr) {
    tz_default_log().printVerbose("Unable to load hashes: %s", fileName);
    return;
  }
  char line[256];
  while (fgets(line, sizeof line, file) != nullptr) {
    line[strcspn(line, "\n")] = '\0';
    line[strcspn(line, "\r")] = '\0';
    MD4Hash hash;
    // fromHex takes only texts of exactly 32 characters, so blank lines and the pieces of overlong
    // lines add nothing.
    if (fromHex(&hash, line)) index->addHash(hash);
  }
  fclose(file);
}

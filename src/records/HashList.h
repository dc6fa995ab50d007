// The hash list file: a text file with one digest per line in its 32-hex-digit form, read at
// start-up by the white-list index. The reader hands each digest to a HashSink, so that it knows
// nothing of the index it fills.
#pragma once

#include "records/MD4Hash.h"

// Receives the digests of a hash list file, in file order.
class HashSink {
 public:
  virtual ~HashSink() = default;
  virtual void addHash(const MD4Hash& hash) = 0;
};

// Reads the file: lines are read 255 characters at a time and cut at the first "\n" and the first
// "\r"; a line that is not exactly 32 hex digits is skipped without a message (a longer line comes
// in pieces, each refused as a line of its own). A file that cannot be opened prints
// "Unable to load hashes: %s" (printVerbose) and adds nothing.
void loadHashes(HashSink* index, const char* fileName);

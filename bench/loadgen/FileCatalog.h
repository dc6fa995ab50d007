// The files that the simulated clients share: for client c and its file j a
// fixed digest, name, size, type and format, the same in every run with the
// same seed. Every sharedEvery-th file (j a multiple of it) is one that all
// clients share (same digest and record), so that some files have many
// sources; the others belong to one client. Immutable after construction.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "loadgen/Vocabulary.h"
#include "support/TestRecord.h"

class FileCatalog {
 public:
  // sharedEvery 0: no shared files.
  FileCatalog(const Vocabulary& vocabulary, uint32_t filesPerClient, uint32_t sharedEvery, uint64_t seed);

  uint32_t filesPerClient() const { return filesPerClient_; }
  bool isShared(uint32_t file) const { return sharedEvery_ != 0 && file % sharedEvery_ == 0; }
  // The 16-byte digest of client's file.
  std::string digest(uint32_t client, uint32_t file) const;
  // The record that client offers for file: digest, Name, Size, Type, Format.
  TestRecord record(uint32_t client, uint32_t file) const;
  // The fields of the offers (0x15: a record list) that carry all of
  // client's files, at most batch files each (0: all in one).
  std::vector<std::string> offers(uint32_t client, uint32_t batch) const;

 private:
  const Vocabulary& vocabulary_;
  uint32_t filesPerClient_;
  uint32_t sharedEvery_;
  uint64_t seed_;
};

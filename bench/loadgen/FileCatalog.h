// The files that the simulated clients share: for client c and its file j a
// fixed digest, name, size, type and format, the same in every run with the
// same seed. Every sharedEvery-th file (j a multiple of it) is one that all
// clients share (same digest and record), so that some files have many
// sources; the others belong to one client. Immutable after construction.
#pragma once

#include <cstdint>
#include <random>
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
  // How many different files (a shared file once) of clients 0 to clients - 1
  // have word (lower-case) as a whole word of a string tag's text, words
  // being cut at blanks, dots, dashes and underscores: the files that the
  // server files under that keyword.
  uint64_t filesWithWord(const std::string& word, uint32_t clients) const;
  // The fields of the offers (0x15: a record list) that carry all of
  // client's files, at most batch files each (0: all in one).
  std::vector<std::string> offers(uint32_t client, uint32_t batch) const;

 private:
  // The generator of client's file: it draws the name, then the size.
  std::mt19937_64 generatorOf(uint32_t client, uint32_t file) const;

  const Vocabulary& vocabulary_;
  uint32_t filesPerClient_;
  uint32_t sharedEvery_;
  uint64_t seed_;
};

// The record that describes a client (its login record) and, in the same
// shape, each file search result: a 16-byte hash, a client ID and a port in
// front of the tags. Like every record it has no lock of its own.
#pragma once

#include <cstdint>

#include "records/MD4Hash.h"
#include "records/Meta.h"

class ClientMeta : public Meta {
 public:
  ClientMeta() = default;

  // Network form: hash (16 bytes), clientId (32-bit), port (16-bit), all
  // little-endian, then the tags in the record form. False, never an
  // exception, when a write or a read fails; a failed read keeps what it read.
  bool toNetwork(tz_file* stream) override;
  bool fromNetwork(tz_file* stream) override;
  // fromNetwork for a record as a client sends it (a login record, or a file of an offer): the
  // tags may come in the compact forms when compact is set (ClientTag.h); every tag is kept in
  // the plain form. A u64 `Size` beyond 32 bits is kept as `Size` (low 32 bits) and tag 0x3A
  // (high 32 bits); any other u64 beyond 32 bits is left out, since no plain form holds it.
  bool fromClient(tz_file* stream, bool compact);
  // The record's size plus 22.
  uint32_t byteSize() override;
  ~ClientMeta() override;
  // Copies hash, clientId and port (when other is a ClientMeta), then the tags.
  void copyFrom(const Meta* other) override;

  // In a login record the client's own user hash; in a search result the
  // file's MD4 digest.
  MD4Hash hash;
  uint32_t clientId = 0;
  uint32_t port = 0;  // 16-bit on the wire
};

// The MD4 message digest (RFC 1320), computed by our own code.
// An MD4 object is a running digest owned by one thread; the free functions are thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "records/MD4Hash.h"

class MD4 {
 public:
  MD4() { reset(); }

  // Starts a new digest, discarding anything added so far.
  void reset();
  // Feeds count bytes into the digest.
  void update(const void* data, size_t count);
  // Finishes the digest into out. The object must be reset before it is used again.
  void finish(MD4Hash* out);

 private:
  void transform(const uint8_t block[64]);

  uint32_t state_[4];
  uint64_t byteCount_;   // bytes fed so far (the message length is taken modulo 2^64 bits)
  uint8_t pending_[64];  // bytes of the block not yet complete
};

// The digest of count bytes at data.
MD4Hash md4Bytes(const void* data, size_t count);

// The digest of the whole content of the named file. Returns false (out untouched) when the file
// cannot be opened or a read fails.
bool md4File(const char* fileName, MD4Hash* out);

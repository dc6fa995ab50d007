// MD4 against the test suite of RFC 1320, fed whole and in uneven pieces, and over a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "records/MD4.h"
#include "support/TempFolder.h"

namespace {

// writeHex fills a stack buffer, which is copied into the returned string.
std::string hexOf(const MD4Hash& hash) {
  char text[kMD4HexLength + 1];
  writeHex(hash, text);
  return text;
}

struct Vector {
  const char* message;
  const char* digest;
};

const Vector kRfc1320Suite[] = {
    {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
    {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
    {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
    {"message digest", "d9130a8164549fe818874806e1c7014b"},
    {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "043f8582f241db351ce627e153e7f0e4"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "e33b4ddc9c38f2199c3e7b164fcc0536"},
};

TEST(MD4Test, DigestsMatchTheRfcSuite) {
  for (const Vector& v : kRfc1320Suite) {
    EXPECT_EQ(hexOf(md4Bytes(v.message, strlen(v.message))), v.digest) << '"' << v.message << '"';
  }
}

TEST(MD4Test, PiecewiseUpdatesGiveTheSameDigest) {
  std::string message;
  // 1000 characters cycling a to z, long enough to span many 64-byte MD4 blocks.
  for (int i = 0; i < 1000; i++) message += char('a' + i % 26);
  MD4Hash whole = md4Bytes(message.data(), message.size());
  // The sizes sit around 56 and 64 bytes, the MD4 block length and the point where the padding
  // needs another block, so buffering across block edges gets exercised.
  for (size_t piece : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 200u}) {
    MD4 md4;
    for (size_t at = 0; at < message.size(); at += piece) {
      // The last piece is shorter: for a piece size of 3, 1000 bytes leave a final update of 1
      // byte.
      md4.update(message.data() + at, std::min(piece, message.size() - at));
    }
    MD4Hash pieced;
    md4.finish(&pieced);
    EXPECT_EQ(pieced, whole) << "piece " << piece;
  }
}

TEST(MD4Test, FileDigestEqualsDigestOfItsBytes) {
  TempFolder folder;  // removed with the file however the test ends
  std::string content(20000, '\0');
  // char(i * 7) wraps modulo 256, so the content covers every byte value, zero included, and
  // exercises binary reads.
  for (size_t i = 0; i < content.size(); i++) content[i] = char(i * 7);
  folder.write("hashed.bin", content);

  MD4Hash fromFile;
  EXPECT_TRUE(md4File(folder.file("hashed.bin").c_str(), &fromFile));
  EXPECT_EQ(fromFile, md4Bytes(content.data(), content.size()));
}

TEST(MD4Test, MissingFileIsRefused) {
  MD4Hash hash;
  EXPECT_FALSE(md4File("/nonexistent/dir/file", &hash));
  // On failure the hash is left equal to a default MD4Hash, all zero bytes.
  EXPECT_EQ(hash, MD4Hash());
}

}  // namespace

// The hash list file reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "RecordTestSupport.h"
#include "records/HashList.h"
#include "support/TempFolder.h"

namespace {

using namespace records_test;

// Keeps every accepted hash as its hex text, so tests compare plain strings in arrival order.
class Collected : public HashSink {
 public:
  void addHash(const MD4Hash& hash) override {
    // The extra byte holds the terminator after the kMD4HexLength digits.
    char text[kMD4HexLength + 1];
    writeHex(hash, text);
    hashes.push_back(text);
  }
  std::vector<std::string> hashes;
};

class HashListTest : public ::testing::Test {
 protected:
  void writeFile(const std::string& content) {
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
  }

  TempFolder folder;  // removed with its files however the test ends
  std::string path = folder.file("hashes.txt");
  Collected sink;
  LogCapture log;
};

const std::string kA = "000102030405060708090a0b0c0d0e0f";
const std::string kB = "ffeeddccbbaa99887766554433221100";

TEST_F(HashListTest, ReadsValidLinesInOrderAndSkipsTheRest) {
  // Six lines but three hashes: the text line and the 31-digit line are refused, the CRLF line is
  // accepted, and the last line counts without a newline. The upper-case line comes back in lower
  // case.
  writeFile(kA + "\r\n" + "not a hash\n" + kB + " \n" + kB.substr(1) + "\n" +
            "FFEEDDCCBBAA99887766554433221100\n" + kA);
  loadHashes(&sink, path.c_str());
  EXPECT_EQ(sink.hashes, (std::vector<std::string>{kA, kB, kA}));
  EXPECT_EQ(log.all(), "");
}

TEST_F(HashListTest, OverlongLineIsReadInPiecesOfItsOwn) {
  // 255 junk characters come before the hash, so the hash lands in a later piece and is still
  // found.
  writeFile(std::string(255, 'x') + kA + "\n");
  loadHashes(&sink, path.c_str());
  EXPECT_EQ(sink.hashes, std::vector<std::string>{kA});
}

TEST_F(HashListTest, EmptyFileAddsNothing) {
  writeFile("");
  loadHashes(&sink, path.c_str());
  EXPECT_TRUE(sink.hashes.empty());
  EXPECT_EQ(log.all(), "");
}

TEST_F(HashListTest, MissingFileIsReportedVerbosely) {
  loadHashes(&sink, "/nonexistent/hashes.txt");
  EXPECT_TRUE(sink.hashes.empty());
  // A missing file adds nothing and logs a single verbose-level line naming the path.
  EXPECT_EQ(log.all(), "V:Unable to load hashes: /nonexistent/hashes.txt");
}

}  // namespace

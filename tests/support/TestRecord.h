// Records of the client protocol as black-box tests build and read them: a
// login record or a published file (16-byte hash, client ID, port, typed
// tags), lists of them, and the special tag names. Independent of the
// server's own record classes, so that tests can also build records the
// server must refuse. Plain values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/WireBytes.h"

// Tag type bytes.
namespace tagtype {
const uint8_t kHash = 1;
const uint8_t kString = 2;
const uint8_t kInt = 3;
const uint8_t kFloat = 4;
const uint8_t kBool = 5;
const uint8_t kBoolArray = 6;
const uint8_t kBlob = 7;
}  // namespace tagtype

// Special tags travel as their one-byte id.
namespace tagname {
const std::string kName("\x01", 1);
const std::string kSize("\x02", 1);
const std::string kType("\x03", 1);
const std::string kFormat("\x04", 1);
const std::string kDescription("\x0B", 1);
const std::string kPort("\x0F", 1);
const std::string kVersion("\x11", 1);
const std::string kAvailability("\x15", 1);
}  // namespace tagname

struct TestTag {
  uint8_t type = 0;
  std::string name;   // the name bytes as they travel
  std::string value;  // the value bytes as they travel
};

struct TestRecord {
  std::string hash = std::string(16, '\0');  // 16 bytes
  uint32_t clientId = 0;
  uint16_t port = 0;
  std::vector<TestTag> tags;

  TestRecord& addString(const std::string& name, const std::string& text);
  TestRecord& addInt(const std::string& name, uint32_t value);

  // The first tag of that name, or null.
  const TestTag* find(const std::string& name) const;
  // The value of the first integer tag of that name; -1 (as int64) when absent.
  int64_t intValue(const std::string& name) const;
  // The text of the first string tag of that name; empty when absent.
  std::string text(const std::string& name) const;

  // Hash, client ID, port, tag count, tags.
  void write(WireWriter& out) const;
  std::string bytes() const;
  // False when the bytes run out or a tag type is unknown.
  static bool read(WireReader& in, TestRecord* record);
};

// A 32-bit count, then the records.
std::string recordList(const std::vector<TestRecord>& records);
// False when the list cannot be read completely.
bool readRecordList(WireReader& in, std::vector<TestRecord>* records);

// A distinct 16-byte file hash for each number (and each salt).
std::string fileHash(uint32_t number, uint8_t salt = 0);
// A hash in the server's text form (console, hash list file): lower-case hex pairs.
std::string hashText(const std::string& hash);
// A published file: its hash, a "Name" and a "Size" tag.
TestRecord fileRecord(const std::string& hash, const std::string& name, uint32_t size = 1000);

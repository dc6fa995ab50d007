// Records of the client protocol for black-box tests (see TestRecord.h).
#include "support/TestRecord.h"

namespace {

// The value bytes of a tag of that type, read from in; false for an unknown type.
bool readValue(uint8_t type, WireReader& in, std::string* value) {
  switch (type) {
    case tagtype::kHash:
      *value = in.raw(16);
      return true;
    case tagtype::kString: {
      uint16_t length = in.u16();
      *value = WireWriter().u16(length).raw(in.raw(length)).bytes();
      return true;
    }
    case tagtype::kInt:
    case tagtype::kFloat:
      *value = in.raw(4);
      return true;
    case tagtype::kBool:
      *value = in.raw(1);
      return true;
    case tagtype::kBoolArray: {
      uint16_t bits = in.u16();
      *value = WireWriter().u16(bits).raw(in.raw(bits == 0 ? 0 : bits / 8 + 1)).bytes();
      return true;
    }
    case tagtype::kBlob: {
      uint32_t length = in.u32();
      *value = WireWriter().u32(length).raw(in.raw(length)).bytes();
      return true;
    }
    // An unknown type gives no length, so the reader cannot find where the next tag starts.
    default:
      return false;
  }
}

}  // namespace

TestRecord& TestRecord::addString(const std::string& name, const std::string& text) {
  // str() puts the 16-bit length before the text, which is the form text() reads back.
  tags.push_back(TestTag{tagtype::kString, name, WireWriter().str(text).bytes()});
  return *this;
}

TestRecord& TestRecord::addInt(const std::string& name, uint32_t value) {
  tags.push_back(TestTag{tagtype::kInt, name, WireWriter().u32(value).bytes()});
  return *this;
}

// The pointer points into tags, so it stops being valid once another tag is added.
const TestTag* TestRecord::find(const std::string& name) const {
  for (const TestTag& tag : tags) {
    if (tag.name == name) return &tag;
  }
  return nullptr;
}

int64_t TestRecord::intValue(const std::string& name) const {
  for (const TestTag& tag : tags) {
    // Tags of the same name but another type are skipped. Any 32-bit value fits the int64 result,
    // so -1 cannot be mistaken for a stored value, not even 0xFFFFFFFF.
    if (tag.name == name && tag.type == tagtype::kInt) return WireReader(tag.value).u32();
  }
  return -1;
}

std::string TestRecord::text(const std::string& name) const {
  for (const TestTag& tag : tags) {
    if (tag.name == name && tag.type == tagtype::kString) return WireReader(tag.value).str();
  }
  return std::string();
}

void TestRecord::write(WireWriter& out) const {
  // No length precedes a record, so a reader must walk every tag to find where the next record
  // begins.
  out.raw(hash).u32(clientId).u16(port).u32(static_cast<uint32_t>(tags.size()));
  for (const TestTag& tag : tags) out.u8(tag.type).str(tag.name).raw(tag.value);
}

std::string TestRecord::bytes() const {
  WireWriter out;
  write(out);
  return out.bytes();
}

bool TestRecord::read(WireReader& in, TestRecord* record) {
  record->hash = in.raw(16);
  record->clientId = in.u32();
  record->port = in.u16();
  uint32_t count = in.u32();
  // Tags from an earlier read are dropped first. On failure the record keeps whatever was read up
  // to that point.
  record->tags.clear();
  // The loop ends at the first short read, so a huge count in bad bytes cannot keep it running.
  for (uint32_t i = 0; i < count && in.ok(); ++i) {
    TestTag tag;
    tag.type = in.u8();
    tag.name = in.str();
    if (!readValue(tag.type, in, &tag.value)) return false;
    record->tags.push_back(tag);
  }
  return in.ok();
}

std::string recordList(const std::vector<TestRecord>& records) {
  WireWriter out;
  out.u32(static_cast<uint32_t>(records.size()));
  for (const TestRecord& record : records) record.write(out);
  return out.bytes();
}

bool readRecordList(WireReader& in, std::vector<TestRecord>* records) {
  uint32_t count = in.u32();
  records->clear();
  for (uint32_t i = 0; i < count && in.ok(); ++i) {
    TestRecord record;
    // One bad record fails the whole list, and the records before it stay in records.
    if (!TestRecord::read(in, &record)) return false;
    records->push_back(record);
  }
  return in.ok();
}

std::string fileHash(uint32_t number, uint8_t salt) {
  // Thirteen bytes: the number, its complement, a product of it and the salt. Because the number
  // itself fills the first four bytes, distinct numbers give distinct hashes.
  std::string hash = WireWriter().u32(number).u32(~number).u32(number * 2654435761u).u8(salt).bytes();
  // Three filler bytes bring the hash to 16 bytes.
  return hash + std::string(16 - hash.size(), '\x5A');
}

std::string hashText(const std::string& hash) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  // unsigned char keeps bytes above 0x7F from indexing kDigits with a negative value. The high
  // nibble comes first, so 0xA3 gives "a3" and a 16-byte hash gives 32 characters.
  for (unsigned char byte : hash) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

TestRecord fileRecord(const std::string& hash, const std::string& name, uint32_t size) {
  // Client ID and port stay 0.
  TestRecord record;
  record.hash = hash;
  record.addString(tagname::kName, name).addInt(tagname::kSize, size);
  return record;
}

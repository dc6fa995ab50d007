// Client records and lists in their network form.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "records/ClientMeta.h"
#include "records/ClientMetaList.h"
#include "records/MetaTag.h"
#include "tzmin/file/tz_memory_file.h"
#include "tzmin/memory/tz_malloc.h"

namespace {

// A growing memory stream that frees its buffer.
struct Buffer {
  // The stream writes into a 16-byte block from tz_malloc, so the destructor must hand that block
  // back with tz_free.
  tz_memory_file stream{tz_malloc(16), 0, 256};
  Buffer() { stream.seek(0); }
  ~Buffer() { tz_free(stream.data()); }
  // Only the bytes up to the stream's current position count, so unused capacity at the end of the
  // buffer never reaches the comparison.
  std::string bytes() { return std::string(reinterpret_cast<char*>(stream.data()), stream.tell()); }
};

// A read-only stream over bytes.
struct Input {
  std::string bytes;
  tz_memory_file stream;
  // The member order matters: bytes is built first, and only then can the stream point at that
  // member's storage.
  explicit Input(const std::string& b) : bytes(b), stream(&bytes[0], uint32_t(bytes.size()), 0) {}
};

// The hash runs 0xA0 to 0xAF, so the first and last written bytes are easy to check. The caller
// owns the record.
ClientMeta* sampleRecord() {
  ClientMeta* record = new ClientMeta();
  for (int i = 0; i < 16; i++) record->hash.bytes[i] = uint8_t(0xA0 + i);
  record->clientId = 0x0100007F;
  record->port = 4662;
  record->set("nick", "alpha", kTagString);
  return record;
}

TEST(ClientMetaTest, NetworkFormIsHashIdPortThenTheTags) {
  std::unique_ptr<ClientMeta> record(sampleRecord());
  Buffer out;
  ASSERT_TRUE(record->toNetwork(&out.stream));
  std::string bytes = out.bytes();
  ASSERT_EQ(record->byteSize(), bytes.size());
  EXPECT_EQ(0xA0, uint8_t(bytes[0]));
  EXPECT_EQ(0xAF, uint8_t(bytes[15]));
  // clientId 0x0100007F is written low byte first, as 7F 00 00 01.
  EXPECT_EQ(std::string("\x7F\x00\x00\x01", 4), bytes.substr(16, 4));
  // Port 4662 is 0x1236, written low byte first as 36 12.
  EXPECT_EQ(std::string("\x36\x12", 2), bytes.substr(20, 2));
  EXPECT_EQ(std::string("\x01\x00\x00\x00", 4), bytes.substr(22, 4));  // one tag
  Meta tagsOnly;
  tagsOnly.copyFrom(record.get());
  // The 22 bytes are the 16-byte hash, the 4-byte id and the 2-byte port; a plain Meta copy holds
  // only the tag count and the tags.
  EXPECT_EQ(tagsOnly.byteSize() + 22, record->byteSize());
}

TEST(ClientMetaTest, ReadsBackWhatItWrote) {
  std::unique_ptr<ClientMeta> record(sampleRecord());
  Buffer out;
  ASSERT_TRUE(record->toNetwork(&out.stream));
  Input in(out.bytes());
  ClientMeta copy;
  ASSERT_TRUE(copy.fromNetwork(&in.stream));
  EXPECT_EQ(record->hash, copy.hash);
  EXPECT_EQ(0x0100007Fu, copy.clientId);
  EXPECT_EQ(4662u, copy.port);
  char text[16];
  EXPECT_STREQ("alpha", copy.text("nick", text, sizeof(text)));
}

TEST(ClientMetaTest, ShortInputFailsWithoutAnException) {
  std::unique_ptr<ClientMeta> record(sampleRecord());
  Buffer out;
  ASSERT_TRUE(record->toNetwork(&out.stream));
  std::string bytes = out.bytes();
  // The cuts fall inside the hash (10), inside the port (21), inside the tag count (24) and one
  // byte short of the end, plus empty input; each must yield false.
  for (size_t cut : {size_t(0), size_t(10), size_t(21), size_t(24), bytes.size() - 1}) {
    SCOPED_TRACE(cut);
    Input in(bytes.substr(0, cut));
    ClientMeta copy;
    EXPECT_FALSE(copy.fromNetwork(&in.stream));
  }
}

TEST(ClientMetaTest, CopyTakesTheFieldsAndTheTags) {
  std::unique_ptr<ClientMeta> record(sampleRecord());
  ClientMeta copy;
  copy.copyFrom(record.get());
  EXPECT_EQ(record->hash, copy.hash);
  EXPECT_EQ(record->clientId, copy.clientId);
  EXPECT_EQ(record->port, copy.port);
  EXPECT_EQ(record->byteSize(), copy.byteSize());
}

TEST(ClientMetaListTest, ListRoundTripMakesClientRecords) {
  ClientMetaList list;
  list.add(sampleRecord());
  list.add(sampleRecord());
  Buffer out;
  ASSERT_TRUE(list.toNetwork(&out.stream));
  EXPECT_EQ(list.byteSize(), out.stream.tell());
  Input in(out.bytes());
  ClientMetaList back;
  ASSERT_TRUE(back.fromNetwork(&in.stream));
  ASSERT_EQ(2, back.metas.count());
  // The list stores elements that need a cast to Meta* first; the dynamic_cast then checks that
  // the read built ClientMeta records, not plain Meta.
  ClientMeta* first = dynamic_cast<ClientMeta*>(static_cast<Meta*>(back.metas.get(0)));
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(4662u, first->port);
  back.clear();
  list.clear();
}

}  // namespace

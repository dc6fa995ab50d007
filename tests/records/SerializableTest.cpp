// The list writers: count first, then the elements; a failing element stops a plain list and is
// skipped by a locked one.
#include <gtest/gtest.h>

#include "RecordTestSupport.h"
#include "records/Serializable.h"
#include "tzmin/LockedList.h"
#include "tzmin/file/tz_file.h"
#include "tzmin/tz_err.h"

namespace {

using namespace records_test;

// Writes its one byte, or fails without writing.
class Element : public Serializable {
 public:
  // With works false both writers return false before writing anything.
  Element(uint8_t byte, bool works) : byte_(byte), works_(works) {}
  // The network form sets the high bit, so the output shows which form each byte came from.
  bool toNetwork(tz_file* s) override { return works_ && s->write_8(byte_ | 0x80) == 1; }
  bool fromNetwork(tz_file*) override { return false; }
  bool toDisk(tz_file* s) override { return works_ && s->write_8(byte_) == 1; }
  bool fromDisk(tz_file*) override { return false; }
  uint32_t byteSize() override { return 1; }

 private:
  uint8_t byte_;
  bool works_;
};

class SaveListTest : public ::testing::Test {
 protected:
  void fill(LinkedList* list) {
    list->append(&a);
    list->append(&broken);
    list->append(&c);
  }
  // The middle element fails, so each list kind shows how it treats a failure between two good
  // elements.
  Element a{1, true}, broken{2, false}, c{3, true};
  LogCapture log;
};

TEST_F(SaveListTest, PlainListStopsAtTheFirstFailure) {
  LinkedList list;
  fill(&list);
  bool ok = true;
  Bytes bytes = written([&](tz_file* s) { return saveList(s, &list, ListForm::kDisk); }, &ok);
  EXPECT_FALSE(ok);
  // The count 3 is written first and covers all elements, then only the first element's byte
  // before the stop.
  EXPECT_EQ(bytes, hex("03 00 00 00 01"));
  EXPECT_EQ(log.all(), "P:ERROR: Serializable::saveList()\n");
}

TEST_F(SaveListTest, LockedListGoesOnAfterAFailure) {
  LockedList list;
  fill(&list);
  bool ok = true;
  Bytes bytes = written([&](tz_file* s) { return saveList(s, &list, ListForm::kNetwork); }, &ok);
  EXPECT_FALSE(ok);
  // The locked list writes 81 and 83 on both sides of the failed element, still returns false, and
  // logs once.
  EXPECT_EQ(bytes, hex("03 00 00 00 81 83"));
  EXPECT_EQ(log.all(), "P:ERROR: Serializable::saveList()\n");
}

TEST_F(SaveListTest, ListSizeIsFourPlusTheElements) {
  LinkedList plain;
  LockedList locked;
  fill(&plain);
  fill(&locked);
  // Four bytes of count plus one per element, the failing one included: 4 + 3 = 7.
  EXPECT_EQ(listSize(&plain), 7u);
  EXPECT_EQ(listSize(&locked), 7u);
  LinkedList empty;
  EXPECT_EQ(listSize(&empty), 4u);
}

TEST_F(SaveListTest, CountThatCannotBeWrittenRaises) {
  LinkedList list;
  // Only two of the four count bytes are accepted, and saveList raises tz_err for this instead of
  // returning false.
  ShortOutput out(2);
  EXPECT_THROW(saveList(&out, &list, ListForm::kDisk), tz_err);
}

}  // namespace

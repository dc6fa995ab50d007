// Record lists: the list file and network forms, reading rules, list files on disk and the
// operations between lists.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "RecordTestSupport.h"
#include "records/MetaList.h"
#include "records/SpecialTagTable.h"
#include "support/TempFolder.h"

namespace {

using namespace records_test;

// A tag count of 1, then one Size tag whose value 1000 (0x3E8) is written low byte first as E8 03
// 00 00.
const Bytes kSizeRecord = hex("01 00 00 00 03 01 00 02 E8 03 00 00");

// A record with one more field in front of its tags, as the derived records have.
class NumberedRecord : public Meta {
 public:
  // write_16 must report 2 bytes written before the tags follow, so a short write fails the whole
  // record.
  bool toDisk(tz_file* s) override { return s->write_16(number) == 2 && Meta::toDisk(s); }
  // read_16 throws tz_err on short input; catching it here turns a truncated number into a false
  // return, as the list reader expects.
  bool fromDisk(tz_file* s) override {
    try {
      number = s->read_16();
    } catch (const tz_err&) {
      return false;
    }
    return Meta::fromDisk(s);
  }
  uint16_t number = 0;
};

class NumberedList : public MetaList {
 public:
  // The list calls this factory for each record it creates, so reads and copies into a
  // NumberedList yield NumberedRecord objects.
  Meta* newElement() override { return new NumberedRecord(); }
};

class MetaListTest : public ::testing::Test {
 protected:
  void TearDown() override {
    list.clear();
    other.clear();
  }

  Meta* sizeRecord(uint32_t size) {
    Meta* record = new Meta();
    record->setById(kTagIdSize, &size);
    return record;
  }
  bool readDisk(MetaList* into, const Bytes& bytes) {
    Input in(bytes);
    return into->fromDisk(in.stream());
  }
  // Dot entries are skipped, so the result lists exactly the files a save left behind.
  std::vector<std::string> filesInDir() {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
      while (dirent* e = readdir(d)) {
        if (e->d_name[0] != '.') names.push_back(e->d_name);
      }
      closedir(d);
    }
    return names;
  }
  Bytes fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  LogCapture log;
  TempFolder folder;  // removed with its files however the test ends
  std::string dir = folder.path();
  MetaList list;
  MetaList other;
};

TEST_F(MetaListTest, ListFileOfOneSizeRecordHasItsDocumentedBytes) {
  list.add(sizeRecord(1000));
  // 0E is the list file's format byte, followed by the count 1 as four little-endian bytes and
  // then the record.
  EXPECT_EQ(written([this](tz_file* s) { return list.toDisk(s); }), hex("0E 01 00 00 00") + kSizeRecord);
}

TEST_F(MetaListTest, NetworkFormHasNoFormatByteAndMatchesByteSize) {
  list.add(sizeRecord(1000));
  list.add(new Meta());
  Bytes bytes = written([this](tz_file* s) { return list.toNetwork(s); });
  // Without a format byte the count comes first; the empty Meta is written as a tag count of zero.
  EXPECT_EQ(bytes, hex("02 00 00 00") + kSizeRecord + hex("00 00 00 00"));
  EXPECT_EQ(list.byteSize(), bytes.size());

  Input in(bytes);
  ASSERT_TRUE(other.fromNetwork(in.stream()));
  EXPECT_EQ(other.metas.count(), 2);
}

TEST_F(MetaListTest, WrongFormatByteIsRefusedSilently) {
  // Both a wrong format byte (0D) and empty input fail without logging anything.
  EXPECT_FALSE(readDisk(&list, hex("0D 01 00 00 00") + kSizeRecord));
  EXPECT_FALSE(readDisk(&list, Bytes{}));
  EXPECT_EQ(list.metas.count(), 0);
  EXPECT_EQ(log.all(), "");
}

TEST_F(MetaListTest, ReadAddsToTheRecordsPresent) {
  list.add(sizeRecord(1));
  // Reading appends, so the record read lands at index 1, after the one added before.
  ASSERT_TRUE(readDisk(&list, hex("0E 01 00 00 00") + kSizeRecord));
  EXPECT_EQ(list.metas.count(), 2);
  EXPECT_EQ(static_cast<Meta*>(list.metas.get(1))->intValueById(kTagIdSize), 1000u);
}

TEST_F(MetaListTest, BadRecordEndsTheReadAndKeepsTheRecordsBefore) {
  // A record claiming one tag whose type byte 09 is unknown.
  Bytes badRecord = hex("01 00 00 00 09 01 00 6E 00");
  // The count claims 3; the first record is kept, the bad second one stops the read, and the third
  // is never reached.
  EXPECT_FALSE(readDisk(&list, hex("0E 03 00 00 00") + kSizeRecord + badRecord + kSizeRecord));
  EXPECT_EQ(list.metas.count(), 1);
  EXPECT_EQ(log.all(),
            "P:ERROR: unknown type MetaTag::makeTag() 9\n"
            "P:error in tag from bytes\n"
            "P:ERROR: Meta::fromDisk()\n"
            "V:meta #:3, n=1\n"
            "P:ERROR: MetaList::fromDisk()\n");
  list.clear();
  log.reset();

  Input in(hex("02 00 00 00") + kSizeRecord + badRecord);
  EXPECT_FALSE(list.fromNetwork(in.stream()));
  EXPECT_EQ(list.metas.count(), 1);
  EXPECT_NE(log.all().find("V:meta #:2, n=1\nV:ERROR: MetaList::fromNetwork()\n"), std::string::npos);
}

TEST_F(MetaListTest, RecordCountBeyondTheInputFailsAtOnce) {
  // A count of 0xFFFFFFFF, or 0x7FFFFFFF on the network form, against a single record must fail
  // without adding any record.
  EXPECT_FALSE(readDisk(&list, hex("0E FF FF FF FF") + kSizeRecord));
  Input in(hex("FF FF FF 7F") + kSizeRecord);
  EXPECT_FALSE(list.fromNetwork(in.stream()));
  EXPECT_EQ(list.metas.count(), 0);
}

TEST_F(MetaListTest, DerivedListReadsItsOwnRecordClass) {
  NumberedList numbered;
  // 07 00 is the 16-bit number 7, read before the record's tags.
  ASSERT_TRUE(readDisk(&numbered, hex("0E 01 00 00 00 07 00") + kSizeRecord));
  NumberedRecord* record = dynamic_cast<NumberedRecord*>(static_cast<Meta*>(numbered.metas.get(0)));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->number, 7);
  EXPECT_EQ(record->intValueById(kTagIdSize), 1000u);
  numbered.clear();
}

TEST_F(MetaListTest, SavedFileLoadsBack) {
  list.add(sizeRecord(1000));
  list.add(sizeRecord(2000));
  std::string path = dir + "/serverList.met";
  ASSERT_TRUE(list.saveFile(path.c_str()));
  // The saved file holds exactly the list's disk form, and no other file is left in the folder.
  EXPECT_EQ(fileBytes(path), written([this](tz_file* s) { return list.toDisk(s); }));
  ASSERT_TRUE(other.loadFile(path.c_str()));
  EXPECT_EQ(other.metas.count(), 2);
  EXPECT_EQ(filesInDir(), std::vector<std::string>{"serverList.met"});
}

TEST_F(MetaListTest, MissingOrEmptyFileDoesNotLoad) {
  EXPECT_FALSE(list.loadFile((dir + "/none.met").c_str()));
  std::string empty = dir + "/empty.met";
  // fclose(fopen(...)) creates a zero-length file, which lacks even the format byte.
  fclose(fopen(empty.c_str(), "w"));
  EXPECT_FALSE(list.loadFile(empty.c_str()));
  EXPECT_FALSE(list.saveFile((dir + "/no/such/dir.met").c_str()));
}

TEST_F(MetaListTest, FailedSaveLeavesTheOldFileUntouched) {
  std::string path = dir + "/serverList.met";
  list.add(sizeRecord(1000));
  ASSERT_TRUE(list.saveFile(path.c_str()));
  // A mode other than the default, so the later check can show that saving kept it.
  chmod(path.c_str(), 0640);
  Bytes good = fileBytes(path);

  // A record that cannot be written (its text is too long for the wire) fails the save midway.
  Meta* unwritable = new Meta();
  // 70000 characters exceed what a two-byte string length can hold, so writing this tag fails.
  unwritable->set("text", std::string(70000, 'x').c_str(), kTagString);
  list.add(unwritable);
  list.add(sizeRecord(3));
  EXPECT_FALSE(list.saveFile(path.c_str()));
  EXPECT_EQ(fileBytes(path), good);
  // The failed save left neither a changed file nor a stray extra file.
  EXPECT_EQ(filesInDir(), std::vector<std::string>{"serverList.met"});

  // A successful save keeps the file's permissions.
  list.metas.remove(unwritable);
  delete unwritable;
  ASSERT_TRUE(list.saveFile(path.c_str()));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(MetaListTest, CopyFromMakesCopiesOfTheElementClass) {
  NumberedList numbered;
  other.add(sizeRecord(5));
  numbered.copyFrom(&other);
  Meta* copy = static_cast<Meta*>(numbered.metas.get(0));
  ASSERT_NE(dynamic_cast<NumberedRecord*>(copy), nullptr);
  // The copy is a new object of the element class, not the source's record.
  EXPECT_NE(copy, other.metas.get(0));
  EXPECT_EQ(copy->intValueById(kTagIdSize), 5u);
  // Copying a list into itself leaves its single record as it was.
  numbered.copyFrom(&numbered);
  EXPECT_EQ(numbered.metas.count(), 1);
  numbered.clear();
}

TEST_F(MetaListTest, AppendAllSharesTheRecords) {
  other.add(sizeRecord(1));
  other.add(sizeRecord(2));
  list.appendAll(&other);
  // Appending a list to itself leaves it unchanged, with two records.
  list.appendAll(&list);
  ASSERT_EQ(list.metas.count(), 2);
  EXPECT_EQ(list.metas.get(1), other.metas.get(1));
  // Only the container is emptied, so the TearDown clear of other finds nothing and the shared
  // records are cleared through list alone.
  other.metas.clear();  // the records now belong to list
}

TEST_F(MetaListTest, DumpNumbersTheRecords) {
  list.add(sizeRecord(1));
  list.add(new Meta());
  list.dump();
  // Each record gets a numbered header line, and the Size tag prints as "Size: 1".
  EXPECT_EQ(log.all(), "L:\nMeta (0)L:Size: 1L:\nMeta (1)");
}

// Four threads add 800 records in all while the main thread writes and re-reads the list 50 times;
// every snapshot must parse, and no add may be lost.
TEST_F(MetaListTest, ConcurrentAddsAndWritesStayConsistent) {
  const int kThreads = 4, kPerThread = 200;
  std::vector<std::thread> adders;
  for (int t = 0; t < kThreads; t++) {
    adders.emplace_back([this, t] {
      for (int i = 0; i < kPerThread; i++) list.add(sizeRecord(uint32_t(t * 1000 + i)));
    });
  }
  for (int i = 0; i < 50; i++) {
    Bytes bytes = written([this](tz_file* s) { return list.toNetwork(s); });
    Input in(bytes);
    MetaList copy;
    EXPECT_TRUE(copy.fromNetwork(in.stream()));
    copy.clear();
  }
  for (std::thread& t : adders) t.join();
  EXPECT_EQ(list.metas.count(), kThreads * kPerThread);
}

}  // namespace

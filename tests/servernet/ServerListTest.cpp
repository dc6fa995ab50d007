// The server list: its file (seeding, failed calls kept, atomic save, hostile bytes refused),
// finding and adding servers, the working list and the list of addresses sent to others.
#include "servernet/ServerList.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>

#include "records/RecordTestSupport.h"
#include "records/SpecialTagTable.h"
#include "servernet/ServerAddress.h"
#include "servernet/ServerNetCounters.h"
#include "support/TempFolder.h"

namespace {

using namespace records_test;

// A record whose disk form cannot be written.
class UnwritableRecord : public ServerRecord {
 public:
  bool toDisk(tz_file*) override { return false; }
};

class ServerListTest : public ::testing::Test {
 protected:

  std::string path() const { return folder.file("serverList.met"); }
  void writeFile(const Bytes& bytes) { folder.write("serverList.met", std::string(bytes.begin(), bytes.end())); }
  Bytes fileBytes() const {
    std::string content = folder.read("serverList.met");
    return Bytes(content.begin(), content.end());
  }
  // The names in the folder (to see that no temporary file stays behind).
  std::vector<std::string> folderNames() const {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.path().c_str());
    // readdir also reports the "." and ".." entries, which are skipped so that only real files are
    // counted.
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    return names;
  }
  // The list's records sit in metas in list order, so an index here is the position findOrAdd or
  // load gave the record.
  ServerRecord* at(ServerList& l, int index) { return static_cast<ServerRecord*>(l.metas.get(index)); }

  LogCapture log;
  TempFolder folder;
  ServerList list;
};

TEST_F(ServerListTest, MissingFileIsSeededFromTheSeedSettings) {
  list.load(path().c_str(), "10.0.0.1", 4661);
  ASSERT_EQ(1, list.count());
  EXPECT_EQ(tz_parse_dotted("10.0.0.1"), at(list, 0)->address);
  EXPECT_EQ(4661u, at(list, 0)->port);
  EXPECT_EQ(0u, at(list, 0)->failedCalls);
}

TEST_F(ServerListTest, UnparsableSeedLeavesTheListEmpty) {
  // The seeds are an empty string, a host name and a three-part address. None parses as a dotted
  // address, so load adds nothing.
  for (const char* seed : {"", "seed.example", "10.0.1"}) {
    ServerList fresh;
    fresh.load(path().c_str(), seed, 4661);
    EXPECT_EQ(0, fresh.count()) << seed;
    tz_memory_file out(nullptr, 0, 16);
    fresh.writeAddresses(&out);
    // With no servers, writeAddresses writes only its count byte, here 0.
    EXPECT_EQ(Bytes{0}, Bytes(out.data(), out.data() + out.size()));
    tz_free(out.data());
  }
}

TEST_F(ServerListTest, SavedListLoadsWithItsFailedCallsAndIsNotSeeded) {
  // findOrAdd returns the record held by the list, so setting failedCalls through it changes what
  // save writes.
  list.findOrAdd(tz_parse_dotted("10.0.0.2"), 4661)->failedCalls = 4;
  list.findOrAdd(tz_parse_dotted("10.0.0.3"), 5000);
  ASSERT_TRUE(list.save(path().c_str()));

  ServerList loaded;
  loaded.load(path().c_str(), "10.0.0.1", 4661);
  ASSERT_EQ(2, loaded.count());
  EXPECT_EQ(tz_parse_dotted("10.0.0.2"), at(loaded, 0)->address);
  EXPECT_EQ(4u, at(loaded, 0)->failedCalls);
  EXPECT_EQ(5000u, at(loaded, 1)->port);
  EXPECT_EQ(0u, at(loaded, 1)->failedCalls);
}

TEST_F(ServerListTest, FileIsTheListInDiskForm) {
  list.findOrAdd(tz_parse_dotted("10.0.0.2"), 4661);
  ASSERT_TRUE(list.save(path().c_str()));
  // The whole file is compared byte for byte, so any change to the disk form of a record or its
  // header breaks this test.
  Bytes expected = hex("0E 01000000") + hex("0A000002 3512 01000000 03 0100 0D 00000000");
  EXPECT_EQ(expected, fileBytes());
  // After the save only the target file is left, so no temporary file remains.
  EXPECT_EQ(std::vector<std::string>{"serverList.met"}, folderNames());
}

TEST_F(ServerListTest, FailedSaveLeavesTheOldFileAsItWas) {
  list.findOrAdd(tz_parse_dotted("10.0.0.2"), 4661);
  ASSERT_TRUE(list.save(path().c_str()));
  Bytes before = fileBytes();

  // The added record is last in the list. Its toDisk returns false, so save fails after the good
  // record has already been written.
  list.add(new UnwritableRecord());
  EXPECT_FALSE(list.save(path().c_str()));
  // The earlier file is unchanged and no temporary file is left, so a failed save never replaces
  // or damages the saved list.
  EXPECT_EQ(before, fileBytes());
  EXPECT_EQ(std::vector<std::string>{"serverList.met"}, folderNames());
  // A path whose folder does not exist also makes save return false.
  EXPECT_FALSE(list.save(folder.file("missing/serverList.met").c_str()));
}

TEST_F(ServerListTest, HostileFileBytesAreRefusedAndTheSeedIsUsed) {
  const Bytes good = hex("0A000002 3512 00000000");
  struct Case {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"empty file", Bytes()},
      {"wrong format byte", hex("0D 01000000") + good},
      {"count beyond the file", hex("0E FFFFFFFF") + good},
      {"tag count beyond the file", hex("0E 01000000 0A000002 3512 FFFFFF7F")},
      {"unknown tag type", hex("0E 01000000 0A000002 3512 01000000 08 0100 01 00")},
      {"string length 0xFFFF", hex("0E 01000000 0A000002 3512 01000000 02 0500 6162636465 FFFF")},
      {"blob longer than the file", hex("0E 01000000 0A000002 3512 01000000 07 0100 41 FFFFFF7F")},
  };
  // In every case load refuses the file as a whole and falls back to the seed, leaving exactly the
  // one seeded record.
  for (const Case& c : cases) {
    writeFile(c.bytes);
    ServerList loaded;
    loaded.load(path().c_str(), "10.0.0.1", 4661);
    ASSERT_EQ(1, loaded.count()) << c.what;
    EXPECT_EQ(tz_parse_dotted("10.0.0.1"), at(loaded, 0)->address) << c.what;
  }
}

// 299 good records and a damaged one: the good ones stay, and a save keeps them.
TEST_F(ServerListTest, DamagedRecordEndsTheLoadButKeepsTheRecordsBeforeIt) {
  const Bytes cutShort = hex("0A00");
  const Bytes unknownTag = hex("0A000002 3512 01000000 08 0100 01 00");
  // There are two kinds of damage after the good records: a record cut short two bytes in, and a
  // record with a tag of unknown type.
  for (const Bytes& damaged : {cutShort, unknownTag}) {
    Bytes bytes = hex("0E") + Bytes{44, 1, 0, 0};  // 300 records
    for (int i = 0; i < 299; i++) bytes = bytes + Bytes{127, 0, uint8_t(i / 250), uint8_t(i % 250 + 1), 0x35, 0x12, 0, 0, 0, 0};
    writeFile(bytes + damaged);
    ServerNetCounters counters;
    ServerList loaded;
    log.reset();
    loaded.load(path().c_str(), "127.0.0.99", 4661, &counters);
    EXPECT_EQ(299, loaded.count());
    EXPECT_EQ(tz_parse_dotted("127.0.0.1"), at(loaded, 0)->address);
    EXPECT_NE(std::string::npos, log.all().find("is damaged: 299 servers read before the damage are kept\n"));
    // Only the damaged record is counted as dropped; the header's count of 300 minus the 299 kept
    // gives that 1.
    EXPECT_EQ(1u, counters.serverListRecordsDropped.load());
    ASSERT_TRUE(loaded.save(path().c_str()));
    ServerList again;
    // An empty seed with port 0 means only the file's records can appear. Loading 299 back shows
    // the save kept every record read before the damage.
    again.load(path().c_str(), "", 0);
    EXPECT_EQ(299, again.count());
  }
}

TEST_F(ServerListTest, LoadKeepsTheFirst1000Servers) {
  ServerList big;
  for (int i = 0; i < 1200; i++) big.add([&] {
      ServerRecord* record = new ServerRecord();
      // The low byte is 0x7F and record i has i+1 in the bytes above it. For example, i = 0 gives
      // 0x17F, and the last record, i = 1199, gives 0x7F + (1200 << 8).
      record->address = 0x7F + (uint32_t(i + 1) << 8);  // 127.x.x.0
      record->port = 4661;
      return record;
    }());
  ASSERT_TRUE(big.save(path().c_str()));
  ServerNetCounters counters;
  ServerList loaded;
  loaded.load(path().c_str(), "", 0, &counters);
  ASSERT_EQ(ServerList::kMaxServers, loaded.count());
  EXPECT_EQ(0x7Fu + (1u << 8), at(loaded, 0)->address);
  // The last kept record is the one made at i = kMaxServers - 1, so load keeps the earliest
  // records in file order and drops the rest.
  EXPECT_EQ(0x7Fu + (uint32_t(ServerList::kMaxServers) << 8), at(loaded, ServerList::kMaxServers - 1)->address);
  // Of the 1200 records saved, 1200 - 1000 = 200 are beyond the bound.
  EXPECT_EQ(200u, counters.serverListRecordsDropped.load());
  EXPECT_NE(std::string::npos, log.all().find("200 servers beyond the first 1000 dropped"));
}

TEST_F(ServerListTest, LoadRemovesTheTemporaryFilesOfInterruptedSaves) {
  list.findOrAdd(tz_parse_dotted("127.0.0.2"), 4661);
  ASSERT_TRUE(list.save(path().c_str()));
  // The two six-character suffixes are expected to count as leftovers of an interrupted save. The
  // names "keep" (four characters) and "toolong1" (eight) are expected to stay.
  folder.write("serverList.met.a1B2c3", "half");
  folder.write("serverList.met.Zz9yX8", "");
  folder.write("serverList.met.keep", "not ours");
  folder.write("serverList.met.toolong1", "not ours");
  ServerNetCounters counters;
  ServerList loaded;
  loaded.load(path().c_str(), "", 0, &counters);
  EXPECT_EQ(1, loaded.count());
  // Only the two six-character names are removed. The other files with the same prefix are left
  // alone, as the listing below shows.
  EXPECT_EQ(2u, counters.staleTempFilesRemoved.load());
  std::vector<std::string> names = folderNames();
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{"serverList.met", "serverList.met.keep", "serverList.met.toolong1"}), names);
}

TEST_F(ServerListTest, FindOrAddAppendsUnknownServersAtTheEnd) {
  uint32_t a = tz_parse_dotted("10.0.0.2");
  ServerRecord* first = list.findOrAdd(a, 4661);
  // The same host on another port is expected to be a different server.
  ServerRecord* other = list.findOrAdd(a, 4662);  // same host, other port: another server
  EXPECT_NE(first, other);
  EXPECT_EQ(first, list.findOrAdd(a, 4661));
  EXPECT_EQ(first, list.find(a, 4661));
  EXPECT_EQ(nullptr, list.find(a, 4663));
  EXPECT_EQ(2, list.count());
  // The new server is appended after the first, which keeps its position.
  EXPECT_EQ(other, at(list, 1));
}

TEST_F(ServerListTest, ListStopsGrowingAtItsBound) {
  // Addresses 1 to kMaxServers fill the list to its bound.
  for (int i = 0; i < ServerList::kMaxServers; i++) ASSERT_NE(nullptr, list.findOrAdd(uint32_t(i + 1), 4661));
  // An unknown server is refused with nullptr once the list is full.
  EXPECT_EQ(nullptr, list.findOrAdd(0x7FFFFFFF, 4661));
  EXPECT_NE(nullptr, list.findOrAdd(1, 4661));  // known servers are still found
  EXPECT_EQ(ServerList::kMaxServers, list.count());
}

TEST_F(ServerListTest, MarkAliveListsEachServerOnce) {
  ServerRecord* a = list.findOrAdd(1, 4661);
  ServerRecord* b = list.findOrAdd(2, 4661);
  // Marking a twice adds it to the working list only once. Its place is where it was first marked.
  list.markAlive(a);
  list.markAlive(b);
  list.markAlive(a);
  EXPECT_EQ(2, list.working.count());
  EXPECT_EQ(a, list.working.get(0));
  EXPECT_EQ(b, list.working.get(1));
}

TEST_F(ServerListTest, WriteAddressesSendsTheFirst230Servers) {
  // There are 300 servers, address 0x0A000000 + i and port 4000 + i, which is more than
  // writeAddresses sends.
  for (int i = 0; i < 300; i++) list.findOrAdd(uint32_t(0x0A000000 + i), uint32_t(4000 + i));
  tz_memory_file out(nullptr, 0, 256);
  list.writeAddresses(&out);
  Bytes bytes(out.data(), out.data() + out.size());
  tz_free(out.data());
  // One count byte, then 6 bytes per server (a 32-bit address and a 16-bit port): 1 + 230 * 6 =
  // 1381.
  ASSERT_EQ(1u + 230 * 6, bytes.size());
  EXPECT_EQ(230, bytes[0]);
  Input input(Bytes(bytes.begin() + 1, bytes.end()));
  for (int i = 0; i < 230; i++) {
    EXPECT_EQ(uint32_t(0x0A000000 + i), input.stream()->read_32());
    EXPECT_EQ(uint16_t(4000 + i), input.stream()->read_16());
  }
}

TEST_F(ServerListTest, ConcurrentAddsSavesAndAddressWritesStayConsistent) {
  std::thread adder([&] {
    for (int i = 0; i < 400; i++) {
      ServerRecord* record = list.findOrAdd(uint32_t(i % 100 + 1), 4661);
      // The adder changes failedCalls and the working list only between metas' enter and leave.
      // The saves and address writes on this thread run while it does so.
      list.metas.enter();
      record->failedCalls++;
      list.markAlive(record);
      list.metas.leave();
    }
  });
  // The adder runs until joined: a failure here is counted, not returned from.
  int failedSaves = 0;
  for (int i = 0; i < 20; i++) {
    if (!list.save(path().c_str())) failedSaves++;
    tz_memory_file out(nullptr, 0, 256);
    list.writeAddresses(&out);
    tz_free(out.data());
  }
  adder.join();
  EXPECT_EQ(0, failedSaves);
  // i % 100 + 1 yields only addresses 1 to 100, so 400 calls add just 100 servers.
  EXPECT_EQ(100, list.count());
  EXPECT_EQ(100, list.working.count());
  ASSERT_TRUE(list.save(path().c_str()));
  ServerList loaded;
  loaded.load(path().c_str(), "", 0);
  EXPECT_EQ(100, loaded.count());
  // Each address is taken 4 times in 400 rounds, so the first record's failedCalls is 4 after the
  // reload.
  EXPECT_EQ(4u, at(loaded, 0)->failedCalls);
}

}  // namespace

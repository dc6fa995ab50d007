// The self-tests of the console command "test" (see SelfTests.h). Each builds
// its own small objects, exercises the unit's main operations and checks the
// results; nothing outside the test's own objects is touched.
#include "server/SelfTests.h"

#include <cstdint>
#include <cstring>

#include "records/Meta.h"
#include "records/ServerRecord.h"
#include "records/SpecialTagTable.h"
#include "servernet/ServerList.h"
#include "tzmin/BoolArray.h"
#include "tzmin/HashTable.h"
#include "tzmin/LinkedList.h"
#include "tzmin/file/tz_memory_file.h"
#include "tzmin/memory/tz_malloc.h"
#include "tzmin/string/tz_strings.h"
#include "tzmin/tz_err.h"

namespace {

// A growing memory stream whose buffer goes with it.
class ScratchStream {
 public:
  ScratchStream() : stream_(nullptr, 0, 256) {}
  ~ScratchStream() { tz_free(stream_.data()); }
  ScratchStream(const ScratchStream&) = delete;
  ScratchStream& operator=(const ScratchStream&) = delete;
  tz_memory_file* operator->() { return &stream_; }
  tz_memory_file* get() { return &stream_; }

 private:
  tz_memory_file stream_;
};

// Keys that share a bucket and keys that do not; several items per key;
// removal of items and of whole keys.
class HashTable32Test : public SelfTest {
 public:
  const char* name() const override { return "hash table"; }
  bool run() override {
    HashTable32 table;
    table.init(7);
    int items[4] = {0, 1, 2, 3};
    table.add(3, &items[0]);
    table.add(10, &items[1]);  // the same bucket as 3
    table.add(3, &items[2]);
    table.add(5, &items[3]);
    HashEntry32* three = table.find(3);
    if (!three || three->key != 3 || three->count() != 2) return false;
    if (three->get(0) != &items[0] || three->get(1) != &items[2]) return false;
    HashEntry32* ten = table.find(10);
    if (!ten || ten->count() != 1 || ten->first() != &items[1]) return false;
    if (table.find(17) != nullptr) return false;  // same bucket, never added
    table.remove(3, &items[0]);
    three = table.find(3);
    if (!three || three->count() != 1 || three->first() != &items[2]) return false;
    table.remove(3, &items[2]);  // the last item: the key goes
    if (table.find(3) != nullptr || table.find(10) == nullptr) return false;
    table.removeKey(5);
    return table.find(5) == nullptr && table.find(10) != nullptr;
  }
};

// Words between delimiters, runs of delimiters, the last word, a token cut
// at the buffer's size, and a text that holds only delimiters.
class TokenizerTest : public SelfTest {
 public:
  const char* name() const override { return "tz_strtok"; }
  bool run() override {
    const char* text = "  alpha,,beta\tgamma";
    const char* expected[3] = {"alpha", "beta", "gamma"};
    char token[16];
    int position = 0;
    for (int i = 0; i < 3; ++i) {
      position = tz_strtok(text, " ,\t", position, token, sizeof token);
      if (position == 0 || strcmp(token, expected[i]) != 0) return false;
      if ((i < 2) != (position > 0)) return false;  // -1 only after the last word
    }
    if (tz_strtok("abcdef", " ", 0, token, 4) != 3 || strcmp(token, "abc") != 0) return false;
    return tz_strtok(" , ", " ,", 0, token, sizeof token) == 0;
  }
};

// Case-insensitive substring search: found in either case, at the right
// place, the first occurrence; not found; the empty needle.
class CaseInsensitiveSearchTest : public SelfTest {
 public:
  const char* name() const override { return "stristr"; }
  bool run() override {
    const char* haystack = "The Best of Times, the best";
    if (stristr(haystack, "BEST") != haystack + 4) return false;
    if (stristr(haystack, "tImEs") != haystack + 12) return false;
    if (stristr(haystack, "worst") != nullptr) return false;
    if (stristr(haystack, "best!") != nullptr) return false;  // runs past the end
    return stristr(haystack, "") == haystack;
  }
};

// A record with a special string tag, a special integer tag and a tag with a
// free name goes out in its network form and comes back equal.
class TagRecordTest : public SelfTest {
 public:
  const char* name() const override { return "tag records"; }
  bool run() override {
    Meta original;
    original.setById(kTagIdName, "self test.mp3");
    uint32_t size = 1234567;
    original.setById(kTagIdSize, &size);
    original.set("artist", "nobody", kTagString);
    ScratchStream stream;
    if (!original.toNetwork(stream.get())) return false;
    if (stream->tell() != original.byteSize()) return false;
    stream->seek(0);
    Meta copy;
    if (!copy.fromNetwork(stream.get())) return false;
    if (copy.tags.count() != 3) return false;
    const char* name = static_cast<const char*>(copy.valueById(kTagIdName));
    const char* artist = static_cast<const char*>(copy.value("artist"));
    return name && strcmp(name, "self test.mp3") == 0 && copy.intValueById(kTagIdSize) == size && artist &&
           strcmp(artist, "nobody") == 0;
  }
};

// Bits set and cleared, indexes outside the array, and the stream form.
class BitArrayTest : public SelfTest {
 public:
  const char* name() const override { return "bit array"; }
  bool run() override {
    BoolArray bits(20);
    bits.set(0, true);
    bits.set(9, true);
    bits.set(19, true);
    bits.set(9, false);
    bits.set(20, true);  // outside: ignored
    if (bits.get(0) != 1 || bits.get(9) != 0 || bits.get(19) != 1 || bits.get(20) != 0) return false;
    ScratchStream stream;
    bits.write(stream.get());
    if (static_cast<int>(stream->tell()) != bits.encodedSize()) return false;
    stream->seek(0);
    BoolArray copy;
    copy.read(stream.get());
    if (copy.bitCount != 20) return false;
    for (int i = 0; i < 20; ++i) {
      if (copy.get(i) != bits.get(i)) return false;
    }
    return true;
  }
};

// Order after append, prepend and insertAt; removal; the cursor walk.
class LinkedListTest : public SelfTest {
 public:
  const char* name() const override { return "linked list"; }
  bool run() override {
    int a = 1, b = 2, c = 3, d = 4;
    LinkedList list;
    list.append(&b);
    list.prepend(&a);
    list.append(&d);
    list.insertAt(2, &c);
    int* expected[4] = {&a, &b, &c, &d};
    if (list.count() != 4) return false;
    int index = 0;
    tz_link* cursor = nullptr;
    while (int* item = static_cast<int*>(list.next(cursor))) {
      if (index >= 4 || item != expected[index++]) return false;
    }
    if (index != 4) return false;
    if (!list.remove(&b) || list.remove(&b) || list.count() != 3) return false;
    if (list.get(1) != &c || list.last() != &d || list.contains(&b)) return false;
    list.clear();
    return list.count() == 0 && list.first() == nullptr;
  }
};

// Servers found and added, a duplicate not added twice, and the list file's
// form written and read back.
class ServerListTest : public SelfTest {
 public:
  const char* name() const override { return "server list"; }
  bool run() override {
    ServerList list;
    ServerRecord* first = list.findOrAdd(0x0100007F, 4661);
    ServerRecord* second = list.findOrAdd(0x0200000A, 5000);
    if (!first || !second || first == second) return false;
    if (list.findOrAdd(0x0100007F, 4661) != first || list.count() != 2) return false;
    if (list.find(0x0200000A, 5000) != second || list.find(0x0200000A, 5001) != nullptr) return false;
    ScratchStream stream;
    if (!list.toDisk(stream.get())) return false;
    stream->seek(0);
    ServerList copy;
    if (!copy.fromDisk(stream.get()) || copy.count() != 2) return false;
    return copy.find(0x0100007F, 4661) != nullptr && copy.find(0x0200000A, 5000) != nullptr;
  }
};

// One factory per test, in the order in which they run.
typedef SelfTest* (*SelfTestFactory)();

template <class T>
SelfTest* make() {
  return new T;
}

const SelfTestFactory kSelfTests[] = {
    make<HashTable32Test>, make<TokenizerTest>, make<CaseInsensitiveSearchTest>, make<TagRecordTest>,
    make<BitArrayTest>,    make<LinkedListTest>, make<ServerListTest>,
};

}  // namespace

bool runSelfTests(const char** failed) {
  for (SelfTestFactory factory : kSelfTests) {
    SelfTest* test = factory();
    bool passed = false;
    try {
      passed = test->run();
    } catch (const tz_err&) {
      // A unit that raises where it should not has failed its test; the
      // server that asked for the test goes on serving.
    }
    if (!passed && failed) *failed = test->name();
    delete test;
    if (!passed) return false;
  }
  return true;
}

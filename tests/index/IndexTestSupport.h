// Helpers of the index tests: records built from a few tags, expressions read from bytes, and the
// record test helpers (byte vectors, streams, message capture).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "index/FileIndex.h"
#include "index/ResultPage.h"
#include "index/Search.h"
#include "index/Source.h"
#include "index/StringTermNode.h"
#include "records/ClientMeta.h"
#include "records/ClientMetaList.h"
#include "records/Meta.h"
#include "records/MetaTag.h"
#include "records/RecordTestSupport.h"
#include "records/SpecialTagTable.h"

namespace index_test {

using records_test::Bytes;
using records_test::operator+;
using records_test::hex;
using records_test::Input;
using records_test::LogCapture;
using records_test::text;

// Adds a string tag; a special tag when id is given.
inline void addText(Meta* record, int id, const char* value) { record->addTag(makeTagById(id, value)); }
inline void addText(Meta* record, const char* name, const char* value) {
  record->addTag(makeTag(kTagString, name, value));
}
inline void addNumber(Meta* record, int id, uint32_t value) { record->addTag(makeTagById(id, &value)); }

// A record with a "Name" tag.
inline void nameRecord(Meta* record, const char* name) { addText(record, kTagIdName, name); }

// Reads an expression; false when it is unreadable.
inline bool parse(Search* search, const Bytes& bytes) {
  Input input(bytes);
  return search->fromNetwork(input.stream());
}

// The wire form of a text term.
inline Bytes termBytes(const std::string& word) {
  Bytes bytes = hex("01");
  bytes.push_back(uint8_t(word.size()));
  bytes.push_back(uint8_t(word.size() >> 8));
  return bytes + text(word);
}

// The text form of an expression.
inline std::string textOf(const Search& search) {
  std::string buffer;
  return search.toText(buffer);
}

// A digest whose first four bytes (the bucket choice) are bucketKey and whose next four are n.
inline MD4Hash digest(uint32_t n, uint32_t bucketKey = 0) {
  MD4Hash hash;
  for (int i = 0; i < 4; i++) {
    hash.bytes[i] = uint8_t(bucketKey >> (8 * i));
    hash.bytes[4 + i] = uint8_t(n >> (8 * i));
  }
  hash.bytes[15] = 0xA5;
  return hash;
}

// One published file as a client offers it.
struct File {
  MD4Hash hash;
  std::string name;
  uint32_t size = 1000;
};

inline ClientMeta* fileRecord(const File& file, uint32_t clientId, uint32_t port) {
  ClientMeta* record = new ClientMeta();
  record->hash = file.hash;
  record->clientId = clientId;
  record->port = port;
  nameRecord(record, file.name.c_str());
  addNumber(record, kTagIdSize, file.size);
  return record;
}

// A client of the index: offers files under its ID and port, and leaves.
struct Client {
  uint32_t id;
  uint32_t port = 4662;

  void offer(FileIndex& index, const std::vector<File>& files) const {
    ClientMetaList list;
    for (const File& file : files) list.add(fileRecord(file, id, port));
    index.addFiles(&list);
    list.clear();  // left empty by the index; nothing to delete
  }
  void leave(FileIndex& index) const { index.removeClient(id); }
};

// Files 0 .. count-1 named "<prefix> <n>" whose digests all fall into the bucket of bucketKey.
inline std::vector<File> numberedFiles(int count, const std::string& prefix, uint32_t bucketKey = 0,
                                       uint32_t first = 0) {
  std::vector<File> files;
  for (int i = 0; i < count; i++) {
    files.push_back({digest(first + uint32_t(i), bucketKey), prefix + " " + std::to_string(first + i)});
  }
  return files;
}

// A search for one text term.
inline void textSearch(Search* search, const char* term) {
  search->reset();
  search->combine(new StringTermNode(term), 0);
}

// The records of a result page, decoded (owned by the caller's list).
inline void decodePage(const ResultPage& results, ClientMetaList* records) {
  for (uint32_t i = 0; i < results.count(); i++) {
    ClientMeta* record = new ClientMeta();
    Input input(Bytes(results.record(i), results.record(i) + results.recordLength(i)));
    EXPECT_TRUE(record->fromNetwork(input.stream()));
    records->add(record);
  }
}

// The name of a record ("" without one).
inline std::string nameOf(const Meta* record) {
  char buffer[256];
  return record->text(specialTag(kTagIdName)->name, buffer, sizeof buffer);
}

// Runs one page of search under the index's lock and decodes its records into records.
inline void searchPage(FileIndex& index, Search& search, int maximum, uint32_t clientId, ClientMetaList* records) {
  ResultPage results;
  index.lock();
  index.search(&search, &results, maximum, clientId);
  index.unlock();
  decodePage(results, records);
}

// Runs one page of search under the index's lock and returns the names found.
inline std::vector<std::string> page(FileIndex& index, Search& search, int maximum, uint32_t clientId) {
  ClientMetaList records;
  searchPage(index, search, maximum, clientId, &records);
  std::vector<std::string> names;
  tz_link* cursor = nullptr;
  while (Meta* record = static_cast<Meta*>(records.metas.next(cursor))) names.push_back(nameOf(record));
  records.clear();
  return names;
}

// The sources of a file as "id:port" texts, in order; empty when the file is unknown.
inline std::vector<std::string> sources(FileIndex& index, const MD4Hash& hash) {
  std::vector<std::string> list;
  Source found[256];
  index.lock();
  const int count = index.findSources(hash, found, 256);
  index.unlock();
  for (int i = 0; i < count; i++) {
    list.push_back(std::to_string(found[i].clientId) + ":" + std::to_string(found[i].port));
  }
  return list;
}

// Whether the index knows the file (it has a source).
inline bool knows(FileIndex& index, const MD4Hash& hash) { return !sources(index, hash).empty(); }

// A high client ID (an address whose last dotted number is not 0) and a low one.
constexpr uint32_t kHighClient = 0x0200007F;  // 127.0.0.2
constexpr uint32_t kLowClient = 5;

}  // namespace index_test


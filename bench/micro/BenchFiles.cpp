// Inputs of the micro-benchmarks (see BenchFiles.h).
#include "micro/BenchFiles.h"

#include "index/KeywordIndex.h"
#include "records/ClientMeta.h"
#include "records/ClientMetaList.h"
#include "records/SpecialTagTable.h"
#include "tzmin/file/tz_memory_file.h"

// Built on the first call only, as a function-local static, and then shared by every benchmark in
// the process.
const Vocabulary& benchVocabulary() {
  static const Vocabulary vocabulary(20000, 1.0, 1);
  return vocabulary;
}

const FileCatalog& benchCatalog() {
  // Calls benchVocabulary() inside its own initialiser, so the vocabulary always exists before the
  // catalogue that draws on it.
  static const FileCatalog catalog(benchVocabulary(), 1000, 50, 1);
  return catalog;
}

std::vector<std::string> fileRecordBytes(uint32_t client, uint32_t first, uint32_t count, Rename rename) {
  std::vector<std::string> bytes;
  for (uint32_t file = first; file < first + count; ++file) {
    // The file number wraps modulo filesPerClient, so numbers past the catalogue repeat earlier
    // records: with 1,000 per client, file 1000 gives record 0.
    TestRecord record = benchCatalog().record(client, file % benchCatalog().filesPerClient());
    record.clientId = benchClientId(client);
    for (TestTag& tag : record.tags) {
      // Only the Name tag's value is rewritten, re-encoded in its wire form; all other tags keep
      // their catalogue bytes.
      if (rename != nullptr && tag.name == tagname::kName) tag.value = WireWriter().str(rename(record.text(tagname::kName))).bytes();
    }
    bytes.push_back(record.bytes());
  }
  return bytes;
}

uint32_t benchClientId(uint32_t client) { return 0x10000000u + client; }

ClientMetaList* offerList(uint32_t client, uint32_t first, uint32_t count, Rename rename) {
  ClientMetaList* list = new ClientMetaList;
  for (const std::string& bytes : fileRecordBytes(client, first, count, rename)) {
    // The vector returned by fileRecordBytes lives until the loop ends, so each string's buffer
    // outlives the reader that borrows it.
    tz_memory_file in(const_cast<char*>(bytes.data()), static_cast<uint32_t>(bytes.size()), 0);
    ClientMeta* record = new ClientMeta;
    // A record that fails to read is dropped, so the list may hold fewer than count records.
    if (!record->fromNetwork(&in)) {
      delete record;
      continue;
    }
    list->add(record);
  }
  return list;
}

void fillIndex(KeywordIndex& index, uint32_t clients, uint32_t tableSize, Rename rename) {
  index.init(tableSize);
  for (uint32_t client = 0; client < clients; ++client) {
    ClientMetaList* list = offerList(client, 0, benchCatalog().filesPerClient(), rename);
    index.addFiles(list);
    delete list;
  }
}

void emptyIndex(KeywordIndex& index, uint32_t clients) {
  // Uses the same IDs that fillIndex gave, so clients should match the count that was filled.
  for (uint32_t client = 0; client < clients; ++client) index.removeClient(benchClientId(client));
}

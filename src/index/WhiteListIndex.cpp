// The white-list file index.
#include "index/WhiteListIndex.h"

#include <cstring>

#include "index/Source.h"
#include "records/ClientMeta.h"
#include "records/MetaList.h"

WhiteListIndex::~WhiteListIndex() {
  // Only each entry's Source objects are freed here; the entries and buckets stay with files.
  for (uint32_t i = 0; i < files.bucketCount; i++) {
    tz_link* cursor = nullptr;
    while (HashEntry128* entry = static_cast<HashEntry128*>(files.buckets[i].next(cursor))) freeSources(entry);
  }
}

void WhiteListIndex::init(uint32_t tableSize) {
  TableWriteHold hold(tableLock);
  files.init(tableSize);
  // Each waiting digest gets its own placeholder, so a digest queued twice ends up with two.
  for (const MD4Hash& digest : waiting_) files.add(digest.bytes, new Source{0, 0});
  waiting_.clear();
  // After init, waiting_ stays empty, because addHash then goes straight to the table, so its
  // memory is given back.
  waiting_.shrink_to_fit();
}

void WhiteListIndex::addHash(const MD4Hash& digest) {
  TableWriteHold hold(tableLock);
  // A table with no buckets means init has not run yet.
  if (files.bucketCount == 0) {
    waiting_.push_back(digest);
  } else {
    files.add(digest.bytes, new Source{0, 0});
  }
}

void WhiteListIndex::removeHash(const MD4Hash& digest) {
  int32_t removed = 0;
  {
    TableWriteHold hold(tableLock);
    HashEntry128* entry = files.bucketCount == 0 ? nullptr : files.find(digest.bytes);
    if (entry == nullptr) return;
    tz_link* cursor = nullptr;
    while (Source* source = static_cast<Source*>(entry->next(cursor))) {
      // The placeholder {0, 0} has no client entry and is not counted in heldFiles_.
      if (source->clientId == 0) continue;
      clients_.forget(source->clientId, entry);
      removed++;
    }
    freeSources(entry);
    files.removeKey(digest.bytes);
    // Only real sources were counted, so heldFiles_ and the file count drop by that number and
    // never by the placeholder.
    heldFiles_ -= static_cast<uint32_t>(removed);
  }
  // The file count is changed after the hold is released, with the number taken while it was held.
  changeFileCount(-removed);
}

void WhiteListIndex::addFiles(MetaList* list) {
  int32_t added = 0;
  {
    TableWriteHold hold(tableLock);
    tz_link* cursor = nullptr;
    while (ClientMeta* record = static_cast<ClientMeta*>(list->metas.next(cursor))) {
      // Checks run in this order: the digest must be listed, the client ID and port must not
      // repeat, the client must be under its limit, and there must be room. Only the first passing
      // record is added.
      HashEntry128* entry = files.bucketCount == 0 ? nullptr : files.find(&record->hash);
      if (entry == nullptr) continue;
      if (hasSource(entry, record->clientId, record->port)) {
        countRefusal(counters_.repeatedSources);
        continue;
      }
      if (clients_.countOf(record->clientId) >= offerLimits().maxFilesPerClient) {
        countRefusal(counters_.filesOverClientLimit);
        continue;
      }
      if (!roomForFile()) continue;
      // heldFiles_ grows for each appended source, which removeHash and removeClient later take
      // away again.
      heldFiles_++;
      entry->append(new Source{record->clientId, static_cast<uint16_t>(record->port)});
      clients_.add(record->clientId, entry);
      added++;
    }
  }
  list->clear();  // every record is deleted: the white list keeps no descriptions
  changeFileCount(added);
  warnIfFull();
}

void WhiteListIndex::removeClient(uint32_t clientId) {
  // Stopping here keeps the placeholder {0, 0} of every entry in place.
  if (clientId == 0) return;  // the placeholders stay
  int32_t removed = 0;
  {
    TableWriteHold hold(tableLock);
    // clients_.take yields the entries the client had sources on, so the table is not scanned.
    for (HashEntry128* entry : clients_.take(clientId)) {
      removed += removeSources(entry, clientId);
    }
    heldFiles_ -= static_cast<uint32_t>(removed);
  }
  changeFileCount(-removed);
}

int WhiteListIndex::findSources(const MD4Hash& digest, Source* out, int maximum) {
  // This may run before init, while no buckets exist; it then finds nothing.
  HashEntry128* entry = files.bucketCount == 0 ? nullptr : files.find(digest.bytes);
  if (entry == nullptr) return 0;
  int count = 0;
  tz_link* cursor = nullptr;
  while (count < maximum) {
    const Source* source = static_cast<const Source*>(entry->next(cursor));
    if (source == nullptr) break;
    // Sources are copied in list order: the placeholder comes first, then real sources in order of
    // arrival. With a placeholder, two real sources and maximum 2, out gets the placeholder and
    // the first real source, and 2 is returned.
    out[count++] = *source;
  }
  return count;
}

// Positions are buckets: a page ends after a whole bucket.
int64_t WhiteListIndex::forEachFile(const FileVisitor& visit, int64_t from, int64_t maximum) {
  int64_t visited = 0;
  for (int64_t bucket = from < 0 ? 0 : from; bucket < static_cast<int64_t>(files.bucketCount); bucket++) {
    // The limit is only checked between buckets, so a page may overshoot by one bucket. With
    // maximum 1 and two visible entries in bucket 0, both are visited and 1 is returned as the
    // next position.
    if (visited >= maximum) return bucket;
    tz_link* cursor = nullptr;
    while (HashEntry128* entry = static_cast<HashEntry128*>(files.buckets[static_cast<uint32_t>(bucket)].next(cursor))) {
      int32_t sources = 0;
      tz_link* at = nullptr;
      while (Source* source = static_cast<Source*>(entry->next(at))) {
        if (source->clientId != 0) sources++;  // not a placeholder
      }
      // An entry holding only its placeholder is neither visited nor counted toward maximum.
      if (sources == 0) continue;
      MD4Hash digest;
      memcpy(digest.bytes, entry->key, sizeof digest.bytes);
      visit(digest, "", sources);
      visited++;
    }
  }
  // -1 means every bucket has been walked.
  return -1;
}

bool WhiteListIndex::search(Search* /*search*/, ResultPage* /*results*/, int /*maximum*/, uint32_t /*clientId*/) {
  return false;
}


// The list of known servers and its file (see ServerList.h).
#include "servernet/ServerList.h"

#include <unistd.h>

#include "records/FileReplacement.h"
#include "records/WireFields.h"
#include "servernet/ServerNetCounters.h"
#include "tzmin/file/tz_file.h"
#include "tzmin/tz_log_sink.h"
#include "tzmin/threads/tz_critical_section.h"

// `working` only borrows the same records, so it is emptied before clear() deletes them, leaving
// it no pointers to freed records.
ServerList::~ServerList() {
  working.clear();
  clear();
}

Meta* ServerList::newElement() { return new ServerRecord(); }

void ServerList::load(const char* fileName, const char* seedIP, int32_t seedPort, ServerNetCounters* counters,
                      tz_log_sink& log) {
  int removed = FileReplacement::removeLeftovers(fileName);
  if (counters != nullptr) counters->staleTempFilesRemoved.fetch_add(uint64_t(removed), std::memory_order_relaxed);
  // loadFile fails both for a missing file and for a damaged one; only an existing file counts as
  // damage, so a first start with no file falls through to the seed without a line.
  if (!loadFile(fileName) && access(fileName, F_OK) == 0) {
    // The servers before a damaged record are as good as ever; dropping them would leave only
    // the seed, and the next save would make the loss permanent.
    log.print("%s is damaged: %d servers read before the damage are kept\n", fileName, count());
    if (counters != nullptr) countOne(counters->serverListRecordsDropped);
  }
  // The cap is applied before the empty check, so the seed is added only when the file gave no
  // servers at all.
  dropBeyondCap(counters, log);
  if (count() != 0) return;
  ServerRecord* seed = new ServerRecord();
  // When seedIP gives no address, the list stays empty until a server is added later.
  if (seed->setAddress(seedIP, uint32_t(seedPort))) {
    add(seed);
  } else {
    delete seed;
  }
}

void ServerList::dropBeyondCap(ServerNetCounters* counters, tz_log_sink& log) {
  tz_lock_guard lock(metas.lock);
  int total = metas.count();
  if (total <= kMaxServers) return;
  // The list keeps the first kMaxServers in file order, as if the others had come later.
  tz_link* before = nullptr;
  tz_link* cursor = nullptr;
  // After kMaxServers steps, `before` is the link of the last kept record. With 1005 records, the
  // loop below deletes the last 5, and 5 is logged and counted.
  for (int i = 0; i < kMaxServers; i++) {
    metas.next(cursor);
    before = cursor;
  }
  while (Meta* record = static_cast<Meta*>(metas.next(cursor))) {
    // removeAfter unlinks the record after `before` and returns the cursor from which next()
    // yields the record that followed it, so `before` stays put.
    cursor = metas.removeAfter(before);
    delete record;
  }
  log.print("Server list: %d servers beyond the first %d dropped\n", total - kMaxServers, kMaxServers);
  if (counters != nullptr) counters->serverListRecordsDropped.fetch_add(uint64_t(total - kMaxServers), std::memory_order_relaxed);
}

bool ServerList::save(const char* fileName) { return saveFile(fileName); }

int ServerList::count() const { return metas.count(); }

// A linear walk that returns the first match, so if a server appears twice, the later copies are
// never found.
ServerRecord* ServerList::findLocked(uint32_t address, uint32_t port) const {
  tz_link* cursor = nullptr;
  while (ServerRecord* record = static_cast<ServerRecord*>(metas.next(cursor))) {
    if (record->isServer(address, port)) return record;
  }
  return nullptr;
}

ServerRecord* ServerList::find(uint32_t address, uint32_t port) {
  tz_lock_guard lock(metas.lock);
  return findLocked(address, port);
}

ServerRecord* ServerList::findOrAdd(uint32_t address, uint32_t port) {
  tz_lock_guard lock(metas.lock);
  ServerRecord* record = findLocked(address, port);
  if (record != nullptr) return record;
  // A new server is refused, not added, once the list holds kMaxServers. findOrAdd returns null,
  // and addAnswered reports false.
  if (metas.count() >= kMaxServers) return nullptr;
  record = new ServerRecord();
  record->address = address;
  record->port = port;
  add(record);
  return record;
}

void ServerList::markAlive(ServerRecord* record) {
  tz_lock_guard lock(working.lock);
  tz_link* cursor = nullptr;
  // Duplicates are judged by address and port rather than by pointer, so a second record of the
  // same server is not added.
  while (ServerRecord* alive = static_cast<ServerRecord*>(working.next(cursor))) {
    if (alive->isServer(record->address, record->port)) return;
  }
  working.append(record);
}

void ServerList::markAnswered(ServerRecord* record) {
  record->failedCalls = 0;
  markAlive(record);
}

void ServerList::writeAddresses(tz_file* stream) {
  tz_lock_guard lock(metas.lock);
  int n = metas.count();
  // The count is sent as one byte. With 1000 known servers, n becomes 230, and only the first 230
  // in list order go out.
  if (n > kMaxAddresses) n = kMaxAddresses;
  write8(stream, uint8_t(n));
  tz_link* cursor = nullptr;
  for (int i = 0; i < n; i++) {
    ServerRecord* record = static_cast<ServerRecord*>(metas.next(cursor));
    write32(stream, record->address);
    write16(stream, uint16_t(record->port));
  }
}

void ServerList::forEachServer(const std::function<void(ServerRecord*)>& eachKnown,
                               const std::function<void(ServerRecord*)>& eachWorking) {
  // The list's lock comes before the working list's lock.
  tz_lock_guard listLock(metas.lock);
  tz_link* cursor = nullptr;
  while (ServerRecord* record = static_cast<ServerRecord*>(metas.next(cursor))) eachKnown(record);
  tz_lock_guard workingLock(working.lock);
  cursor = nullptr;
  while (ServerRecord* record = static_cast<ServerRecord*>(working.next(cursor))) eachWorking(record);
}

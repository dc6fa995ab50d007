// The list of known servers and its file (see ServerList.h).
#include "servernet/ServerList.h"

#include "records/WireFields.h"
#include "tzmin/file/tz_file.h"
#include "tzmin/threads/tz_critical_section.h"

ServerList::~ServerList() {
  working.clear();
  clear();
}

Meta* ServerList::newElement() { return new ServerRecord(); }

void ServerList::load(const char* fileName, const char* seedIP, int32_t seedPort) {
  if (!loadFile(fileName)) {
    // A half-read file is not a list to trust: start from the seed instead.
    working.clear();
    clear();
  }
  if (count() != 0) return;
  ServerRecord* seed = new ServerRecord();
  if (seed->setAddress(seedIP, uint32_t(seedPort))) {
    add(seed);
  } else {
    delete seed;
  }
}

bool ServerList::save(const char* fileName) { return saveFile(fileName); }

int ServerList::count() const { return metas.count(); }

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

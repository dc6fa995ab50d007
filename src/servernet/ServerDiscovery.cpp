// Discovery of other servers: the hourly announcement cycle and what announcements (0xA0), server
// lists (0xA1) and answered challenges change in the list. Operations of ServerList (see
// ServerList.h); the UDP door sends the answers and the challenges.
//
// A cycle walks the list under its lock only to decide (forget, skip, count the call) and takes
// the addresses out; the datagrams go out after the lock is left. An answer is applied under the
// list's lock, so findServers cannot delete a record while it is being marked.
#include <cstdint>
#include <vector>

#include "records/WireFields.h"
#include "servernet/ServerAddress.h"
#include "servernet/ServerList.h"
#include "servernet/UDPPacket.h"
#include "tzmin/file/tz_file.h"
#include "tzmin/file/tz_memory_file.h"
#include "tzmin/threads/tz_critical_section.h"
#include "tzmin/tz_log_sink.h"

namespace {

// The message type of an announcement.
const uint8_t kAnnouncement = 0xA0;
// A server that has not answered this many calls in a row is forgotten at the next cycle.
const uint32_t kMaxFailedCalls = 5;

}  // namespace

void ServerList::findServers(const ServerRecord& own, bool isPublic, tz_net_protocol* net, tz_log_sink& log) {
  if (!isPublic) return;
  log.printLine("Finding other servers...");
  UDPPacket announcement(7);
  write8(announcement.body, kAnnouncement);
  write32(announcement.body, own.address);
  write16(announcement.body, uint16_t(own.port));

  working.clear();
  std::vector<ServerEndpoint> calls;
  {
    tz_lock_guard lock(metas.lock);
    tz_link* before = nullptr;
    tz_link* cursor = nullptr;
    while (ServerRecord* record = static_cast<ServerRecord*>(metas.next(cursor))) {
      if (record->failedCalls > kMaxFailedCalls) {
        cursor = metas.removeAfter(before);
        working.remove(record);
        delete record;
        continue;
      }
      before = cursor;
      if (record->isServer(own.address, own.port)) continue;
      calls.push_back({record->address, record->port});
      // Counted before the call: a failed send is a call that was not answered.
      record->failedCalls++;
    }
  }
  for (const ServerEndpoint& call : calls) {
    log.printVerbose("Calling: %u : %d\n", call.address, int(call.port));
    announcement.sendTo(net, call.address, udpPortOf(call.port));
  }
}

bool ServerList::answeredBy(uint32_t address, uint32_t port, bool addWhenNew) {
  tz_lock_guard lock(metas.lock);
  ServerRecord* record = addWhenNew ? findOrAdd(address, port) : findLocked(address, port);
  if (record == nullptr) return false;
  markAnswered(record);
  return true;
}

bool ServerList::refreshIfKnown(uint32_t address, uint32_t port) { return answeredBy(address, port, false); }

bool ServerList::addAnswered(uint32_t address, uint32_t port) { return answeredBy(address, port, true); }

bool ServerList::onServerList(tz_file* datagram, uint32_t sourceAddress, uint32_t* senderAddress,
                              std::vector<ServerEndpoint>* unknown) {
  // Read whole before anything changes: a message cut short changes nothing.
  ServerEndpoint sender;
  sender.address = datagram->read_32();
  sender.port = datagram->read_16();
  uint8_t n = datagram->read_8();
  requireRemaining(datagram, uint64_t(n) * 6);
  std::vector<ServerEndpoint> named(n);
  for (ServerEndpoint& entry : named) {
    entry.address = datagram->read_32();
    entry.port = datagram->read_16();
  }
  *senderAddress = sender.address;
  if (sender.address != sourceAddress) return false;

  tz_lock_guard lock(metas.lock);
  ServerRecord* known = findLocked(sender.address, sender.port);
  if (known != nullptr) markAnswered(known);
  unknown->clear();
  for (const ServerEndpoint& entry : named) {
    if (findLocked(entry.address, entry.port) != nullptr) continue;
    bool repeated = false;
    for (const ServerEndpoint& seen : *unknown) repeated = repeated || (seen.address == entry.address && seen.port == entry.port);
    if (!repeated) unknown->push_back(entry);
  }
  return true;
}

// The list of known servers (the file "serverList.met") and the list of servers that have answered
// since the last discovery cycle (`working`). The client protocol sends its addresses, the UDP
// door and the discovery (ServerDiscovery.cpp) change it, the console lists it.
//
// Locks: metas.lock (the list's lock, re-entrant) guards the chain and every record's fields;
// working.lock guards `working`. When both are held, metas.lock is taken first. Records are
// deleted only under both (findServers), after leaving `working`, so a pointer taken from either
// list stays valid while that list's lock is held. No socket I/O happens under either lock.
#pragma once

#include <cstdint>

#include "records/MetaList.h"
#include "records/ServerRecord.h"
#include "sessions/KnownServers.h"
#include "tzmin/LockedList.h"

class tz_log_sink;

class ServerList : public MetaList, public KnownServers {
 public:
  // Most servers that one list of addresses carries (messages 0x32 and 0xA1).
  static constexpr int kMaxAddresses = 230;
  // Most servers the list keeps. Other servers can name any addresses in their lists; without a
  // bound they could make the list (and the calls of every cycle) grow without end.
  static constexpr int kMaxServers = 1000;

  ServerList() = default;
  // Deletes every record.
  ~ServerList() override;

  // A new empty ServerRecord (owned by the caller).
  Meta* newElement() override;

  // Start-up: reads the list file; when that fails, the records read are dropped. When the list
  // is then empty, adds the seed server (seedIP as dotted text, seedPort) unless seedIP does not
  // give an address. Call before other threads use the list.
  void load(const char* fileName, const char* seedIP, int32_t seedPort);
  // Writes the list file (atomically: a failed write leaves the old file as it was). False when
  // it cannot be written.
  bool save(const char* fileName);

  // The number of known servers.
  int count() const override;
  // The first record of the server at address and TCP port, or null. Walks under the list's lock;
  // REQUIRES: a caller that uses the result while other threads run holds metas.lock.
  ServerRecord* find(uint32_t address, uint32_t port);
  // find, or a new record for that address and port appended at the end; null only when the list
  // is full (kMaxServers). Same lock rule as find.
  ServerRecord* findOrAdd(uint32_t address, uint32_t port);
  // Under working's lock: appends record to `working` unless a record of the same server is
  // there. REQUIRES: metas.lock held (or no other thread running).
  void markAlive(ServerRecord* record);
  // Under the list's lock: n = the number of servers, at most kMaxAddresses, as one byte, then
  // for the first n in list order the address (32-bit) and TCP port (16-bit). Raises tz_err when
  // the stream does not take every byte.
  void writeAddresses(tz_file* stream) override;

  // Discovery (ServerDiscovery.cpp). All three do nothing unless the server is public; the UDP
  // door calls the last two only then.
  // One cycle: empties `working`, forgets servers that missed more than 5 calls, and announces
  // own (address and TCP port) to every other server, counting the call; reports to log.
  // Maintenance thread.
  void findServers(const ServerRecord& own, bool isPublic, tz_log_sink& log);
  // Message 0xA0 from the server at address and TCP port: it becomes known and alive, and is sent
  // this server's list (0xA1, with own's address and port first) on its UDP port.
  void onAnnouncement(uint32_t address, uint32_t port, const ServerRecord& own);
  // Message 0xA1 (datagram positioned after the type byte; it must end where the message ends):
  // the sender, when known, becomes alive, and every server named becomes known. *sender gets
  // the sender address that the message names. False, with nothing changed, when that is not
  // sourceAddress, the address the datagram came from. Raises tz_err, with nothing changed, when
  // the fields run past the end.
  bool onServerList(tz_file* datagram, uint32_t sourceAddress, uint32_t* sender);

  // The servers that answered since the last cycle: the same objects as in the list, not owned.
  LockedList working;

 private:
  // The walk of find; REQUIRES: metas.lock held.
  ServerRecord* findLocked(uint32_t address, uint32_t port) const;
  // An answer from record: failedCalls back to 0, and alive. REQUIRES: metas.lock held.
  void markAnswered(ServerRecord* record);
};

// The server's list of known servers: lives for the whole process.
extern ServerList serverList;

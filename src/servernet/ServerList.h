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
#include <functional>
#include <vector>

#include "records/MetaList.h"
#include "records/ServerRecord.h"
#include "sessions/KnownServers.h"
#include "tzmin/LockedList.h"
#include "tzmin/tz_log_sink.h"

struct ServerNetCounters;
class tz_net_protocol;

// A server as the discovery names it: IPv4 address and TCP port.
struct ServerEndpoint {
  uint32_t address;
  uint32_t port;
};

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

  // Start-up: removes the temporary files that interrupted saves left beside fileName, then
  // reads the list file. A damaged record ends the read; the records before it stay, and one
  // line says how many. Servers beyond kMaxServers are dropped with one line. When the list is
  // then empty, adds the seed server (seedIP as dotted text, seedPort) unless seedIP does not
  // give an address. counters (may be null) count what was dropped or removed; the lines go to
  // log. Call before other threads use the list.
  void load(const char* fileName, const char* seedIP, int32_t seedPort, ServerNetCounters* counters = nullptr,
            tz_log_sink& log = tz_default_log());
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
  // there. metas.lock is held so that the record cannot go meanwhile.
  void markAlive(ServerRecord* record) REQUIRES(metas.lock);
  // Under the list's lock: n = the number of servers, at most kMaxAddresses, as one byte, then
  // for the first n in list order the address (32-bit) and TCP port (16-bit). Raises tz_err when
  // the stream does not take every byte.
  void writeAddresses(tz_file* stream) override;

  // Calls eachKnown with every known server in list order, then eachWorking with every server in
  // `working`, holding the list's lock throughout and working's lock for the second walk, so that
  // each record's fields are read whole. The calls must not change either list.
  void forEachServer(const std::function<void(ServerRecord*)>& eachKnown,
                     const std::function<void(ServerRecord*)>& eachWorking);

  // Discovery (ServerDiscovery.cpp). The UDP door calls the last three only when the server is
  // public; a server the door has not heard from before joins the list only after it answered a
  // challenge from the door (ServerChallenges), through addAnswered.
  // One cycle: empties `working`, forgets servers that missed more than 5 calls, and announces
  // own (address and TCP port) to every other server through net (null: no datagram goes out),
  // counting the call; reports to log. Maintenance thread.
  void findServers(const ServerRecord& own, bool isPublic, tz_net_protocol* net, tz_log_sink& log);
  // An announcement (0xA0) or another answer from the server at address and TCP port: when it is
  // in the list, it becomes alive with failedCalls 0 and the result is true; false otherwise.
  bool refreshIfKnown(uint32_t address, uint32_t port);
  // A server list (0xA1; datagram positioned after the type byte): the sender, when known,
  // becomes alive, and *unknown gets the servers named that are not in the list, each once, in
  // order. *sender gets the sender address that the message names. False, with nothing changed,
  // when that is not sourceAddress, the address the datagram came from. Raises tz_err, with
  // nothing changed, when the fields run past the end.
  bool onServerList(tz_file* datagram, uint32_t sourceAddress, uint32_t* sender,
                    std::vector<ServerEndpoint>* unknown);
  // A server that proved its address: added when new (at the end), then alive with failedCalls
  // 0. False when it is new and the list is full.
  bool addAnswered(uint32_t address, uint32_t port);

  // The servers that answered since the last cycle: the same objects as in the list, not owned.
  LockedList working;

 private:
  // Deletes the records beyond kMaxServers, with one line; counts them in counters (may be null).
  void dropBeyondCap(ServerNetCounters* counters, tz_log_sink& log);
  // The walk of find.
  ServerRecord* findLocked(uint32_t address, uint32_t port) const REQUIRES(metas.lock);
  // An answer from the server at address and port (added first when new and addWhenNew): see
  // refreshIfKnown and addAnswered.
  bool answeredBy(uint32_t address, uint32_t port, bool addWhenNew);
  // An answer from record: failedCalls back to 0, and alive.
  void markAnswered(ServerRecord* record) REQUIRES(metas.lock);
};

// The server's UDP door (TCP port + 4): short requests from other servers and from clients that
// are not connected here: pings, file and user searches, source and callback requests, the
// description, the server list, and (when the server is public) announcements and server lists
// of the discovery. Every answer goes to the datagram's sender, except the answer to an
// announcement (ServerList::onAnnouncement).
//
// Every datagram the door sends fits a byte budget per destination address and one for all its
// output (UdpBudget); what does not fit is dropped and counted. A server that the door has not
// heard from before joins the server list only once it has answered a ping with a random value
// (ServerChallenges), so that nobody can fill the list with addresses they do not own.
//
// Threads: datagrams are handled in doTask (one worker at a time). File searches and source
// requests hold the file index's table lock, user searches and callbacks the client registry's
// lock, and only while they read; the datagrams go out after the lock is left.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "servernet/ServerChallenges.h"
#include "servernet/ServerNetCounters.h"
#include "servernet/UDPDoor.h"
#include "servernet/UdpBudget.h"
#include "servernet/UdpRequestCounts.h"
#include "tzmin/string/tz_string.h"

class ClientRegistry;
class FileIndex;
class ServerList;
class ServerRecord;
class tz_net_protocol;

// What the door answers from. Everything borrowed lives for the whole process and the values do
// not change after start-up.
struct ExClientDoorSetup {
  const ServerRecord* own = nullptr;  // the server's own record: name, address, TCP port
  const char* description = "";       // the `desc` setting (copied)
  bool isPublic = false;              // the `public` setting: take part in the discovery
  int32_t maxSearchResults = 200;     // results of one search at most
  int32_t udpSearchResults = 20;      // and of one search over UDP (one datagram each)
  UdpBudgetLimits budget;             // bytes sent per destination address and in all
  ServerChallengeLimits challenges;   // proofs of address asked of new servers
  ServerNetCounters* counters = nullptr;  // refusals and drops; null: the door keeps its own
  ServerList* servers = nullptr;
  ClientRegistry* clients = nullptr;
  FileIndex* files = nullptr;
  UdpRequestCounts* counts = nullptr;  // borrowed; null: nothing is counted
  tz_net_protocol* net = nullptr;      // opens the door's socket; null: the door cannot open
};

class ExClientDoor : public UDPDoor {
 public:
  // Request types, and the types of their answers.
  static const uint8_t kPing = 0x96, kPong = 0x97;
  static const uint8_t kFileSearch = 0x98, kSearchResult = 0x99;
  static const uint8_t kSourceRequest = 0x9A, kSources = 0x9B;
  static const uint8_t kCallbackRequest = 0x9C, kCallbackFailed = 0x9E;
  static const uint8_t kUserSearch = 0x9D;
  static const uint8_t kAnnouncement = 0xA0, kServerList = 0xA1;
  static const uint8_t kDescriptionRequest = 0xA2, kDescription = 0xA3;
  static const uint8_t kServerListRequest = 0xA4;
  // Sources (0x9B) and servers (0xA1) in one answer at most.
  static const int kMaxListed = 230;

  // Opens the door on udpPort (see UDPDoor) and, when the socket is open, joins the pool. A door
  // that could not open stays out of the pool; its maker deletes it (isOpen false).
  ExClientDoor(socketpool* pool, int udpPort, int timeoutMs, const ExClientDoorSetup& setup);
  // Makes the door; the pool owns it from then on. A door that could not open (it has said so)
  // is deleted at once and the result is null.
  static ExClientDoor* open(socketpool* pool, int udpPort, int timeoutMs, const ExClientDoorSetup& setup);

  // Reads the marker and the type and answers by the message table.
  void handleDatagram() override;

  // The counters the door adds to (the setup's, or its own).
  const ServerNetCounters& counters() const { return *counters_; }

 private:
  void onPing();
  void onPong();
  void onFileSearch();
  void onSourceRequest();
  void onCallbackRequest();
  void onUserSearch();
  void onAnnouncement();
  void onServerList();
  void onDescriptionRequest();
  void onServerListRequest();

  // Whether the budget toward from has room for a result at all; a search that could send
  // nothing is not run (and is counted as a drop).
  bool budgetAllowsResults();
  // Sends the first searchResults_ datagrams to from.
  void sendAll(const std::vector<std::vector<uint8_t>>& datagrams);
  // Starts an answer of type in reply (marker first).
  void startReply(uint8_t type);
  // Sends what was written into reply.
  void finishReply();
  // True when address, named in a datagram as its sender's, is the address it came from;
  // otherwise reports the datagram as dropped.
  bool namesItsSource(uint32_t address, uint8_t type);
  // Sends the server at address and TCP port a ping with a random value, when the challenges'
  // rate and table allow; its matching pong (onPong) adds it to the list.
  void challenge(uint32_t address, uint32_t tcpPort, ServerChallenges::Origin origin);

  const ServerRecord* own_;
  tz_string description_;
  bool isPublic_;
  int32_t searchResults_;  // the smaller of maxSearchResults and udpSearchResults
  UdpRequestCounts* counts_;  // borrowed; may be null
  ServerList* servers_;
  ClientRegistry* clients_;
  FileIndex* files_;
  std::unique_ptr<ServerNetCounters> ownCounters_;  // owned; used when the setup gives none
  ServerNetCounters* counters_;                     // the setup's (borrowed) or ownCounters_
  std::unique_ptr<UdpBudget> budget_;               // owned; the door's socket sends within it
  std::unique_ptr<ServerChallenges> challenges_;    // owned
};

// The server's UDP door (TCP port + 4): short requests from other servers and from clients that
// are not connected here: pings, file and user searches, source and callback requests, the
// description, the server list, and (when the server is public) announcements and server lists
// of the discovery. Every answer goes to the datagram's sender, except the answer to an
// announcement (ServerList::onAnnouncement).
//
// Threads: datagrams are handled in doTask (one worker at a time). File searches and source
// requests hold the file index's table lock, user searches and callbacks the client registry's
// lock, and only while they read; the datagrams go out after the lock is left.
#pragma once

#include <cstdint>
#include <vector>

#include "servernet/UDPDoor.h"
#include "servernet/UdpRequestCounts.h"
#include "tzmin/string/tz_string.h"

class ClientRegistry;
class FileIndex;
class ServerList;
class ServerRecord;

// What the door answers from. Everything borrowed lives for the whole process and the values do
// not change after start-up.
struct ExClientDoorSetup {
  const ServerRecord* own = nullptr;  // the server's own record: name, address, TCP port
  const char* description = "";       // the `desc` setting (copied)
  bool isPublic = false;              // the `public` setting: take part in the discovery
  int32_t maxSearchResults = 200;     // results of one search at most
  ServerList* servers = nullptr;
  ClientRegistry* clients = nullptr;
  FileIndex* files = nullptr;
  UdpRequestCounts* counts = nullptr;  // borrowed; null: nothing is counted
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

 private:
  void onPing();
  void onFileSearch();
  void onSourceRequest();
  void onCallbackRequest();
  void onUserSearch();
  void onAnnouncement();
  void onServerList();
  void onDescriptionRequest();
  void onServerListRequest();

  // Sends each datagram to from.
  void sendAll(const std::vector<std::vector<uint8_t>>& datagrams);
  // Starts an answer of type in reply (marker first).
  void startReply(uint8_t type);
  // Sends what was written into reply.
  void finishReply();
  // True when address, named in a datagram as its sender's, is the address it came from;
  // otherwise reports the datagram as dropped.
  bool namesItsSource(uint32_t address, uint8_t type);

  const ServerRecord* own_;
  tz_string description_;
  bool isPublic_;
  int32_t maxSearchResults_;
  UdpRequestCounts* counts_;  // borrowed; may be null
  ServerList* servers_;
  ClientRegistry* clients_;
  FileIndex* files_;
};

// What the client door and its connections serve from, filled in serverMain from the settings
// and handed to the door when it is made. Everything borrowed lives for the whole process; the
// values do not change once the door is made. The door and each of its connections share one
// copy (const), so it stays valid as long as any of them.
#pragma once

#include <cstdint>

#include "sessions/ClientFeatures.h"

class ClientActivity;
class ClientRegistry;
class FileIndex;
class KnownServers;
class LoginGate;
class LockedList;
class ServerRecord;
class tz_net_protocol;

struct ClientDoorSetup {
  // The registry every connection joins while it lives. Required: a connection made from a setup
  // without one is a programming error.
  ClientRegistry* clients = nullptr;
  FileIndex* files = nullptr;         // the file index offers go to and searches read; null: none
  tz_net_protocol* net = nullptr;     // listens, and tests logins' reachability; null: neither
  int32_t port = 4661;             // the TCP port the door listens on
  int32_t maxClients = 600;        // sockets are turned away while this many clients are registered
  int32_t maxSearchResults = 200;  // results of one search (a page of a file search) at most
  int32_t minVersion = 50;         // the client versions accepted at login, both included
  int32_t maxVersion = 2000;
  // The optional features (ClientFeatures.h) granted to a client that announces them at login;
  // 0: none, and every client is served the plain protocol.
  uint32_t clientFeatures = kSupportedClientFeatures;
  // Texts (char*) sent in order (0x38) after an accepted login; walked under the list's lock,
  // since the console may change them. Null: none.
  LockedList* welcomeLines = nullptr;
  // The server's own record: name, address, port and description (0x41 after the server list).
  // Null: 0x41 is not sent.
  ServerRecord* own = nullptr;
  KnownServers* servers = nullptr;     // the server list (0x32); null: an empty list
  ClientActivity* activity = nullptr;  // the counters the connections raise; null: none
  // The connections waiting to log in: each waits there from its accept until it has logged in
  // (deadline, first-message bound, per-address bound; see LoginGate.h). Outlives the door and
  // its connections. Null: no login bounds.
  LoginGate* gate = nullptr;
};

// The server's side of one client's TCP connection and the client protocol:
// the login (with the reachability test of the client's announced port), then
// offers, file searches page by page, user searches, source requests, the
// server list and callbacks between clients.
//
// Threads: the connection joins the client registry when it is made (as soon
// as the client door accepts the socket, before any login) and leaves it when
// it is deleted. Its handlers run on one worker at a time (Connection's busy
// protocol) with the connection's lock held. Other threads reach it only
// through the registry, under the registry's lock: they read `id`,
// `loginRecord` and the address text, queue packets (send) or ask it to
// close. So the login changes those only under the registry's lock.
//
// The login's reachability test holds no worker: the login starts the connect
// to the client's announced port (through the proxy when there is one) and
// hands it to the socket pool (PendingConnect), which also runs a proxy's
// handshake, and the worker goes back to the pool. Until the test has
// ended the connection is out of the pool's set: nothing is read (messages
// that come meanwhile wait in the socket), nothing is written, a request to
// close waits. When the connect has succeeded, failed or run out of time, the
// pool hands the connection to a worker again, whose doTask goes on with the
// login (refusal, or ID, version check and welcome lines) before anything else.
#pragma once

#include <cstdint>
#include <memory>

#include "index/Search.h"
#include "records/ClientMeta.h"
#include "sessions/ClientDoorSetup.h"
#include "sessions/Connection.h"

class ClientRegistry;
class FileIndex;
class LoginGate;
class tz_file;
class tz_net_protocol;

class ClientConnection : public Connection {
 public:
  // Message types of the client protocol.
  enum : uint8_t {
    // From the client.
    kLogin = 0x01,
    kServerListRequest = 0x14,
    kOfferFiles = 0x15,
    kFileSearch = 0x16,
    kHangUp = 0x18,
    kSourceRequest = 0x19,
    kUserSearch = 0x1A,
    kIgnored1B = 0x1B,
    kCallbackRequest = 0x1C,
    kIgnored20 = 0x20,
    kMoreResults = 0x21,
    // To the client.
    kVersionRefused = 0x05,
    kServerList = 0x32,
    kSearchResults = 0x33,
    kServerStatus = 0x34,
    kCallbackAsked = 0x35,
    kCallbackFailed = 0x36,
    kServerMessage = 0x38,
    kYourId = 0x40,
    kServerIdentity = 0x41,
    kFoundSources = 0x42,
    kUserResults = 0x43,
  };

  // Most servers in a server list (0x32) and most sources in 0x42.
  static constexpr int kMaxListed = 230;
  // How long the login waits for the client's announced port to accept.
  static constexpr int kReachabilityTimeoutMs = 8000;

  // A connection for an accepted socket (owned from now on) served by pool,
  // serving from setup (required, with its registry); registers in the
  // setup's registry. With a login
  // gate in the setup (the door has admitted the connection to it), the
  // first message is bound by the gate's limits, the connection leaves the
  // gate once logged in, and its refusals are counted there.
  ClientConnection(tz_socket* socket, socketpool* pool, std::shared_ptr<const ClientDoorSetup> setup);
  // Takes the client's sources out of the file index, then leaves
  // the registry, so that the client ID stays claimed until no source of it
  // is left (a new login from the same address cannot lose its files to this
  // one's removal).
  ~ClientConnection() override;

  // The first message must be a login; a client whose version was refused is
  // closed by any message. False closes the connection.
  bool handleFirstMessage(uint8_t type, tz_file* payload) override;
  // The messages after the login. False closes the connection.
  bool handleMessage(uint8_t type, tz_file* payload) override;
  // Goes on with a login whose reachability test has ended, then serves the
  // connection as Connection::doTask does. Run by a worker.
  void doTask(socketpool* pool) override;

  // The features (ClientFeatures.h) the client announced at login, and those
  // it was granted: what it announced of what the server offers. 0 before the
  // login and for a client that announced none. Written by the worker at login.
  uint32_t announcedFeatures() const { return announcedFeatures_; }
  uint32_t grantedFeatures() const { return grantedFeatures_; }

  // The record the client sent at login (its clientId set to the ID); empty
  // before. Written only through the registry (setLoginRecord, under its
  // lock, which also keeps the record's search summary); read by user
  // searches under the registry's lock.
  ClientMeta loginRecord;

 private:
  // The login's steps up to the start of the reachability test, and the rest
  // of them when the test does not need the pool (see startLoginTest); true
  // keeps the connection (also when the version is refused: `rejected` is
  // set then, or while the test runs: `loginInTest` is set then).
  bool login(tz_file* payload);
  // A connect through net (null: none) without waiting to the client's
  // address and announced port (the caller owns the socket), or null when
  // none could be started.
  static tz_socket* startReachabilityTest(tz_net_protocol* net, uint32_t clientId, uint32_t port);
  // Hands the test to the pool and keeps the record for the rest of the
  // login. False when there is no pool to watch it: test is left to the
  // caller then.
  bool watchLoginTest(tz_socket* test, ClientMeta* record);
  // The rest of the login once the client has proved reachable: address
  // text and login record, "ID=" line, the features granted, 0x40, then the
  // version check.
  void acceptLogin(ClientMeta* record);
  // Grants what the login record announces of the features the server
  // offers, and returns the 0x40 that tells the client its ID (and, to a
  // client that announced features, what the server offers).
  Packet* grantFeatures(const ClientMeta& record);
  // The test has ended: refuses the login (marks the connection closing) or
  // accepts it. Worker, with `lock` held.
  void endLoginTest();
  // The version check and its replies: 0x05 (after which the connection
  // closes as soon as it has gone out), or the welcome lines.
  void checkVersion();
  // The login is complete: messages after it follow the logged-in rules.
  void becomeEstablished();

  bool offerFiles(tz_file* payload);
  bool startFileSearch(tz_file* payload);
  // Runs the current search from where it stands and sends one page (0x33).
  void sendResultPage();
  bool userSearch(tz_file* payload);
  void sendSources(tz_file* payload);
  void sendServerList();
  void callback(tz_file* payload);

  std::shared_ptr<const ClientDoorSetup> setup_;  // never null; shared with the door
  ClientRegistry& clients_;  // the setup's registry
  FileIndex* files_;         // the setup's index; may be null

  // Worker only. The client's current search and where its paging stands
  // (resumeIndex -1: nothing to resume).
  Search currentSearch;
  // Worker only (see announcedFeatures).
  uint32_t announcedFeatures_ = 0;
  uint32_t grantedFeatures_ = 0;
  // Worker only. The client's version was refused: the connection closes once
  // 0x05 has gone out, or at the next message.
  bool rejected = false;
  // setup_'s gate (borrowed; null: no login bounds; see the constructor).
  LoginGate* gate = nullptr;
  // The login while its reachability test runs: the record it read and the
  // connect the pool watches (socketpool::watchConnect). Owned; null when no
  // test runs. Worker only (the pool knows the connect, not this).
  struct LoginInTest;
  LoginInTest* loginInTest = nullptr;
};

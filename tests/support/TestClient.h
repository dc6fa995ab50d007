// A client of the server for black-box tests and load generators: it connects
// from its own loopback source address (127.0.0.2, 127.0.0.3, ...; 127.0.1.0
// gives a low ID), listens on its announced port for the server's
// reachability test (accepting and closing those connections), frames the
// messages (0xE3, 32-bit length, payload) and waits for replies with a time
// limit, never with fixed sleeps. One thread uses a client.
//
//   TestClient client("127.0.0.2");
//   ASSERT_TRUE(client.logIn(server.port()));
//   client.search(expr::term("best"));
//   Message results;
//   ASSERT_TRUE(client.waitFor(msg::kSearchResults, &results));
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "support/TestRecord.h"

// Message types of the client protocol.
namespace msg {
// From the client.
const uint8_t kLogin = 0x01;
const uint8_t kServerListRequest = 0x14;
const uint8_t kOffer = 0x15;
const uint8_t kFileSearch = 0x16;
const uint8_t kHangUp = 0x18;  // the server closes the connection
const uint8_t kSourceRequest = 0x19;
const uint8_t kUserSearch = 0x1A;
const uint8_t kIgnored1B = 0x1B;
const uint8_t kCallbackRequest = 0x1C;
const uint8_t kIgnored20 = 0x20;  // a 32-bit number and a string, dropped
const uint8_t kMoreResults = 0x21;
// To the client.
const uint8_t kVersionRefused = 0x05;
const uint8_t kServerList = 0x32;
const uint8_t kSearchResults = 0x33;
const uint8_t kServerStatus = 0x34;
const uint8_t kCallbackAsked = 0x35;
const uint8_t kCallbackFailed = 0x36;
const uint8_t kServerMessage = 0x38;
const uint8_t kYourId = 0x40;
const uint8_t kServerIdentity = 0x41;
const uint8_t kFoundSources = 0x42;
const uint8_t kUserResults = 0x43;
}  // namespace msg

struct Message {
  uint8_t type = 0;
  std::string fields;       // the payload after the type byte (inflated when it came compressed)
  bool compressed = false;  // it came as a compressed frame (marker 0xD4)
};

class TestClient {
 public:
  static constexpr int kTimeoutMs = 30000;
  // A version between the server's default limits (50 to 2000).
  static constexpr uint32_t kGoodVersion = 60;

  // address: the dotted loopback address to connect from. The client listens
  // there at once on a free port, the port its login announces.
  explicit TestClient(const std::string& address);
  ~TestClient();
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  const std::string& address() const { return address_; }
  // The client ID the server gives this address: the first dotted number in
  // the least significant byte.
  uint32_t expectedId() const { return expectedId_; }
  uint16_t announcedPort() const { return announcedPort_; }
  // Stops listening: from now on the announced port refuses connections.
  void stopListening();
  // Reachability test connections accepted so far (counted while waiting).
  int testConnections() const { return testConnections_; }

  // Connects from address() to the server on 127.0.0.1. False on failure.
  bool connect(uint16_t serverPort);
  // Closes the connection; the listener stays.
  void disconnect();
  // connect, login(version), then waits for the ID (0x40, which must be
  // expectedId) and the first welcome line (0x38). False otherwise.
  bool logIn(uint16_t serverPort, uint32_t version = kGoodVersion);

  // Sending; false when the bytes could not all be written.
  // The bytes as they are, without framing.
  bool sendBytes(const std::string& bytes);
  // One framed message: 0xE3, the payload length, the type, the fields.
  bool send(uint8_t type, const std::string& fields = std::string());
  static std::string frame(uint8_t type, const std::string& fields);
  // A compressed frame: 0xD4, the length, the type, the fields as a zlib stream.
  static std::string compressedFrame(uint8_t type, const std::string& fields);
  // The capability tag (0x20) that a client of the current generation adds to its login.
  static constexpr uint32_t kAnnouncedFeatures = 0x71D;

  // The login record: a user hash of this address, the announced port, the
  // Name tag and, unless version is negative, the Version tag.
  TestRecord loginRecord(int64_t version = kGoodVersion, const std::string& name = "test client") const;

  // Verbs: one message each.
  bool login(uint32_t version = kGoodVersion) { return login(loginRecord(version)); }
  bool login(const TestRecord& record) { return send(msg::kLogin, record.bytes()); }
  bool offer(const std::vector<TestRecord>& files) { return send(msg::kOffer, recordList(files)); }
  bool search(const std::string& expression) { return send(msg::kFileSearch, expression); }
  bool more() { return send(msg::kMoreResults); }
  bool sources(const std::string& hash) { return send(msg::kSourceRequest, hash); }
  bool serverList() { return send(msg::kServerListRequest); }
  bool userSearch(const std::string& expression) { return send(msg::kUserSearch, expression); }
  bool callback(uint32_t targetId);

  // Receiving. While waiting the client also serves its listener.
  // Server status broadcasts (0x34, sent at the server's own interval) are
  // kept apart from the other messages: only waitFor(msg::kServerStatus)
  // takes them, so that next() and a test's order of replies never see them.
  // The next message in order of arrival, other than a status. False when
  // none came in time or the connection ended first.
  bool next(Message* out, int timeoutMs = kTimeoutMs);
  // The first message of the type; messages of other types that came before
  // it stay for next(). out may be null.
  bool waitFor(uint8_t type, Message* out = nullptr, int timeoutMs = kTimeoutMs);
  // Drops the status messages received so far (those already read from the
  // connection); returns how many.
  size_t dropStatuses();
  // True once the server has closed the connection; the messages that came
  // before the end stay for next().
  bool waitForClose(int timeoutMs = kTimeoutMs);
  // The server closed the connection, or sent bytes that are not a message.
  bool ended() const { return ended_; }
  // The connection's descriptor (-1 when not connected), for a load
  // generator that drives many clients from one loop once they are logged in.
  int descriptor() const { return connection_; }

 private:
  // Waits up to ms for input on the connection or the listener; takes in
  // what came. False once the connection has ended.
  bool pump(int ms);
  void acceptTestConnections();
  // Cuts complete messages off the front of inbound_ into queue_.
  void takeMessages();

  std::string address_;
  uint32_t expectedId_ = 0;
  int listener_ = -1;
  uint16_t announcedPort_ = 0;
  int testConnections_ = 0;
  int connection_ = -1;
  bool ended_ = false;
  std::string inbound_;         // bytes received, not yet a whole message
  std::deque<Message> queue_;   // messages received, not yet taken (no status)
  std::deque<Message> statuses_;  // status messages received, not yet taken
};

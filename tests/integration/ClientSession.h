// Fixture of the client protocol's black-box tests: a fresh server per test
// and verbs for its clients, each on its own loopback address.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/SearchBytes.h"
#include "support/TestClient.h"
#include "support/TestServer.h"

class ClientSession : public ::testing::Test {
 protected:
  // Quits the server and checks that its output holds no sanitizer report.
  void TearDown() override;

  // Starts the server with more settings lines ("type=substring\n") and with
  // these files (name, content) in its working folder.
  void startServer(const std::string& settings = std::string(),
                   const std::vector<std::pair<std::string, std::string>>& files = {});

  // A new client on address, not connected yet; the fixture owns it.
  TestClient& newClient(const std::string& address);
  // A new client on address, logged in with a good version (checked).
  TestClient& loggedIn(const std::string& address);

  // Proves that every reply to the messages that client sent before has come
  // and been taken: asks for the server list and expects the next messages
  // to be exactly its two replies (0x32, 0x41).
  void expectNoOtherReply(TestClient& client);
  // The results of one page of a file search (0x33) and its more-results byte.
  struct Page {
    std::vector<TestRecord> files;
    int more = -1;
  };
  Page nextPage(TestClient& client);
  // The sources of a 0x42 reply: (client ID, port) in order.
  std::vector<std::pair<uint32_t, uint16_t>> sourcesOf(const Message& reply, const std::string& hash);

  // Polls condition until it holds, up to timeoutMs: for what the server does
  // on its own time, such as dropping a client that left.
  static bool eventually(const std::function<bool()>& condition, int timeoutMs = TestClient::kTimeoutMs);

  TestServer& server() { return *server_; }

  // The complete lines of the server's statistics file "log.txt", each as its
  // numbers: sequence, clients, files, then logins, searches, offers, source
  // and callback requests.
  std::vector<std::vector<uint64_t>> statisticsLines();

 private:
  std::unique_ptr<TestServer> server_;
  std::vector<std::unique_ptr<TestClient>> clients_;
};

// Fixture of the client protocol's black-box tests (see ClientSession.h).
#include "ClientSession.h"

#include <time.h>

#include <sstream>

// The files are written into the folder before the process starts, so the server finds them at
// start-up; a failed start reports the server's output.
void ClientSession::startServer(const std::string& settings,
                                const std::vector<std::pair<std::string, std::string>>& files) {
  server_.reset(new TestServer(settings));
  for (const auto& file : files) server_->folder().write(file.first, file.second);
  ASSERT_TRUE(server_->start()) << server_->process().output();
}

void ClientSession::TearDown() {
  if (!server_) return;
  clients_.clear();  // the server drops them while it still runs
  ServerProcess& process = server_->process();
  // q asks for confirmation, and y answers it, so the server goes through its orderly shutdown
  // before the exit status is awaited.
  process.sendLine("q");
  process.sendLine("y");
  int status = -1;
  EXPECT_TRUE(process.waitForExit(&status)) << process.output();
  // Each report text is searched in the whole output, so a sanitizer finding at any time fails the
  // test that caused it.
  for (const char* report : {"Sanitizer", "runtime error:"}) {
    EXPECT_EQ(std::string::npos, process.output().find(report)) << process.output();
  }
}

TestClient& ClientSession::newClient(const std::string& address) {
  clients_.emplace_back(new TestClient(address));
  return *clients_.back();
}

TestClient& ClientSession::loggedIn(const std::string& address) {
  TestClient& client = newClient(address);
  EXPECT_TRUE(client.logIn(server_->port())) << address << "\n" << server_->process().output();
  return client;
}

// This relies on the server answering each client's messages in order: if 0x32 and 0x41 are the
// next two messages, no earlier reply was still on its way.
void ClientSession::expectNoOtherReply(TestClient& client) {
  ASSERT_TRUE(client.serverList());
  Message reply;
  ASSERT_TRUE(client.next(&reply));
  EXPECT_EQ(msg::kServerList, reply.type);
  ASSERT_TRUE(client.next(&reply));
  EXPECT_EQ(msg::kServerIdentity, reply.type);
}

ClientSession::Page ClientSession::nextPage(TestClient& client) {
  Page page;
  Message reply;
  EXPECT_TRUE(client.next(&reply));
  EXPECT_EQ(msg::kSearchResults, reply.type);
  WireReader in(reply.fields);
  EXPECT_TRUE(readRecordList(in, &page.files));
  page.more = in.u8();
  EXPECT_TRUE(in.ok() && in.atEnd()) << "0x33 must end with the more-results byte";
  return page;
}

std::vector<std::pair<uint32_t, uint16_t>> ClientSession::sourcesOf(const Message& reply, const std::string& hash) {
  std::vector<std::pair<uint32_t, uint16_t>> sources;
  // The reply is read as a 16-byte hash, a count byte, then 6 bytes per source; for example, a
  // count of 2 gives 18 + 12 = 30 bytes.
  EXPECT_EQ(msg::kFoundSources, reply.type);
  WireReader in(reply.fields);
  EXPECT_EQ(hash, in.raw(16));
  uint8_t count = in.u8();
  for (int i = 0; i < count; ++i) {
    uint32_t id = in.u32();
    uint16_t port = in.u16();
    sources.emplace_back(id, port);
  }
  EXPECT_TRUE(in.ok() && in.atEnd()) << "0x42 is 18 + 6n bytes";
  return sources;
}

bool ClientSession::eventually(const std::function<bool()>& condition, int timeoutMs) {
  const int kStepMs = 20;
  // The condition is checked at 0, 20, 40 ms and so on through timeoutMs; for 100 ms that is six
  // checks, with a pause after each failed one.
  for (int waited = 0; waited <= timeoutMs; waited += kStepMs) {
    if (condition()) return true;
    struct timespec pause = {0, kStepMs * 1000000L};
    nanosleep(&pause, nullptr);
  }
  return false;
}

std::vector<std::vector<uint64_t>> ClientSession::statisticsLines() {
  std::vector<std::vector<uint64_t>> lines;
  std::string text = server_->folder().read("log.txt");
  // Only lines already ended by "\r\n" are taken, so a line still being written is left out;
  // std::stoull throws on a field that is not a number.
  for (size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    std::vector<uint64_t> numbers;
    std::istringstream line(text.substr(start, end - start));
    for (std::string number; std::getline(line, number, ',');) numbers.push_back(std::stoull(number));
    lines.push_back(numbers);
  }
  return lines;
}

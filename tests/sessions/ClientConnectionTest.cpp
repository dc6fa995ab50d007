// The client connection's handlers driven directly (no socket, no pool, no
// file index): which statistics counter each message raises, and that short
// fields raise the stream error that makes the worker close the connection.
// Then its departure, with a file index: the client's ID stays taken until
// its files have left the index.
#include "sessions/ClientConnection.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "index/ClientActivity.h"
#include "index/IndexTestSupport.h"
#include "index/ScanIndex.h"
#include "sessions/ClientRegistry.h"
#include "sessions/SessionTestSupport.h"
#include "tzmin/file/tz_memory_file.h"
#include "tzmin/tz_err.h"

namespace {

// A match-all search expression, and a login record without tags.
const std::string kMatchAll("\x04", 1);
const std::string kEmptyRecord(26, '\0');

class ClientConnectionTest : public ::testing::Test {
 protected:
  // Hands type and fields to the connection as a complete message would be.
  bool handle(uint8_t type, const std::string& fields, bool first = false) {
    std::vector<char> bytes(fields.begin(), fields.end());
    bytes.push_back('\0');  // a buffer even for empty fields
    tz_memory_file payload(bytes.data(), static_cast<uint32_t>(fields.size()), 0);
    return first ? client.handleFirstMessage(type, &payload) : client.handleMessage(type, &payload);
  }

  // The counters the connection raises (a setup of its own: a registry, no
  // index, server list, identity or welcome lines).
  ClientRegistry registry;
  std::shared_ptr<ClientDoorSetup> setup = withCounters(&registry, &activity);
  ClientActivity activity;
  ClientConnection client{nullptr, nullptr, setup};

 private:
  static std::shared_ptr<ClientDoorSetup> withCounters(ClientRegistry* registry, ClientActivity* activity) {
    std::shared_ptr<ClientDoorSetup> made = connectionSetup(registry);
    made->activity = activity;
    return made;
  }
};

struct CountCase {
  const char* name;
  uint8_t type;
  std::string fields;
  bool first;
  uint32_t ClientActivity::Counts::*counter;  // null: no counter moves
};

class CountingTest : public ClientConnectionTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(CountingTest, MessageRaisesOnlyItsCounter) {
  const CountCase& c = GetParam();
  ClientActivity::Counts before = activity.peek();
  handle(c.type, c.fields, c.first);
  ClientActivity::Counts after = activity.peek();
  for (uint32_t ClientActivity::Counts::*counter :
       {&ClientActivity::Counts::logins, &ClientActivity::Counts::searches, &ClientActivity::Counts::offers,
        &ClientActivity::Counts::sourceRequests, &ClientActivity::Counts::callbackRequests}) {
    EXPECT_EQ(before.*counter + (counter == c.counter ? 1 : 0), after.*counter);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Messages, CountingTest,
    ::testing::Values(
        // A login counts whatever its outcome (here it fails: no peer address).
        CountCase{"Login", ClientConnection::kLogin, kEmptyRecord, true, &ClientActivity::Counts::logins},
        CountCase{"UnreadableLogin", ClientConnection::kLogin, "xx", true, &ClientActivity::Counts::logins},
        CountCase{"FileSearch", ClientConnection::kFileSearch, kMatchAll, false, &ClientActivity::Counts::searches},
        CountCase{"UnreadableFileSearch", ClientConnection::kFileSearch, "\x09", false,
                  &ClientActivity::Counts::searches},
        CountCase{"UserSearch", ClientConnection::kUserSearch, kMatchAll, false, &ClientActivity::Counts::searches},
        CountCase{"MoreResults", ClientConnection::kMoreResults, "", false, nullptr},
        CountCase{"SourceRequest", ClientConnection::kSourceRequest, std::string(16, 'h'), false,
                  &ClientActivity::Counts::sourceRequests},
        CountCase{"CallbackRequest", ClientConnection::kCallbackRequest, std::string(4, '\x7F'), false,
                  &ClientActivity::Counts::callbackRequests},
        CountCase{"ServerList", ClientConnection::kServerListRequest, "", false, nullptr}),
    [](const ::testing::TestParamInfo<CountCase>& info) { return info.param.name; });

TEST_F(ClientConnectionTest, FirstMessageOtherThanLoginIsRefused) {
  EXPECT_FALSE(handle(ClientConnection::kServerListRequest, "", true));
}

TEST_F(ClientConnectionTest, UnreadableExpressionsAndHangUpCloseOtherMessagesKeep) {
  EXPECT_FALSE(handle(ClientConnection::kFileSearch, "\x05"));
  EXPECT_FALSE(handle(ClientConnection::kUserSearch, ""));
  EXPECT_FALSE(handle(ClientConnection::kHangUp, ""));
  EXPECT_TRUE(handle(ClientConnection::kIgnored1B, ""));
  EXPECT_TRUE(handle(0x17, "anything"));
  EXPECT_TRUE(handle(ClientConnection::kFileSearch, kMatchAll));
  EXPECT_TRUE(handle(ClientConnection::kMoreResults, ""));
}

TEST_F(ClientConnectionTest, ShortFieldsRaiseTheStreamError) {
  EXPECT_THROW(handle(ClientConnection::kSourceRequest, std::string(15, 'h')), tz_err);
  EXPECT_THROW(handle(ClientConnection::kCallbackRequest, "abc"), tz_err);
  EXPECT_THROW(handle(ClientConnection::kIgnored20, std::string("\x01\x00\x00\x00\x09\x00", 6) + "abc"), tz_err);
}

// An index that, while a client's files leave it, tries to give the client's ID to a newcomer
// (another connection from the same address, logging in), as a login on a worker may do at that
// moment.
class ContestedIndex : public ScanIndex {
 public:
  void removeClient(uint32_t clientId) override {
    if (newcomer != nullptr && clientId == contestedId) {
      newcomerGotTheId = registry->claimId(newcomer, clientId);
      filesWhenContested = fileCount();
    }
    ScanIndex::removeClient(clientId);
  }

  uint32_t contestedId = 0;
  ClientRegistry* registry = nullptr;    // borrowed: the connections'
  ClientConnection* newcomer = nullptr;  // borrowed
  bool newcomerGotTheId = false;
  int64_t filesWhenContested = -1;
};

// Were the ID free first, the newcomer's offer could be filed under it and then taken out with the
// departing client's files: a client that reconnects quickly would lose what it offers.
TEST(ClientDepartureTest, IdStaysTakenUntilTheFilesHaveLeftTheIndex) {
  const uint32_t kId = index_test::kHighClient;
  ClientRegistry registry;
  ContestedIndex index;
  index.init(17);
  index.registry = &registry;
  auto setup = connectionSetup(&registry, &index);
  std::unique_ptr<ClientConnection> departing(new ClientConnection(nullptr, nullptr, setup));
  ClientConnection newcomer(nullptr, nullptr, setup);
  ASSERT_TRUE(registry.claimId(departing.get(), kId));
  index_test::Client{kId}.offer(index, index_test::numberedFiles(5, "departing"));
  ASSERT_EQ(5, index.fileCount());
  index.contestedId = kId;
  index.newcomer = &newcomer;

  departing.reset();
  EXPECT_EQ(5, index.filesWhenContested) << "the files had not started to leave";
  EXPECT_FALSE(index.newcomerGotTheId) << "the ID was free while the files were still in the index";
  EXPECT_EQ(0, index.fileCount());
  // Once the departure is complete, the ID is free for the newcomer.
  index.newcomer = nullptr;
  EXPECT_TRUE(registry.claimId(&newcomer, kId));
}

}  // namespace

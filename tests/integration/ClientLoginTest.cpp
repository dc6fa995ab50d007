// Login of a client through the real server: its ID and the welcome lines,
// and every way a login is refused.
#include "ClientSession.h"

namespace {

class ClientLoginTest : public ClientSession {};

std::string textOf(const Message& message) {
  WireReader in(message.fields);
  std::string text = in.str();
  EXPECT_TRUE(in.ok() && in.atEnd()) << "0x38 is 3 + text length bytes";
  return text;
}

TEST_F(ClientLoginTest, LoginGivesTheAddressAsIdThenTheVersionAndWelcomeLines) {
  startServer("verbose=true\nwelcome[0]=Hello there\nwelcome[1]=Be nice\n");
  TestClient& client = newClient("127.0.0.2");
  ASSERT_TRUE(client.connect(server().port()));
  ASSERT_TRUE(client.login());

  Message reply;
  ASSERT_TRUE(client.next(&reply)) << server().process().output();
  EXPECT_EQ(msg::kYourId, reply.type);
  EXPECT_EQ(WireWriter().u32(0x0200007F).bytes(), reply.fields);
  for (const char* line : {"server version 16.38.2", "Hello there", "Be nice"}) {
    ASSERT_TRUE(client.next(&reply));
    EXPECT_EQ(msg::kServerMessage, reply.type);
    EXPECT_EQ(line, textOf(reply));
  }
  EXPECT_GE(client.testConnections(), 1) << "the server tests the announced port";
  EXPECT_TRUE(server().process().waitForLine("ID=33554559 ")) << server().process().output();
  expectNoOtherReply(client);
}

TEST_F(ClientLoginTest, FirstMessageOtherThanLoginClosesWithoutReply) {
  startServer();
  TestClient& client = newClient("127.0.0.2");
  ASSERT_TRUE(client.connect(server().port()));
  ASSERT_TRUE(client.serverList());
  ASSERT_TRUE(client.waitForClose());
  EXPECT_FALSE(client.next(nullptr, 0));
}

TEST_F(ClientLoginTest, SecondLoginFromSameAddressIsRefusedUntilTheFirstLeaves) {
  startServer();
  TestClient& first = loggedIn("127.0.0.2");
  TestClient& second = newClient("127.0.0.2");
  ASSERT_TRUE(second.connect(server().port()));
  ASSERT_TRUE(second.login());
  ASSERT_TRUE(second.waitForClose());
  EXPECT_FALSE(second.next(nullptr, 0));
  expectNoOtherReply(first);

  first.disconnect();
  EXPECT_TRUE(eventually([&] { return second.logIn(server().port()); })) << server().process().output();
}

TEST_F(ClientLoginTest, UnreachableAnnouncedPortIsRefusedWithoutReply) {
  startServer();
  TestClient& client = newClient("127.0.0.2");
  client.stopListening();
  ASSERT_TRUE(client.connect(server().port()));
  ASSERT_TRUE(client.login());
  ASSERT_TRUE(client.waitForClose());
  EXPECT_FALSE(client.next(nullptr, 0));
  // The refusal left no trace: the address can log in once it listens.
  TestClient& again = loggedIn("127.0.0.2");
  expectNoOtherReply(again);
}

// A refused version still gets its ID first; the connection stays until the
// client sends anything else.
struct VersionCase {
  const char* name;
  const char* settings;
  int64_t version;  // negative: no Version tag
};

class RefusedVersionTest : public ClientSession, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(RefusedVersionTest, GetsItsIdThenRefusalAndIsClosedAtTheNextMessage) {
  startServer(GetParam().settings);
  TestClient& client = newClient("127.0.0.3");
  ASSERT_TRUE(client.connect(server().port()));
  ASSERT_TRUE(client.login(client.loginRecord(GetParam().version)));
  Message reply;
  ASSERT_TRUE(client.next(&reply));
  EXPECT_EQ(msg::kYourId, reply.type);
  ASSERT_TRUE(client.next(&reply));
  EXPECT_EQ(msg::kVersionRefused, reply.type);
  EXPECT_EQ("", reply.fields) << "0x05 is 1 byte";

  ASSERT_TRUE(client.serverList());
  ASSERT_TRUE(client.waitForClose());
  EXPECT_FALSE(client.next(nullptr, 0)) << "no welcome line and no server list";
}

INSTANTIATE_TEST_SUITE_P(Versions, RefusedVersionTest,
                         ::testing::Values(VersionCase{"NoVersionTag", "", -1},
                                           VersionCase{"BelowMinimum", "", 49},
                                           VersionCase{"AboveMaximum", "", 2001},
                                           VersionCase{"AboveConfiguredMaximum", "maxVersion=100\n", 101}),
                         [](const ::testing::TestParamInfo<VersionCase>& info) { return info.param.name; });

TEST_F(ClientLoginTest, VersionsAtTheLimitsAreAccepted) {
  startServer();
  TestClient& lowest = newClient("127.0.0.2");
  EXPECT_TRUE(lowest.logIn(server().port(), 50));
  TestClient& highest = newClient("127.0.0.3");
  EXPECT_TRUE(highest.logIn(server().port(), 2000));
}

TEST_F(ClientLoginTest, LowIdClientLogsInWithItsAddressAsId) {
  startServer();
  TestClient& client = newClient("127.0.1.0");
  EXPECT_EQ(0x0001007Fu, client.expectedId());
  EXPECT_TRUE(client.logIn(server().port())) << server().process().output();
}

}  // namespace

// The proxy handshakes byte for byte against a scripted fake proxy: SOCKS4,
// SOCKS4A, SOCKS5 with and without a password, BIND, and the failures, both
// waited for and advanced step by step as an event loop does.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <memory>
#include <string>

#include "network/FakeProxy.h"
#include "network/LoopbackPair.h"
#include "network/ProxyProcess.h"
#include "network/tz_net_protocol.h"
#include "network/tz_proxy_socket.h"

namespace {

typedef FakeProxy::Bytes Bytes;

// A SOCKS4 reply: version 0, status 90 (granted), then port and IPv4 address; 0x12, 0x35 is 18 *
// 256 + 53 = 4661.
const Bytes kSocks4Granted = {0, 90, 0x12, 0x35, 127, 0, 0, 1};
// What the client offers: version 5, two methods, 0 (none) and 2 (user name and password).
const Bytes kSocks5Offer = {5, 2, 0, 2};
// The proxy picks method 0, no authentication.
const Bytes kSocks5NoAuth = {5, 0};
// A SOCKS5 success reply with address type 1: four IPv4 bytes, then the two port bytes.
const Bytes kSocks5Granted = {5, 0, 0, 1, 127, 0, 0, 1, 0x12, 0x35};

class ProxySocketTest : public ::testing::Test {
 protected:
  FakeProxy proxy;
  tz_net_protocol protocol;

  // Points the protocol at the fake proxy.
  void useProxy(uint32_t type, const char* user = nullptr, const char* password = nullptr) {
    tz_proxy_settings settings;
    settings.proxyType = type;
    settings.proxyHost = "127.0.0.1";
    settings.proxyPort = proxy.port();
    settings.userName = user;
    settings.password = password;
    protocol.setSettings(&settings);
  }

  std::unique_ptr<tz_socket> connectWaiting(const tz_net_address& target) {
    // true makes connect wait for the whole handshake, so a null result means it failed.
    return std::unique_ptr<tz_socket>(protocol.connect(&target, TZ_SOCKET_TCP, true));
  }

  static tz_net_address at(const char* dotted, uint16_t port) { return tz_net_address(inet_addr(dotted), port); }

  // A SOCKS5 connect that has not waited; the fake proxy takes the method
  // offer and then stays silent until resumed.
  std::unique_ptr<tz_socket> pendingSocks5Connect() {
    useProxy(TZ_PROXY_SOCKS5);
    // Taking the 4-byte offer and then pausing leaves the handshake stuck before the method reply
    // until resume.
    proxy.expect(4).pause().start();
    tz_net_address target = at("10.1.2.3", 4661);
    // false returns at once with the handshake still in progress.
    return std::unique_ptr<tz_socket>(protocol.connect(&target, TZ_SOCKET_TCP, false));
  }
};

TEST_F(ProxySocketTest, Socks4ConnectSendsTheNineByteRequest) {
  useProxy(TZ_PROXY_SOCKS4);
  proxy.expect(9).reply(kSocks4Granted).start();
  std::unique_ptr<tz_socket> socket = connectWaiting(at("10.1.2.3", 4661));
  ASSERT_TRUE(socket);
  socket.reset();
  EXPECT_EQ(Bytes({4, 1, 18, 53, 10, 1, 2, 3, 0}), proxy.received());
}

TEST_F(ProxySocketTest, Socks4aSendsTheHostNameAfterTheMarkerAddress) {
  useProxy(TZ_PROXY_SOCKS4);
  proxy.expect(12).reply(kSocks4Granted).start();
  tz_net_address named("ab", 4661);
  ASSERT_TRUE(connectWaiting(named));
  EXPECT_EQ(Bytes({4, 1, 18, 53, 0, 0, 0, 1, 0, 'a', 'b', 0}), proxy.received());
}

TEST_F(ProxySocketTest, Socks4RefusalFailsTheConnect) {
  useProxy(TZ_PROXY_SOCKS4);
  // Status 91 is a refusal, so the waiting connect returns null.
  proxy.expect(9).reply({0, 91, 0, 0, 0, 0, 0, 0}).start();
  EXPECT_FALSE(connectWaiting(at("10.1.2.3", 4661)));
}

TEST_F(ProxySocketTest, Socks5ConnectRelaysDataOnceEstablished) {
  useProxy(TZ_PROXY_SOCKS5);
  proxy.expect(4).reply(kSocks5NoAuth).expect(10).reply(kSocks5Granted).echo().start();
  std::unique_ptr<tz_socket> socket = connectWaiting(at("10.1.2.3", 4661));
  ASSERT_TRUE(socket);
  EXPECT_EQ(5, socket->write("hello", 5));
  ASSERT_TRUE(socket->wait(TZ_READABLE, 10000) & TZ_READABLE);
  char buffer[8] = {};
  // The data written after the handshake comes back through the fake proxy's echo.
  EXPECT_EQ(5, socket->read(buffer, sizeof(buffer)));
  EXPECT_EQ("hello", std::string(buffer, 5));
  socket.reset();
  Bytes expected = kSocks5Offer;
  // After the offer: version 5, command 1, reserved 0, type 1, the address and the port, then the
  // relayed "hello".
  expected.insert(expected.end(), {5, 1, 0, 1, 10, 1, 2, 3, 18, 53, 'h', 'e', 'l', 'l', 'o'});
  EXPECT_EQ(expected, proxy.received());
}

TEST_F(ProxySocketTest, Socks5SendsAHostNameAsAddressTypeThree) {
  useProxy(TZ_PROXY_SOCKS5);
  proxy.expect(4).reply(kSocks5NoAuth).expect(9).reply(kSocks5Granted).start();
  std::unique_ptr<tz_net_address> target(protocol.resolve("ab"));
  // Resolving through the proxied protocol keeps the name, which the request then carries.
  ASSERT_TRUE(target && target->name());
  target->setPort(4661);
  ASSERT_TRUE(connectWaiting(*target));
  Bytes expected = kSocks5Offer;
  // 4 header bytes, 1 length byte, 2 name bytes and 2 port bytes make the 9 expected.
  expected.insert(expected.end(), {5, 1, 0, 3, 2, 'a', 'b', 18, 53});
  EXPECT_EQ(expected, proxy.received());
}

TEST_F(ProxySocketTest, Socks5SendsUserNameAndPassword) {
  useProxy(TZ_PROXY_SOCKS5, "me", "pw1");
  // The proxy picks method 2, and the sub-negotiation reply 1, 0 accepts the credentials.
  proxy.expect(4).reply({5, 2}).expect(8).reply({1, 0}).expect(10).reply(kSocks5Granted).start();
  ASSERT_TRUE(connectWaiting(at("10.1.2.3", 4661)));
  Bytes expected = kSocks5Offer;
  // Version 1, length 2 and "me", length 3 and "pw1": 8 bytes, sent between the offer and the
  // request.
  expected.insert(expected.end(), {1, 2, 'm', 'e', 3, 'p', 'w', '1', 5, 1, 0, 1, 10, 1, 2, 3, 18, 53});
  EXPECT_EQ(expected, proxy.received());
}

TEST_F(ProxySocketTest, Socks5HandshakeFailures) {
  struct Case {
    const char* what;
    const char* user;
    Bytes methodReply;
    Bytes authReply;
    Bytes requestReply;
  } cases[] = {
      {"method 2 without a user name", nullptr, {5, 2}, {}, {}},
      {"a method that was not offered", nullptr, {5, 0xFF}, {}, {}},
      {"a wrong version", nullptr, {4, 0}, {}, {}},
      {"a refused password", "me", {5, 2}, {1, 1}, {}},
      {"a refused request", nullptr, {5, 0}, {}, {5, 5, 0, 1, 0, 0, 0, 0, 0, 0}},
      {"a reply with address type 3", nullptr, {5, 0}, {}, {5, 0, 0, 3, 2, 'a', 'b', 0, 80}},
  };
  // Each case gets its own fake proxy and protocol, so a case that stops mid-handshake leaves
  // nothing behind for the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeProxy fake;
    tz_net_protocol local;
    tz_proxy_settings settings;
    settings.proxyType = TZ_PROXY_SOCKS5;
    settings.proxyHost = "127.0.0.1";
    settings.proxyPort = fake.port();
    settings.userName = c.user;
    // Only the refused-password case has a user, and then the password "secret".
    settings.password = c.user ? "secret" : nullptr;
    local.setSettings(&settings);
    // A case without an authentication or request reply ends at that step: method 2 with no
    // credentials, 0xFF, or version 4 in the method reply, 1, 1 from the authentication, or status
    // 5 or address type 3 in the request reply.
    fake.expect(4).reply(c.methodReply);
    // For "me" and "secret": version, length, 2 name bytes, length, 6 password bytes, 1 + 1 + 2 +
    // 1 + 6 = 11.
    if (!c.authReply.empty()) fake.expect(3 + 2 + 6).reply(c.authReply);
    if (!c.requestReply.empty()) fake.expect(10).reply(c.requestReply);
    fake.start();
    tz_net_address target(inet_addr("10.1.2.3"), 4661);
    EXPECT_EQ(nullptr, std::unique_ptr<tz_socket>(local.connect(&target, TZ_SOCKET_TCP, true)));
  }
}

TEST_F(ProxySocketTest, AUserNameOf256BytesFailsWithoutBeingSent) {
  std::string longName(256, 'u');
  // 256 bytes do not fit the single length byte, whose largest value is 255.
  useProxy(TZ_PROXY_SOCKS5, longName.c_str(), "pw");
  proxy.expect(4).reply({5, 2}).start();
  tz_net_address target = at("10.1.2.3", 4661);
  std::unique_ptr<tz_socket> socket(protocol.connect(&target, TZ_SOCKET_TCP, false));
  ASSERT_TRUE(socket);
  // Without waiting at connect, the failure shows up as TZ_EXCEPTION from wait.
  EXPECT_EQ(TZ_EXCEPTION, socket->wait(TZ_WRITABLE | TZ_EXCEPTION, 10000));
  socket.reset();
  // Only the offer reached the proxy: nothing of the user name was sent.
  EXPECT_EQ(kSocks5Offer, proxy.received());
}

TEST_F(ProxySocketTest, ReadAndWriteDoNothingBeforeTheHandshakeIsDone) {
  std::unique_ptr<tz_socket> socket = pendingSocks5Connect();
  ASSERT_TRUE(socket);
  char buffer[4];
  // Until the handshake ends, write and read move no data and return 0.
  EXPECT_EQ(0, socket->write("data", 4));
  EXPECT_EQ(0, socket->read(buffer, 4));
  // resume lets the fake proxy's paused script go on so it can finish.
  proxy.resume();
}

TEST_F(ProxySocketTest, AProxyThatDoesNotAnswerInTimeFailsTheHandshake) {
  std::unique_ptr<tz_socket> socket = pendingSocks5Connect();
  ASSERT_TRUE(socket);
  // With the proxy silent, a 50 ms wait returns 0 and leaves the handshake in kFailed.
  EXPECT_EQ(0, socket->wait(TZ_WRITABLE, 50));
  EXPECT_EQ(tz_proxy_socket::kFailed, static_cast<tz_proxy_socket*>(socket.get())->handshakeState());
  proxy.resume();
}

TEST_F(ProxySocketTest, HttpsFailsEveryConnectAndListen) {
  useProxy(TZ_PROXY_HTTPS);
  tz_net_address target = at("10.1.2.3", 4661);
  // With an HTTPS proxy a waiting connect gives null, one that does not wait gives a socket whose
  // wait reports TZ_EXCEPTION, and listen gives null.
  EXPECT_FALSE(connectWaiting(target));
  std::unique_ptr<tz_socket> pending(protocol.connect(&target, TZ_SOCKET_TCP, false));
  ASSERT_TRUE(pending);
  EXPECT_EQ(TZ_EXCEPTION, pending->wait(TZ_WRITABLE | TZ_EXCEPTION, 10000));
  EXPECT_EQ(nullptr, std::unique_ptr<tz_socket>(protocol.listen(4661, 500, TZ_SOCKET_TCP, nullptr)));
}

TEST_F(ProxySocketTest, DatagramsDoNotGoThroughTheProxy) {
  useProxy(TZ_PROXY_SOCKS5);
  std::unique_ptr<tz_socket> udp(protocol.listen(0, 500, TZ_SOCKET_UDP, nullptr));
  ASSERT_TRUE(udp);
  std::unique_ptr<tz_net_address> local(udp->localAddress());
  tz_net_address target = at("127.0.0.1", local->port());
  std::unique_ptr<tz_socket> sender(protocol.connect(&target, TZ_SOCKET_UDP, true));
  ASSERT_TRUE(sender);
  EXPECT_EQ(2, sender->write("hi", 2));
  EXPECT_TRUE(udp->wait(TZ_READABLE, 10000) & TZ_READABLE);
  // The datagram arrives while the fake proxy was never connected to.
  EXPECT_TRUE(proxy.neverConnected());
}

TEST_F(ProxySocketTest, Socks5BindHandsOverTheRelayedConnection) {
  useProxy(TZ_PROXY_SOCKS5);
  const Bytes bound = {5, 0, 0, 1, 127, 0, 0, 9, 0x30, 0x39};
  const Bytes peer = {5, 0, 0, 1, 127, 0, 0, 3, 0x04, 0xD2};
  // After the BIND reply the script pauses, then sends the peer reply and echoes.
  proxy.expect(4).reply(kSocks5NoAuth).expect(10).reply(bound).pause().reply(peer).echo().start();

  std::unique_ptr<tz_socket> listening(protocol.listen(4661, 5000, TZ_SOCKET_TCP, nullptr));
  ASSERT_TRUE(listening);
  tz_proxy_socket* proxied = static_cast<tz_proxy_socket*>(listening.get());
  std::unique_ptr<tz_net_address> where(proxied->boundAddress());
  EXPECT_EQ(inet_addr("127.0.0.9"), where->ip());
  EXPECT_EQ(12345, where->port());

  // Until the peer connects, accepting finds nothing and the wait runs out.
  tz_socket* accepted = nullptr;
  EXPECT_EQ(0, proxied->wait(TZ_READABLE, 20));
  EXPECT_FALSE(listening->accept(&accepted));

  proxy.resume();
  ASSERT_TRUE(listening->wait(TZ_READABLE, 10000) & TZ_READABLE);
  EXPECT_EQ(TZ_READABLE, proxied->wait(TZ_READABLE, 10000));  // state 12: at once
  tz_net_address* from = nullptr;
  ASSERT_TRUE(proxied->acceptProxied(&accepted, &from));
  std::unique_ptr<tz_socket> connection(accepted);
  std::unique_ptr<tz_net_address> fromOwned(from);
  EXPECT_EQ(inet_addr("127.0.0.3"), from->ip());
  EXPECT_EQ(1234, from->port());
  EXPECT_EQ(3, connection->write("abc", 3));
  char buffer[3];
  ASSERT_TRUE(connection->wait(TZ_READABLE, 10000));
  EXPECT_EQ(3, connection->read(buffer, 3));

  // The listening socket served its one connection.
  EXPECT_FALSE(proxied->acceptProxied(&accepted, nullptr));
  connection.reset();
  Bytes expected = kSocks5Offer;
  expected.insert(expected.end(), {5, 2, 0, 1, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c'});
  EXPECT_EQ(expected, proxy.received());
}

TEST_F(ProxySocketTest, Socks4BindWaitsForItsPeerAcrossTimeOuts) {
  useProxy(TZ_PROXY_SOCKS4);
  const Bytes bound = {0, 90, 0x30, 0x39, 127, 0, 0, 9};
  const Bytes peer = {0, 90, 0x04, 0xD2, 127, 0, 0, 3};
  proxy.expect(9).reply(bound).pause().reply(peer).start();
  tz_net_address expectedPeer = at("127.0.0.3", 0);
  // The expected peer's address goes into the SOCKS4 BIND request, as the last check shows.
  std::unique_ptr<tz_socket> listening(protocol.listen(4661, 5000, TZ_SOCKET_TCP, &expectedPeer));
  ASSERT_TRUE(listening);
  tz_proxy_socket* proxied = static_cast<tz_proxy_socket*>(listening.get());
  // listen returns once the first reply is in, with the handshake waiting for the peer reply.
  EXPECT_EQ(tz_proxy_socket::kSocks4PeerReply, proxied->handshakeState());
  EXPECT_EQ(0, proxied->wait(TZ_READABLE, 20));
  // A wait that runs out does not fail the handshake; it keeps waiting for the peer.
  EXPECT_EQ(tz_proxy_socket::kSocks4PeerReply, proxied->handshakeState());

  proxy.resume();
  tz_socket* accepted = nullptr;
  // Accept is retried up to 100 times, each after a wait of up to 10 s.
  for (int i = 0; i < 100 && !accepted; i++) {
    if (listening->wait(TZ_READABLE, 10000)) listening->accept(&accepted);
  }
  ASSERT_TRUE(accepted);
  delete accepted;
  EXPECT_EQ(Bytes({4, 2, 0, 0, 127, 0, 0, 3, 0}), proxy.received());
}

// Drives a connect without waiting the way an event loop does: waits for
// what connectWants asks (bounded), then connectStep. The outcome, or -1 when
// none came within the rounds.
int stepUntilEnd(tz_socket* socket, int rounds = 50) {
  // Each round maps connectWants to poll events and the poll result back; POLLHUP counts as both
  // readable and exception, so a closed connection reaches connectStep as both.
  for (int i = 0; i < rounds; i++) {
    pollfd one = {socket->descriptor(), 0, 0};
    int wants = socket->connectWants();
    if (wants & TZ_READABLE) one.events |= POLLIN;
    if (wants & TZ_WRITABLE) one.events |= POLLOUT;
    // Nothing within 10 s gives -1, the same as running out of rounds.
    if (poll(&one, 1, 10000) <= 0) return -1;
    int ready = (one.revents & (POLLIN | POLLHUP) ? TZ_READABLE : 0) |
                (one.revents & POLLOUT ? TZ_WRITABLE : 0) |
                (one.revents & (POLLERR | POLLHUP) ? TZ_EXCEPTION : 0);
    int outcome = socket->connectStep(ready);
    // connectStep returns -1 while the handshake goes on, and the outcome once it ends:
    // TZ_WRITABLE for success, TZ_EXCEPTION for failure in these tests.
    if (outcome >= 0) return outcome;
  }
  return -1;
}

TEST_F(ProxySocketTest, HandshakeAdvancesStepByStepWithoutWaitingForTheProxy) {
  useProxy(TZ_PROXY_SOCKS5);
  // The reply comes in two pieces with a pause between them; what follows it
  // is relayed data, which the handshake must leave alone.
  proxy.expect(4)
      .reply(kSocks5NoAuth)
      .expect(10)
      .reply({5, 0, 0, 1, 127, 0})
      .pause()
      .reply({0, 1, 0x12, 0x35})
      .reply(bytesOf("early"))
      .echo()
      .start();
  tz_net_address target = at("10.1.2.3", 4661);
  std::unique_ptr<tz_socket> socket(protocol.connect(&target, TZ_SOCKET_TCP, false));
  ASSERT_TRUE(socket);
  tz_proxy_socket* proxied = static_cast<tz_proxy_socket*>(socket.get());
  // Steps until the first piece of the reply is in: no step waits.
  for (int i = 0; i < 50 && proxied->handshakeState() != tz_proxy_socket::kSocks5Reply; i++)
    stepUntilEnd(socket.get(), 1);
  // The reply is only partly in: 6 of its 10 bytes were sent before the pause.
  ASSERT_EQ(tz_proxy_socket::kSocks5Reply, proxied->handshakeState());
  auto start = std::chrono::steady_clock::now();
  // With the rest of the reply not yet sent, a step returns -1 at once instead of blocking; the
  // timing check keeps both steps under 1 s.
  EXPECT_EQ(-1, socket->connectStep(TZ_READABLE));
  EXPECT_EQ(-1, socket->connectStep(TZ_READABLE));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  // It still wants the rest of the reply, or an error.
  EXPECT_EQ(TZ_READABLE | TZ_EXCEPTION, socket->connectWants());

  proxy.resume();
  // After resume the last 4 bytes complete the reply, and TZ_WRITABLE marks the connection
  // established.
  EXPECT_EQ(TZ_WRITABLE, stepUntilEnd(socket.get()));
  EXPECT_EQ(tz_proxy_socket::kEstablished, proxied->handshakeState());
  ASSERT_TRUE(socket->wait(TZ_READABLE, 10000) & TZ_READABLE);
  char buffer[8] = {};
  ASSERT_EQ(5, socket->read(buffer, sizeof(buffer)));
  // "early" followed the reply in the same stream and the handshake took no more than the reply,
  // so it is still there to read.
  EXPECT_EQ("early", std::string(buffer, 5));
}

TEST_F(ProxySocketTest, StepsEndInErrorWhenTheProxyRefusesOrIsGone) {
  useProxy(TZ_PROXY_SOCKS5);
  proxy.expect(4).reply(kSocks5NoAuth).expect(10).reply({5, 5, 0, 1, 0, 0, 0, 0, 0, 0}).start();
  tz_net_address target = at("10.1.2.3", 4661);
  std::unique_ptr<tz_socket> refused(protocol.connect(&target, TZ_SOCKET_TCP, false));
  ASSERT_TRUE(refused);
  // Status 5 in the request reply ends the steps in TZ_EXCEPTION.
  EXPECT_EQ(TZ_EXCEPTION, stepUntilEnd(refused.get()));

  // Nothing listens where the proxy is said to be.
  tz_net_protocol nowhere;
  tz_proxy_settings settings;
  settings.proxyType = TZ_PROXY_SOCKS5;
  settings.proxyHost = "127.0.0.1";
  // A port just freed, so the connect to the proxy itself fails.
  settings.proxyPort = freeLoopbackPort();
  nowhere.setSettings(&settings);
  std::unique_ptr<tz_socket> gone(nowhere.connect(&target, TZ_SOCKET_TCP, false));
  ASSERT_TRUE(gone);
  EXPECT_EQ(TZ_EXCEPTION, stepUntilEnd(gone.get()));
}

TEST_F(ProxySocketTest, BindAcceptsWithoutWaitingAndNamesThePeerOfTheSecondReply) {
  useProxy(TZ_PROXY_SOCKS4);
  const Bytes bound = {0, 90, 0x30, 0x39, 127, 0, 0, 9};
  const Bytes peer = {0, 90, 0x04, 0xD2, 127, 0, 0, 3};
  proxy.expect(9).reply(bound).pause().reply(peer).start();
  tz_net_address anyPeer;
  // A default address as the expected peer.
  std::unique_ptr<tz_socket> listening(protocol.startProxiedListen(&anyPeer));
  ASSERT_TRUE(listening);
  // This listening socket relays a single connection, like one BIND.
  EXPECT_TRUE(listening->relaysOneConnection());
  tz_socket* accepted = nullptr;
  bool resumed = false;
  // Each accept only advances the handshake; it never waits for the proxy.
  for (int i = 0; i < 50 && listening->acceptWants() != 0; i++) {
    pollfd one = {listening->descriptor(),
                  static_cast<short>(listening->acceptWants() == TZ_WRITABLE ? POLLOUT : POLLIN), 0};
    auto start = std::chrono::steady_clock::now();
    // Each accept must return within 1 s.
    if (listening->accept(&accepted)) break;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    // The proxy resumes only once the handshake waits for the peer reply, so that reply arrives
    // while accepts are being advanced.
    if (!resumed && static_cast<tz_proxy_socket*>(listening.get())->handshakeState() ==
                        tz_proxy_socket::kSocks4PeerReply) {
      resumed = true;
      proxy.resume();
    }
    poll(&one, 1, 10000);
  }
  ASSERT_NE(nullptr, accepted);
  std::unique_ptr<tz_socket> connection(accepted);
  std::unique_ptr<tz_net_address> from(connection->remoteAddress());
  ASSERT_TRUE(from);
  EXPECT_EQ(inet_addr("127.0.0.3"), from->ip());
  EXPECT_EQ(1234, from->port());
  // The BIND is spent: its owner listens anew.
  EXPECT_EQ(0, listening->acceptWants());
}

}  // namespace

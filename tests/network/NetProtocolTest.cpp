// The protocol object without a proxy: names, resolving, the local host and
// the disabled switch.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <memory>

#include "network/LoopbackPair.h"
#include "network/tz_net_protocol.h"
#include "tzmin/threads/tz_init_class.h"

namespace {

TEST(NetProtocol, IsNamedTcpIp) {
  tz_net_protocol protocol;
  EXPECT_STREQ("TCP/IP", protocol.name());
}

TEST(NetProtocol, ResolvesDottedAddressesWithPortZero) {
  tz_net_protocol protocol;
  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {{"10.1.2.3", "10.1.2.3"}, {"127.0.0.2", "127.0.0.2"}, {"10.1", "10.0.0.1"}};
  for (const Case& c : cases) {
    std::unique_ptr<tz_net_address> address(protocol.resolve(c.name));
    ASSERT_TRUE(address) << c.name;
    EXPECT_EQ(inet_addr(c.expected), address->ip()) << c.name;
    EXPECT_EQ(0, address->port());
    // Numeric names resolve without keeping a name, and the port starts at 0.
    EXPECT_EQ(nullptr, address->name());
  }
}

TEST(NetProtocol, ResolvesTheBroadcastAddressThroughTheResolver) {
  tz_net_protocol protocol;
  std::unique_ptr<tz_net_address> address(protocol.resolve("255.255.255.255"));
  ASSERT_TRUE(address);
  EXPECT_EQ(0xFFFFFFFFu, address->ip());
}

TEST(NetProtocol, ResolvesLocalhostByName) {
  tz_net_protocol protocol;
  std::unique_ptr<tz_net_address> address(protocol.resolve("localhost"));
  ASSERT_TRUE(address);
  EXPECT_EQ(htonl(INADDR_LOOPBACK), address->ip());
}

TEST(NetProtocol, FindsTheLocalHostsNameAndAddress) {
  tz_net_protocol protocol;
  tz_host_info info;
  ASSERT_TRUE(protocol.localHostInfo(&info));
  EXPECT_FALSE(info.name.empty());
  ASSERT_FALSE(info.addresses.empty());
  // Only the first address is checked; the host may have several.
  EXPECT_NE(0u, info.addresses[0]->ip());
}

TEST(NetProtocol, ADisabledProtocolMakesNothing) {
  tz_net_protocol protocol;
  // disabled is a plain public switch; with it set, resolve, connect and listen each return null.
  protocol.disabled = true;
  std::unique_ptr<tz_net_address> target(loopbackAddress(1));
  EXPECT_EQ(nullptr, std::unique_ptr<tz_net_address>(protocol.resolve("127.0.0.1")));
  EXPECT_EQ(nullptr, std::unique_ptr<tz_socket>(protocol.connect(target.get(), TZ_SOCKET_TCP, false)));
  EXPECT_EQ(nullptr, std::unique_ptr<tz_socket>(protocol.listen(0, 500, TZ_SOCKET_TCP, nullptr)));
}

TEST(NetProtocol, ListensOnUdpWithoutListeningForConnections) {
  tz_net_protocol protocol;
  std::unique_ptr<tz_socket> udp(protocol.listen(0, 500, TZ_SOCKET_UDP, nullptr));
  ASSERT_TRUE(udp);
  std::unique_ptr<tz_net_address> local(udp->localAddress());
  // Port 0 in listen lets the system choose, so a bound UDP socket reports a non-zero port.
  EXPECT_NE(0, local->port());
}

TEST(NetProtocol, ConnectsToANamedAddressWhenNoProxyIsConfigured) {
  tz_net_protocol protocol;
  LoopbackListener listener(&protocol);
  ASSERT_TRUE(listener.ok());
  // With no proxy configured, the protocol itself resolves "localhost" and connects straight to
  // the listener's port.
  tz_net_address named("localhost", listener.port());
  std::unique_ptr<tz_socket> socket(protocol.connect(&named, TZ_SOCKET_TCP, true));
  ASSERT_TRUE(socket);
  std::unique_ptr<tz_net_address> peer(socket->remoteAddress());
  ASSERT_TRUE(peer);
  EXPECT_EQ(listener.port(), peer->port());
}

TEST(NetworkModule, IgnoresSigpipeWhileTheLibraryIsUp) {
  // previous keeps the handler in place so the end of the test can restore it; forcing SIG_DFL
  // first makes both the switch to SIG_IGN during tz_init_all and the return to SIG_DFL after
  // tz_uninit_all visible.
  struct sigaction previous = {};
  struct sigaction fatal = {};
  fatal.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &fatal, &previous);

  tz_init_all();
  struct sigaction now = {};
  sigaction(SIGPIPE, nullptr, &now);
  EXPECT_EQ(SIG_IGN, now.sa_handler);
  tz_uninit_all();
  sigaction(SIGPIPE, nullptr, &now);
  EXPECT_EQ(SIG_DFL, now.sa_handler);

  sigaction(SIGPIPE, &previous, nullptr);
}

}  // namespace

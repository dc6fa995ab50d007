// Connections and a BIND through real SOCKS servers on loopback: dante's
// danted (SOCKS4 and SOCKS5, BIND) and microsocks (SOCKS5 with user name and
// password). The tests skip when the programs are not installed (Debian's
// dante-server and microsocks packages), and fail instead in CI (CI=true).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include "network/LoopbackPair.h"
#include "network/ProxyProcess.h"
#include "network/tz_net_protocol.h"
#include "network/tz_proxy_socket.h"
#include "support/TempFolder.h"

namespace {

class RealProxyTest : public ::testing::Test {
 protected:
  TempFolder folder;
  ProxyProcess proxyProcess;
  EchoServer echo;
  tz_net_protocol protocol;
  uint16_t proxyPort = 0;

  void useProxy(uint32_t type, const char* user = nullptr, const char* password = nullptr) {
    tz_proxy_settings settings;
    settings.proxyType = type;
    settings.proxyHost = "127.0.0.1";
    settings.proxyPort = proxyPort;
    settings.userName = user;
    settings.password = password;
    protocol.setSettings(&settings);
  }

  // Starts danted on a free port; false (with the reason in *why) when it cannot run.
  bool startDante(std::string* why) { return startDanteProxy(proxyProcess, folder, &proxyPort, why); }

  bool startMicrosocks(std::string* why) {
    std::string program = findProgram("microsocks");
    if (program.empty()) {
      *why = "microsocks is not installed (Debian package microsocks)";
      return false;
    }
    proxyPort = freeLoopbackPort();
    if (!proxyProcess.start({program, "-i", "127.0.0.1", "-p", std::to_string(proxyPort), "-u", "tessa", "-P",
                             "open-sesame"},
                            proxyPort, folder.file("microsocks.log"))) {
      *why = "microsocks did not start: " + folder.read("microsocks.log");
      return false;
    }
    return true;
  }

  // Reads until count bytes came (bounded in rounds and time).
  static std::string readText(tz_socket* socket, size_t count) {
    std::string text;
    for (int i = 0; i < 100 && text.size() < count; i++) {
      if (!(socket->wait(TZ_READABLE, 10000) & TZ_READABLE)) break;
      char buffer[256];
      int n = socket->read(buffer, sizeof(buffer));
      if (n <= 0) break;
      text.append(buffer, n);
    }
    return text;
  }

  // Sends a text over the socket and returns what comes back.
  static std::string roundTrip(tz_socket* socket, const std::string& text) {
    if (socket->write(text.data(), text.size()) != static_cast<int>(text.size())) return "";
    return readText(socket, text.size());
  }

  std::unique_ptr<tz_socket> connectToEcho() {
    std::unique_ptr<tz_net_address> target(loopbackAddress(echo.port()));
    return std::unique_ptr<tz_socket>(protocol.connect(target.get(), TZ_SOCKET_TCP, true));
  }
};

TEST_F(RealProxyTest, DanteRelaysSocks4AndSocks5Connections) {
  std::string why;
  if (!startDante(&why)) SKIP_OR_FAIL_WITHOUT_PROXY(why);
  for (uint32_t type : {TZ_PROXY_SOCKS4, TZ_PROXY_SOCKS5}) {
    SCOPED_TRACE(type == TZ_PROXY_SOCKS4 ? "SOCKS4" : "SOCKS5");
    useProxy(type);
    std::unique_ptr<tz_socket> socket = connectToEcho();
    ASSERT_TRUE(socket) << folder.read("danted.log");
    EXPECT_EQ("through the proxy", roundTrip(socket.get(), "through the proxy"));
  }
}

TEST_F(RealProxyTest, DanteListensThroughSocks5BindAndRelaysOneConnection) {
  std::string why;
  if (!startDante(&why)) SKIP_OR_FAIL_WITHOUT_PROXY(why);
  useProxy(TZ_PROXY_SOCKS5);
  std::unique_ptr<tz_socket> listening(protocol.listen(4661, 5000, TZ_SOCKET_TCP, nullptr));
  ASSERT_TRUE(listening) << folder.read("danted.log");
  tz_proxy_socket* proxied = static_cast<tz_proxy_socket*>(listening.get());
  std::unique_ptr<tz_net_address> bound(proxied->boundAddress());
  ASSERT_NE(0, bound->port());

  // A peer connects, without any proxy, to where the proxy listens for us.
  tz_net_protocol direct;
  std::unique_ptr<tz_net_address> where(loopbackAddress(bound->port()));
  std::unique_ptr<tz_socket> peer(direct.connect(where.get(), TZ_SOCKET_TCP, true));
  ASSERT_TRUE(peer);

  tz_socket* accepted = nullptr;
  tz_net_address* from = nullptr;
  ASSERT_TRUE(proxied->acceptProxied(&accepted, &from)) << folder.read("danted.log");
  std::unique_ptr<tz_socket> connection(accepted);
  std::unique_ptr<tz_net_address> fromOwned(from);
  std::unique_ptr<tz_net_address> peerLocal(peer->localAddress());
  EXPECT_TRUE(from->sameHost(peerLocal.get()));
  EXPECT_EQ(peerLocal->port(), from->port());

  EXPECT_EQ(4, peer->write("ping", 4));
  EXPECT_EQ("ping", readText(connection.get(), 4));
  EXPECT_EQ(4, connection->write("pong", 4));
  EXPECT_EQ("pong", readText(peer.get(), 4));
}

TEST_F(RealProxyTest, MicrosocksConnectsWithUserNameAndPassword) {
  std::string why;
  if (!startMicrosocks(&why)) SKIP_OR_FAIL_WITHOUT_PROXY(why);
  useProxy(TZ_PROXY_SOCKS5, "tessa", "open-sesame");
  std::unique_ptr<tz_socket> socket = connectToEcho();
  ASSERT_TRUE(socket) << folder.read("microsocks.log");
  EXPECT_EQ("authenticated", roundTrip(socket.get(), "authenticated"));
}

TEST_F(RealProxyTest, MicrosocksRefusesAWrongPasswordCleanly) {
  std::string why;
  if (!startMicrosocks(&why)) SKIP_OR_FAIL_WITHOUT_PROXY(why);
  useProxy(TZ_PROXY_SOCKS5, "tessa", "wrong");
  EXPECT_FALSE(connectToEcho());
  // The proxy is still there for the right password.
  useProxy(TZ_PROXY_SOCKS5, "tessa", "open-sesame");
  EXPECT_TRUE(connectToEcho());
}

}  // namespace

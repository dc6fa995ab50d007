// TCP and UDP sockets on loopback: connecting, listening, accepting, the
// 0 / -1 results of non-blocking reads and writes, and waits.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <cstring>
#include <memory>
#include <vector>

#include "network/LoopbackPair.h"
#include "network/tz_net_protocol.h"

namespace {

// Each test gets a protocol and a loopback listener bound to it. Declaration order ensures the
// listener is built after the protocol it uses.
class SocketTest : public ::testing::Test {
 protected:
  tz_net_protocol protocol;
  LoopbackListener listener{&protocol};

  // Reads until count bytes came or the peer stopped sending (bounded).
  static std::string readSome(tz_socket* socket, int count) {
    std::string text;
    for (int i = 0; i < 100 && static_cast<int>(text.size()) < count; i++) {
      // wait returns 0 when the 5 s run out, so a silent peer ends the loop instead of blocking.
      if (!socket->wait(TZ_READABLE, 5000)) break;
      char buffer[256];
      // Each read asks only for what is still missing, so bytes past count stay in the socket. For
      // example, count 5 with 3 bytes in hand reads at most 2.
      int n = socket->read(buffer, std::min<int>(sizeof(buffer), count - text.size()));
      if (n <= 0) break;
      text.append(buffer, n);
    }
    return text;
  }
};

TEST_F(SocketTest, ConnectsToAListeningSocketAndMovesBytesBothWays) {
  ASSERT_TRUE(listener.ok());
  LoopbackPair pair = listener.connectPair();
  ASSERT_TRUE(pair.client && pair.accepted);
  EXPECT_EQ(TZ_SOCKET_TCP, pair.accepted->socketType());

  EXPECT_EQ(5, pair.client->write("hello", 5));
  EXPECT_EQ("hello", readSome(pair.accepted.get(), 5));
  EXPECT_EQ(3, pair.accepted->write("abc", 3));
  EXPECT_EQ("abc", readSome(pair.client.get(), 3));

  // The accepted side's remote address must be the client's local address: same host and same
  // port.
  std::unique_ptr<tz_net_address> peer(pair.accepted->remoteAddress());
  std::unique_ptr<tz_net_address> local(pair.client->localAddress());
  ASSERT_TRUE(peer && local);
  EXPECT_TRUE(peer->sameHost(local.get()));
  EXPECT_EQ(local->port(), peer->port());
}

TEST_F(SocketTest, NonBlockingReadGivesZeroWhenIdleAndMinusOneOncePeerCloses) {
  LoopbackPair pair = listener.connectPair();
  ASSERT_TRUE(pair.client && pair.accepted);
  ASSERT_TRUE(pair.accepted->setBlocking(false));
  char buffer[16];
  // On a non-blocking socket, 0 means "nothing yet", not end of stream.
  EXPECT_EQ(0, pair.accepted->read(buffer, sizeof(buffer)));

  pair.client->write("x", 1);
  ASSERT_TRUE(pair.accepted->wait(TZ_READABLE, 5000) & TZ_READABLE);
  EXPECT_EQ(1, pair.accepted->read(buffer, sizeof(buffer)));
  // A second read after draining the byte gives 0 again, because the connection is still open.
  EXPECT_EQ(0, pair.accepted->read(buffer, sizeof(buffer)));

  pair.client.reset();
  ASSERT_TRUE(pair.accepted->wait(TZ_READABLE, 5000) & TZ_READABLE);
  // End of stream shows up as -1. This differs from a plain POSIX read, which returns 0 there.
  EXPECT_EQ(-1, pair.accepted->read(buffer, sizeof(buffer)));
}

TEST_F(SocketTest, NonBlockingWriteGivesZeroWhenThePeerDoesNotRead) {
  LoopbackPair pair = listener.connectPair();
  ASSERT_TRUE(pair.client && pair.accepted);
  ASSERT_TRUE(pair.client->setBlocking(false));
  std::vector<char> block(65536, 'z');
  int result = 1;
  // 64 KiB blocks are written until the socket buffers fill and write gives 0. The 10000 rounds
  // bound the loop.
  for (int i = 0; i < 10000 && result > 0; i++) result = pair.client->write(block.data(), block.size());
  EXPECT_EQ(0, result);
  // A zero timeout polls once, and a full buffer is not writable.
  EXPECT_EQ(0, pair.client->wait(TZ_WRITABLE, 0));
}

TEST_F(SocketTest, WriteToAClosedPeerGivesMinusOneWithoutSigpipe) {
  // With SIGPIPE at its default a plain write here would end the test process.
  struct sigaction previous = {};
  // SIGPIPE is set to its default explicitly, so a write that raised it would kill the process.
  // The previous action is restored at the end.
  struct sigaction fatal = {};
  fatal.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &fatal, &previous);

  LoopbackPair pair = listener.connectPair();
  ASSERT_TRUE(pair.client && pair.accepted);
  pair.accepted.reset();
  int result = 1;
  // Writes after the peer closes can still succeed until the peer's reset arrives, so the test
  // keeps writing until one returns -1.
  for (int i = 0; i < 1000 && result > 0; i++) {
    pair.client->wait(TZ_WRITABLE | TZ_EXCEPTION, 100);
    result = pair.client->write("data", 4);
  }
  EXPECT_EQ(-1, result);
  sigaction(SIGPIPE, &previous, nullptr);
}

TEST_F(SocketTest, UdpDatagramsCarryTheirSender) {
  std::unique_ptr<tz_socket> receiver(protocol.listen(0, 500, TZ_SOCKET_UDP, nullptr));
  ASSERT_TRUE(receiver);
  EXPECT_NE(TZ_SOCKET_TCP, receiver->socketType());
  ASSERT_TRUE(receiver->setBlocking(false));
  std::unique_ptr<tz_net_address> bound(receiver->localAddress());
  std::unique_ptr<tz_net_address> target(loopbackAddress(bound->port()));

  char buffer[64];
  // from starts as a non-null sentinel, which shows that readFrom stores nullptr when no datagram
  // is waiting.
  tz_net_address* from = reinterpret_cast<tz_net_address*>(1);
  EXPECT_EQ(0, receiver->readFrom(buffer, sizeof(buffer), &from));
  EXPECT_EQ(nullptr, from);

  // The sender is never bound explicitly. The port compared below is whichever one the system
  // assigned for its first send.
  tz_socket sender(TZ_SOCKET_UDP);
  ASSERT_FALSE(sender.hasFailed());
  EXPECT_EQ(4, sender.writeTo("ping", 4, target.get()));
  ASSERT_TRUE(receiver->wait(TZ_READABLE, 5000) & TZ_READABLE);
  EXPECT_EQ(4, receiver->readFrom(buffer, sizeof(buffer), &from));
  // The caller owns the sender address that readFrom returned.
  std::unique_ptr<tz_net_address> sender_address(from);
  ASSERT_TRUE(sender_address);
  std::unique_ptr<tz_net_address> sender_local(sender.localAddress());
  EXPECT_EQ(sender_local->port(), sender_address->port());
  EXPECT_EQ(0, memcmp("ping", buffer, 4));

  // The reply goes back to the address the datagram came from.
  EXPECT_EQ(4, receiver->writeTo("pong", 4, sender_address.get()));
  ASSERT_TRUE(sender.wait(TZ_READABLE, 5000));
  // Passing nullptr for the sender address is allowed when the caller does not need it.
  EXPECT_EQ(4, sender.readFrom(buffer, sizeof(buffer), nullptr));
  EXPECT_EQ(0, memcmp("pong", buffer, 4));
}

TEST_F(SocketTest, ConnectedUdpSocketSendsOneDatagramPerWrite) {
  std::unique_ptr<tz_socket> receiver(protocol.listen(0, 500, TZ_SOCKET_UDP, nullptr));
  ASSERT_TRUE(receiver);
  std::unique_ptr<tz_net_address> bound(receiver->localAddress());
  std::unique_ptr<tz_net_address> target(loopbackAddress(bound->port()));
  // A connected UDP socket sends with plain write to its fixed target.
  std::unique_ptr<tz_socket> sender(protocol.connect(target.get(), TZ_SOCKET_UDP, true));
  ASSERT_TRUE(sender);
  EXPECT_EQ(3, sender->write("abc", 3));
  char buffer[16];
  ASSERT_TRUE(receiver->wait(TZ_READABLE, 5000));
  EXPECT_EQ(3, receiver->readFrom(buffer, sizeof(buffer), nullptr));
}

TEST_F(SocketTest, ConnectWithoutWaitingReportsWritableOnceConnected) {
  std::unique_ptr<tz_net_address> target(loopbackAddress(listener.port()));
  // A connect that does not wait returns at once. The socket becomes writable when the handshake
  // completes.
  std::unique_ptr<tz_socket> socket(protocol.connect(target.get(), TZ_SOCKET_TCP, false));
  ASSERT_TRUE(socket);
  EXPECT_EQ(TZ_WRITABLE, socket->wait(TZ_WRITABLE | TZ_EXCEPTION, 8000));
}

TEST_F(SocketTest, ConnectWithoutWaitingToAClosedPortReportsOnlyTheExceptionBit) {
  // A port that was just free: nothing listens there.
  uint16_t port;
  {
    // Listening on port 0 picks a free port. The probe closes when the block ends, leaving that
    // port unused.
    std::unique_ptr<tz_socket> probe(protocol.listen(0, 500, TZ_SOCKET_TCP, nullptr));
    ASSERT_TRUE(probe);
    std::unique_ptr<tz_net_address> local(probe->localAddress());
    port = local->port();
  }
  std::unique_ptr<tz_net_address> target(loopbackAddress(port));
  std::unique_ptr<tz_socket> socket(protocol.connect(target.get(), TZ_SOCKET_TCP, false));
  ASSERT_TRUE(socket);
  // A refused connection reports only TZ_EXCEPTION, never TZ_WRITABLE. The blocking connect below
  // fails outright and returns nullptr.
  EXPECT_EQ(TZ_EXCEPTION, socket->wait(TZ_WRITABLE | TZ_EXCEPTION, 8000));
  EXPECT_EQ(nullptr, std::unique_ptr<tz_socket>(protocol.connect(target.get(), TZ_SOCKET_TCP, true)));
}

TEST_F(SocketTest, WaitGivesZeroWhenTheTimeRunsOut) {
  LoopbackPair pair = listener.connectPair();
  ASSERT_TRUE(pair.client && pair.accepted);
  EXPECT_EQ(0, pair.accepted->wait(TZ_READABLE, 20));
}

TEST_F(SocketTest, AcceptWithNothingPendingFailsOnANonBlockingListener) {
  ASSERT_TRUE(listener.socket()->setBlocking(false));
  // The sentinel shows that a failed accept stores nullptr.
  tz_socket* accepted = reinterpret_cast<tz_socket*>(1);
  EXPECT_FALSE(listener.socket()->accept(&accepted));
  EXPECT_EQ(nullptr, accepted);
}

TEST_F(SocketTest, ListenOnAPortThatAnotherProgramListensOnFails) {
  // The other program's socket sets no SO_REUSEADDR.
  int other = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(other, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(0, bind(other, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
  ASSERT_EQ(0, ::listen(other, 1));
  socklen_t length = sizeof(address);
  getsockname(other, reinterpret_cast<sockaddr*>(&address), &length);
  EXPECT_EQ(nullptr, std::unique_ptr<tz_socket>(protocol.listen(ntohs(address.sin_port), 500, TZ_SOCKET_TCP, nullptr)));
  ::close(other);
}

TEST_F(SocketTest, CloseTwiceGivesTrueThenFalse) {
  LoopbackPair pair = listener.connectPair();
  ASSERT_TRUE(pair.client);
  // Only the first close does any work. Afterwards, reads give -1 and there is no remote address.
  EXPECT_TRUE(pair.client->close());
  EXPECT_FALSE(pair.client->close());
  EXPECT_TRUE(pair.client->isClosed());
  char buffer[4];
  EXPECT_EQ(-1, pair.client->read(buffer, 4));
  EXPECT_EQ(nullptr, pair.client->remoteAddress());
}

TEST_F(SocketTest, NoDelaySwitchesOffNagleOnTcpSocketsOnly) {
  LoopbackPair pair = listener.connectPair();
  ASSERT_TRUE(pair.accepted);
  ASSERT_TRUE(pair.accepted->setNoDelay(true));
  int value = 0;
  socklen_t size = sizeof(value);
  ASSERT_EQ(0, getsockopt(pair.accepted->descriptor(), IPPROTO_TCP, TCP_NODELAY, &value, &size));
  EXPECT_NE(0, value);

  // TCP_NODELAY applies only to TCP, so a UDP socket refuses it, and so does a TCP socket once it
  // is closed.
  tz_socket datagrams(TZ_SOCKET_UDP);
  EXPECT_FALSE(datagrams.setNoDelay(true));
  pair.accepted->close();
  EXPECT_FALSE(pair.accepted->setNoDelay(true));
}

TEST_F(SocketTest, StreamOperationsThatSocketsDoNotHaveAreInert) {
  // Seeking, sizing and mapping have no meaning for a socket, so each call gives 0, nullptr or
  // false.
  tz_socket socket(TZ_SOCKET_TCP);
  EXPECT_EQ(0u, socket.seek(10));
  EXPECT_EQ(0u, socket.size());
  EXPECT_EQ(0u, socket.tell());
  EXPECT_EQ(nullptr, socket.map(0, 1, 0));
  EXPECT_FALSE(socket.unmap(nullptr, 0));
}

}  // namespace

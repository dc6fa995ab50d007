// IPv4 addresses: printing, cloning, comparison and the wire form of the IP.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "network/tz_net_address.h"
#include "tzmin/file/tz_memory_file.h"
#include "tzmin/memory/tz_malloc.h"

namespace {

// Prints through a growing memory stream and returns the text.
template <typename F>
std::string printed(F print) {
  // The stream starts empty (size 0) over a 64-byte block; the text is taken and freed through
  // stream.data() rather than buffer, so it stays right if printing has grown the stream into
  // another block.
  void* buffer = tz_malloc(64);
  tz_memory_file stream(buffer, 0, 64);
  print(&stream);
  std::string text(reinterpret_cast<char*>(stream.data()), stream.tell());
  tz_free(stream.data());
  return text;
}

// inet_addr gives the address in network byte order, the same form ip() returns.
uint32_t ipOf(const char* dotted) { return inet_addr(dotted); }

}  // namespace

TEST(NetAddress, PrintsTheDottedQuadOfANumericAddress) {
  tz_net_address address(ipOf("10.1.2.3"), 4661);
  EXPECT_EQ("10.1.2.3", printed([&](tz_file* f) { address.print(f); }));
  EXPECT_EQ(4661, address.port());
}

TEST(NetAddress, PrintsTheNameOfAnUnresolvedAddress) {
  tz_net_address address("example.invalid", 80);
  EXPECT_EQ("example.invalid", printed([&](tz_file* f) { address.print(f); }));
  EXPECT_STREQ("example.invalid", address.name());
  // A name that was never resolved leaves the IP at 0.
  EXPECT_EQ(0u, address.ip());
}

TEST(NetAddress, SameHostIgnoresPortsAndNames) {
  tz_net_address a(ipOf("127.0.0.2"), 1);
  tz_net_address b(ipOf("127.0.0.2"), 2);
  tz_net_address c(ipOf("127.0.0.3"), 1);
  EXPECT_TRUE(a.sameHost(&b));
  EXPECT_FALSE(a.sameHost(&c));
  // A null address is never the same host.
  EXPECT_FALSE(a.sameHost(nullptr));
}

TEST(NetAddress, CloneKeepsAddressPortAndName) {
  tz_net_address named("host", 1080);
  named.setIp(ipOf("192.0.2.7"));
  std::unique_ptr<tz_net_address> copy(named.clone());
  EXPECT_EQ(named.ip(), copy->ip());
  EXPECT_EQ(1080, copy->port());
  ASSERT_NE(nullptr, copy->name());
  EXPECT_STREQ("host", copy->name());
  // The clone owns its own copy of the name: equal text, different pointer.
  EXPECT_NE(named.name(), copy->name());
}

TEST(NetAddress, WriteIpWritesTheFourBytesInNetworkOrder) {
  tz_net_address address(ipOf("10.1.2.3"), 9);
  std::string bytes = printed([&](tz_file* f) { EXPECT_EQ(4, address.writeIp(f)); });
  // Bytes 10, 1, 2, 3 in written order show the first octet goes out first.
  EXPECT_EQ(std::string("\x0a\x01\x02\x03", 4), bytes);
}

TEST(NetAddress, PrintNameFindsTheLoopbackName) {
  tz_net_address address(ipOf("127.0.0.1"), 0);
  std::string name;
  bool found = false;
  name = printed([&](tz_file* f) { found = address.printName(f); });
  ASSERT_TRUE(found);
  EXPECT_FALSE(name.empty());
}

TEST(NetAddress, PrintNameOfANamedAddressPrintsTheName) {
  tz_net_address address("proxy.example", 0);
  bool found = false;
  EXPECT_EQ("proxy.example", printed([&](tz_file* f) { found = address.printName(f); }));
  EXPECT_TRUE(found);
}

// Hostile clients through the real server: each malformed message closes only
// the sender's connection, without a reply, while another client goes on
// being served.
#include "ClientSession.h"

namespace {

// An expression of depth boolean nodes, each with a match-all node on its
// right, around one match-all node.
std::string nestedExpression(int depth) {
  std::string bytes;
  // Every node's header comes before its children, so all depth headers are written first; for
  // depth 2 the bytes are four zero bytes, then three match-all nodes, the innermost one and then
  // each right child from the inside out.
  for (int i = 0; i < depth; ++i) bytes += std::string("\x00\x00", 2);
  bytes += expr::all();
  for (int i = 0; i < depth; ++i) bytes += expr::all();
  return bytes;
}

// The name becomes the test's name through the instantiation below, so each must be unique and
// usable as a test name.
struct HostileCase {
  const char* name;
  bool loggedIn;      // the bytes come after a good login
  std::string bytes;  // sent as they are
};

std::string framed(uint8_t type, const std::string& fields) { return TestClient::frame(type, fields); }

std::string loginWithBadTag() {
  TestRecord record;
  record.addString(tagname::kName, "bad");
  // Everything else in the record is well formed, so only the tag type can be what the server
  // refuses.
  record.tags.push_back(TestTag{9, "x", "abcd"});  // no such tag type
  return framed(msg::kLogin, record.bytes());
}

std::string offerWithBadTag() {
  TestRecord file = fileRecord(fileHash(3), "bad file");
  file.tags.push_back(TestTag{0, "x", ""});
  // The good record comes first, so the fault is met only after a whole record has been read.
  return framed(msg::kOffer, recordList({fileRecord(fileHash(2), "good file"), file}));
}

std::vector<HostileCase> hostileCases() {
  std::string header = std::string("\xE3", 1);
  return {
      {"WrongMarker", false, std::string("\xC5\x02\x00\x00\x00\x01\x00", 7)},
      {"EmptyPayload", false, header + std::string(4, '\0')},
      {"HugeLength", false, header + std::string("\xFF\xFF\xFF\x7F", 4) + "x"},
      {"LoginRecordWithUnknownTagType", false, loginWithBadTag()},
      {"TruncatedLoginRecord", false, framed(msg::kLogin, std::string(20, '\x01'))},
      {"LoginRecordCountingMoreTags", false, framed(msg::kLogin, TestRecord().bytes().substr(0, 22) + "\xFF\xFF\xFF\x0F")},
      {"OfferWithUnknownTagType", true, offerWithBadTag()},
      {"OfferCountingMoreRecords", true, framed(msg::kOffer, WireWriter().u32(1000000).bytes())},
      {"OfferCutInsideARecord", true, framed(msg::kOffer, WireWriter().u32(1000000).raw("abc").bytes())},
      {"ExpressionOfUnknownKind", true, framed(msg::kFileSearch, expr::both(expr::all(), std::string(1, '\x05')))},
      {"ExpressionMissingChild", true, framed(msg::kFileSearch, std::string("\x00\x00\x04", 3))},
      {"DeeplyNestedExpression", true, framed(msg::kFileSearch, nestedExpression(100000))},
      {"DeeplyNestedUserSearch", true, framed(msg::kUserSearch, nestedExpression(100000))},
      {"TruncatedStringInExpression", true, framed(msg::kFileSearch, WireWriter().u8(1).u16(50).raw("short").bytes())},
      {"TruncatedSourceHash", true, framed(msg::kSourceRequest, std::string(5, 'h'))},
      {"TruncatedCallbackId", true, framed(msg::kCallbackRequest, std::string(2, '\x01'))},
      {"TruncatedIgnoredFields", true, framed(msg::kIgnored20, WireWriter().u32(1).u16(40).raw("abc").bytes())},
  };
}

class HostileClientTest : public ClientSession, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileClientTest, IsDisconnectedWhileOthersAreServed) {
  startServer();
  TestClient& good = loggedIn("127.0.0.2");
  // The offer comes before the hostile client, so the search at the end shows that the file
  // outlived the hostile connection.
  ASSERT_TRUE(good.offer({fileRecord(fileHash(1), "still here")}));
  expectNoOtherReply(good);

  TestClient& hostile = newClient("127.0.0.66");
  if (GetParam().loggedIn) {
    ASSERT_TRUE(hostile.logIn(server().port()));
    expectNoOtherReply(hostile);
  } else {
    ASSERT_TRUE(hostile.connect(server().port()));
  }
  // The result of the send is ignored for the reason given here; a partial send still counts as
  // the hostile case.
  hostile.sendBytes(GetParam().bytes);  // the server may close before it has taken all
  // A well-formed request after the bad bytes gives the server something it could answer; the
  // check below then shows that nothing came back.
  hostile.serverList();
  ASSERT_TRUE(hostile.waitForClose()) << server().process().output();
  EXPECT_FALSE(hostile.next(nullptr, 0)) << "no reply to a malformed message";

  ASSERT_TRUE(good.search(expr::term("still")));
  // Exactly one result: the good client's file, still in the index.
  EXPECT_EQ(1u, nextPage(good).files.size());
  EXPECT_TRUE(server().process().running());
}

// Each instance is named after its case, as in
// Messages/HostileClientTest.IsDisconnectedWhileOthersAreServed/HugeLength.
INSTANTIATE_TEST_SUITE_P(Messages, HostileClientTest, ::testing::ValuesIn(hostileCases()),
                         [](const ::testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

}  // namespace

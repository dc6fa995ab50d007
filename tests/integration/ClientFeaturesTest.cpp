// Clients of the current generation through the real server: the features a login announces
// and the 0x40 that grants them, files of 4 GiB or more, compressed frames, compact tags, offers
// that count files they leave out, and names and searches in accented capitals. Clients that
// announce nothing are served exactly as before.
#include <map>
#include <set>

#include "ClientSession.h"
#include "servernet/UdpPeer.h"
#include "support/MetricsText.h"
#include "support/WireBytes.h"

namespace {

const std::string kSizeHigh("\x3A", 1);
const std::string kFeaturesTag("\x20", 1);
// What this server offers by default: compressed frames, compact tags, UTF-8, large files.
const uint32_t kAllFeatures = 0x119;

// A file of 5,033,164,800 bytes (0x1_2C00_0000) as a client granted large files offers it.
TestRecord largeFile(const std::string& hash, const std::string& name) {
  TestRecord file;
  file.hash = hash;
  file.addString(tagname::kName, name);
  file.addInt(tagname::kSize, 0x2C000000);
  file.addInt(kSizeHigh, 1);
  return file;
}

// The names of the files of a page of results.
std::set<std::string> namesOf(const std::vector<TestRecord>& files) {
  std::set<std::string> names;
  for (const TestRecord& file : files) names.insert(file.text(tagname::kName));
  return names;
}

class ClientFeaturesTest : public ClientSession {
 protected:
  // A client on address that announces the features of today's clients at login; *flags gets
  // the flags of its 0x40 (which must carry them: 8 bytes).
  TestClient& featured(const std::string& address, uint32_t* flags = nullptr) {
    TestClient& client = newClient(address);
    TestRecord login = client.loginRecord();
    login.addInt(kFeaturesTag, TestClient::kAnnouncedFeatures);
    Message id;
    EXPECT_TRUE(client.connect(server().port()) && client.login(login) && client.waitFor(msg::kYourId, &id));
    EXPECT_EQ(8u, id.fields.size());
    WireReader in(id.fields);
    EXPECT_EQ(client.expectedId(), in.u32());
    const uint32_t granted = in.u32();
    if (flags != nullptr) *flags = granted;
    EXPECT_TRUE(client.waitFor(msg::kServerMessage));
    return client;
  }

  // The names that one page of a search by seeker finds.
  std::set<std::string> found(TestClient& seeker, const std::string& expression) {
    EXPECT_TRUE(seeker.search(expression));
    return namesOf(nextPage(seeker).files);
  }

  // The metrics file once the sample has reached at least the value (or what it is after the
  // wait); the server must have been started with metricsFile=tessarin.prom.
  double metricOnceAtLeast(const std::string& sample, double value) {
    MetricsText metrics;
    eventually([&] {
      metrics = parseMetricsText(server().folder().read("tessarin.prom"));
      return metrics.value(sample) >= value;
    });
    return metrics.value(sample);
  }
};

// What the 0x40 looks like for each kind of login and setting.
struct GrantCase {
  const char* name;
  const char* settings;
  bool announce;
  size_t idLength;  // 4: today's 0x40; 8: with flags
  uint32_t flags;
};

class GrantTest : public ClientFeaturesTest, public ::testing::WithParamInterface<GrantCase> {};

TEST_P(GrantTest, TheIdMessageCarriesFlagsOnlyForAClientThatAnnouncedItsOwn) {
  startServer(GetParam().settings);
  TestClient& client = newClient("127.0.0.2");
  TestRecord login = client.loginRecord();
  if (GetParam().announce) login.addInt(kFeaturesTag, TestClient::kAnnouncedFeatures);
  Message id;
  ASSERT_TRUE(client.connect(server().port()) && client.login(login) && client.waitFor(msg::kYourId, &id));
  ASSERT_EQ(GetParam().idLength, id.fields.size());
  WireReader in(id.fields);
  EXPECT_EQ(client.expectedId(), in.u32());
  if (GetParam().idLength == 8) {
    EXPECT_EQ(GetParam().flags, in.u32());
  }
  EXPECT_TRUE(client.waitFor(msg::kServerMessage));
  expectNoOtherReply(client);
}

INSTANTIATE_TEST_SUITE_P(Logins, GrantTest,
                         ::testing::Values(GrantCase{"Announced", "", true, 8, kAllFeatures},
                                           GrantCase{"Silent", "", false, 4, 0},
                                           GrantCase{"OfferedNone", "clientFeatures=0\n", true, 4, 0},
                                           GrantCase{"OfferedSome", "clientFeatures=257\n", true, 8, 0x101},
                                           GrantCase{"UnknownBitsLeftOut", "clientFeatures=65535\n", true, 8,
                                                     kAllFeatures}),
                         [](const ::testing::TestParamInfo<GrantCase>& info) { return info.param.name; });

// A client not granted large files leaves its large file out of the offer but counts it: the
// files it sent are filed and it stays served. An offer cut inside a record still closes.
TEST_F(ClientFeaturesTest, AnOfferCountingAFileItLeftOutFilesTheOthers) {
  startServer("metricsFile=tessarin.prom\nmetricsInterval=1\n");
  TestClient& owner = loggedIn("127.0.0.2");
  WireWriter offer;
  offer.u32(5);
  for (int i = 0; i < 4; ++i) fileRecord(fileHash(i), "holiday clip " + std::to_string(i)).write(offer);
  ASSERT_TRUE(owner.send(msg::kOffer, offer.bytes()));
  expectNoOtherReply(owner);
  TestClient& seeker = loggedIn("127.0.0.3");
  EXPECT_EQ(4u, found(seeker, expr::term("holiday")).size());
  EXPECT_EQ(1, metricOnceAtLeast("tessarin_short_offers_total", 1));
  EXPECT_EQ(1, metricOnceAtLeast("tessarin_short_offer_files_total", 1));

  const std::string whole = fileRecord(fileHash(9), "cut clip").bytes();
  ASSERT_TRUE(owner.send(msg::kOffer, WireWriter().u32(2).raw(whole).raw(whole.substr(0, 30)).bytes()));
  EXPECT_TRUE(owner.waitForClose());
  EXPECT_TRUE(found(seeker, expr::term("cut")).empty());  // nothing of the cut offer
}

// A 4.8 GB file is found by a 32-bit and a 64-bit size limit with its whole size, and only by
// clients granted large files (over TCP); UDP searches, whose clients announce nothing, leave it
// out too.
TEST_F(ClientFeaturesTest, LargeFilesAreComparedWholeAndShownOnlyToClientsGrantedThem) {
  startServer();
  TestClient& owner = featured("127.0.0.2");
  ASSERT_TRUE(owner.offer({largeFile(fileHash(1), "disc image big"), fileRecord(fileHash(2), "disc image small")}));
  expectNoOtherReply(owner);

  TestClient& seeker = featured("127.0.0.3");
  const std::string image = expr::term("image");
  const std::set<std::string> big = {"disc image big"};
  EXPECT_EQ(big, found(seeker, expr::both(image, expr::intCompare(1000000000, expr::kGreater, tagname::kSize))));
  EXPECT_EQ(big, found(seeker, expr::both(image, expr::intCompare64(5000000000ull, expr::kGreaterOrEqual,
                                                                     tagname::kSize))));
  EXPECT_TRUE(found(seeker, expr::intCompare64(5100000000ull, expr::kGreaterOrEqual, tagname::kSize)).empty());
  // The 32-bit limit of the small file does not take the large one's low half for its size.
  EXPECT_EQ(std::set<std::string>{"disc image small"},
            found(seeker, expr::both(image, expr::intCompare(0x2C000001, expr::kLess, tagname::kSize))));
  ASSERT_TRUE(seeker.search(image));
  Page page = nextPage(seeker);
  ASSERT_EQ(2u, page.files.size());
  for (const TestRecord& file : page.files) {
    if (file.text(tagname::kName) != "disc image big") continue;
    EXPECT_EQ(0x2C000000, file.intValue(tagname::kSize));
    EXPECT_EQ(1, file.intValue(kSizeHigh));
  }

  // A source request for it may carry u32 0 and the size as u64 after the digest.
  ASSERT_TRUE(seeker.sources(fileHash(1) + WireWriter().u32(0).u32(0x2C000000).u32(1).bytes()));
  Message sources;
  ASSERT_TRUE(seeker.waitFor(msg::kFoundSources, &sources));
  EXPECT_EQ((std::vector<std::pair<uint32_t, uint16_t>>{{owner.expectedId(), owner.announcedPort()}}),
            sourcesOf(sources, fileHash(1)));

  TestClient& plain = loggedIn("127.0.0.4");
  EXPECT_EQ(std::set<std::string>{"disc image small"}, found(plain, image));
  UdpPeer peer("127.0.0.5");
  peer.sendTo(uint16_t(server().port() + 4), datagram(0x98, image));
  std::string answer;
  std::set<std::string> overUdp;
  while (overUdp.size() < 5 && peer.receive(&answer, 2000)) {
    ASSERT_EQ(0x99, uint8_t(answer[1]));
    WireReader in(answer.substr(2));
    TestRecord file;
    ASSERT_TRUE(TestRecord::read(in, &file));
    overUdp.insert(file.text(tagname::kName));
  }
  EXPECT_EQ(std::set<std::string>{"disc image small"}, overUdp);
}

// One compact-tag record as a client granted compact tags writes it: hash, the "mine" markers,
// and the tags given as raw bytes.
std::string compactRecord(const std::string& hash, bool complete, const std::vector<std::string>& tags) {
  WireWriter out;
  out.raw(hash).u32(complete ? 0xFBFBFBFB : 0xFCFCFCFC).u16(complete ? 0xFBFB : 0xFCFC).u32(uint32_t(tags.size()));
  for (const std::string& tag : tags) out.raw(tag);
  return out.bytes();
}

// Compact tags, in every form the client uses, reach plain clients in the plain forms; the
// "mine" markers file the record under its sender.
TEST_F(ClientFeaturesTest, CompactTagsAreFiledUnderTheSenderAndShownInPlainForms) {
  startServer();
  TestClient& owner = featured("127.0.0.2");
  const std::string longName = "compact film with a long name";
  WireWriter offer;
  offer.u32(4);
  offer.raw(compactRecord(fileHash(1), true,
                          {WireWriter().u8(0x82).u8(0x01).str(longName).bytes(),  // string, 2-byte length
                           WireWriter().u8(0x88).u8(0x02).u16(3000).bytes()}));  // u16 Size
  offer.raw(compactRecord(fileHash(2), false,
                          {WireWriter().u8(0x80 | 0x19).u8(0x01).raw("compact e").bytes(),  // 9-byte string
                           WireWriter().u8(0x89).u8(0x02).u8(200).bytes(),                  // u8 Size
                           WireWriter().u8(0x83).u8(0x03).u32(7).bytes()}));                // u32 tag 3
  offer.raw(compactRecord(fileHash(3), true,
                          {WireWriter().u8(0x80 | 0x11).u8(0x01).raw("c").bytes(),        // 1-byte string
                           WireWriter().u8(0x8B).u8(0x02).u32(0x2A05F200).u32(1).bytes()}));  // u64 Size 5e9
  offer.raw(compactRecord(fileHash(4), true,
                          {WireWriter().u8(0x80 | 0x20).u8(0x01).raw("compact sixteen!").bytes(),  // 16 bytes
                           WireWriter().u8(0x83).u8(0x02).u32(123456).bytes()}));
  ASSERT_TRUE(owner.send(msg::kOffer, offer.bytes()));
  expectNoOtherReply(owner);

  TestClient& plain = loggedIn("127.0.0.3");
  ASSERT_TRUE(plain.search(expr::term("compact")));
  Page page = nextPage(plain);
  ASSERT_EQ(3u, page.files.size());  // the large file is not for a plain client
  std::map<std::string, int64_t> sizes;
  for (const TestRecord& file : page.files) {
    EXPECT_EQ(tagtype::kString, file.find(tagname::kName)->type);
    sizes[file.text(tagname::kName)] = file.intValue(tagname::kSize);
    EXPECT_EQ(owner.expectedId(), file.clientId);
    EXPECT_EQ(owner.announcedPort(), file.port);
  }
  EXPECT_EQ((std::map<std::string, int64_t>{{longName, 3000}, {"compact e", 200}, {"compact sixteen!", 123456}}),
            sizes);

  TestClient& seeker = featured("127.0.0.4");
  ASSERT_TRUE(seeker.search(expr::term("c")));
  bool sawLarge = false;
  for (const TestRecord& file : nextPage(seeker).files) {
    if (file.text(tagname::kName) != "c") continue;
    sawLarge = true;
    EXPECT_EQ(0x2A05F200, file.intValue(tagname::kSize));
    EXPECT_EQ(1, file.intValue(kSizeHigh));
  }
  EXPECT_TRUE(sawLarge);

  for (int n : {1, 2}) {
    ASSERT_TRUE(plain.sources(fileHash(n)));
    Message reply;
    ASSERT_TRUE(plain.waitFor(msg::kFoundSources, &reply));
    EXPECT_EQ((std::vector<std::pair<uint32_t, uint16_t>>{{owner.expectedId(), owner.announcedPort()}}),
              sourcesOf(reply, fileHash(n)));
  }
}

// A compressed offer is filed, and a client granted compression gets its results as compressed
// frames; a plain client gets plain frames of the same results.
TEST_F(ClientFeaturesTest, CompressedFramesGoBothWaysOnlyWithClientsGrantedThem) {
  startServer("metricsFile=tessarin.prom\nmetricsInterval=1\n");
  TestClient& owner = featured("127.0.0.2");
  std::vector<TestRecord> files;
  for (int i = 0; i < 60; ++i) files.push_back(fileRecord(fileHash(i), "squeezed song " + std::to_string(i)));
  ASSERT_TRUE(owner.sendBytes(TestClient::compressedFrame(msg::kOffer, recordList(files))));
  expectNoOtherReply(owner);

  TestClient& seeker = featured("127.0.0.3");
  TestClient& plain = loggedIn("127.0.0.4");
  std::string pages[2];
  TestClient* clients[2] = {&seeker, &plain};
  for (int c = 0; c < 2; ++c) {
    ASSERT_TRUE(clients[c]->search(expr::term("squeezed")));
    Message reply;
    ASSERT_TRUE(clients[c]->next(&reply));
    EXPECT_EQ(msg::kSearchResults, reply.type);
    EXPECT_EQ(c == 0, reply.compressed);
    pages[c] = reply.fields;
  }
  EXPECT_EQ(pages[1], pages[0]);
  WireReader in(pages[0]);
  std::vector<TestRecord> results;
  ASSERT_TRUE(readRecordList(in, &results));
  EXPECT_EQ(60u, results.size());
  EXPECT_EQ(1, metricOnceAtLeast("tessarin_compressed_messages_total{direction=\"received\"}", 1));
  EXPECT_LE(1, metricOnceAtLeast("tessarin_compressed_messages_total{direction=\"sent\"}", 1));

  // A client that was not granted compression may not send a compressed frame.
  ASSERT_TRUE(plain.sendBytes(TestClient::compressedFrame(msg::kServerListRequest, "")));
  EXPECT_TRUE(plain.waitForClose());
}

// Compressed frames that cannot be taken close their connection and are counted by reason,
// while the server serves everyone else.
struct BadFrameCase {
  const char* name;
  std::string frame;
  const char* reason;
};

std::string withLength(std::string frame) {
  const uint32_t length = uint32_t(frame.size() - 5);
  for (int i = 0; i < 4; ++i) frame[1 + i] = char(length >> (8 * i));
  return frame;
}

std::vector<BadFrameCase> badFrames() {
  // 9 MiB of zeros: a frame of some 9 KB that inflates past the 8 MiB bound.
  const std::string bomb = TestClient::compressedFrame(msg::kOffer, std::string(9u << 20, '\0'));
  const std::string good = TestClient::compressedFrame(msg::kOffer, recordList({fileRecord(fileHash(7), "x")}));
  std::string flipped = good;
  flipped[8] = char(flipped[8] ^ 0x55);
  return {
      {"Bomb", bomb, "too_large"},
      {"NotZlib", WireWriter().u8(0xD4).u32(9).u8(msg::kOffer).raw("garbage!").bytes(), "corrupt"},
      {"Truncated", withLength(good.substr(0, good.size() - 4)), "corrupt"},
      {"ChecksumWrong", withLength(good.substr(0, good.size() - 1) + char(good.back() ^ 1)), "corrupt"},
      {"Flipped", flipped, "corrupt"},
      {"TrailingBytes", withLength(good + "tail"), "corrupt"},
      {"TypeOnly", WireWriter().u8(0xD4).u32(1).u8(msg::kOffer).bytes(), "corrupt"},
  };
}

class BadFrameTest : public ClientFeaturesTest, public ::testing::WithParamInterface<BadFrameCase> {};

TEST_P(BadFrameTest, ClosesTheConnectionWhileOthersAreServed) {
  startServer("metricsFile=tessarin.prom\nmetricsInterval=1\n");
  TestClient& bystander = loggedIn("127.0.0.3");
  ASSERT_TRUE(bystander.offer({fileRecord(fileHash(1), "steady file")}));
  expectNoOtherReply(bystander);
  TestClient& attacker = featured("127.0.0.2");
  ASSERT_TRUE(attacker.sendBytes(GetParam().frame));
  EXPECT_TRUE(attacker.waitForClose());
  EXPECT_EQ(std::set<std::string>{"steady file"}, found(bystander, expr::term("file")));
  const std::string sample = std::string("tessarin_compressed_refusals_total{reason=\"") + GetParam().reason + "\"}";
  EXPECT_EQ(1, metricOnceAtLeast(sample, 1));
}

INSTANTIATE_TEST_SUITE_P(Frames, BadFrameTest, ::testing::ValuesIn(badFrames()),
                         [](const ::testing::TestParamInfo<BadFrameCase>& info) { return info.param.name; });

// Names and search words in any case of any script, with either index: "CAFÉ" finds "café".
class CaseFoldingTest : public ClientFeaturesTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(CaseFoldingTest, AccentedCapitalsFindTheirSmallLetters) {
  startServer(GetParam());
  TestClient& owner = loggedIn("127.0.0.2");
  ASSERT_TRUE(owner.offer({fileRecord(fileHash(1), "caf\xC3\xA9 del mar"),          // café
                           fileRecord(fileHash(2), "\xC3\x89" "COLE NORMALE"),      // ÉCOLE
                           fileRecord(fileHash(3), "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"),  // 日本語
                           fileRecord(fileHash(4), "\xCE\xA3\xCE\x97\xCE\x9C\xCE\x91"),  // ΣΗΜΑ
                           fileRecord(fileHash(5), "cafe plain")}));
  expectNoOtherReply(owner);
  TestClient& seeker = loggedIn("127.0.0.3");
  struct Case {
    std::string word;
    std::set<std::string> names;
  } cases[] = {
      {"CAF\xC3\x89", {"caf\xC3\xA9 del mar"}},
      {"Caf\xC3\xA9", {"caf\xC3\xA9 del mar"}},
      {"CAFE", {"cafe plain"}},
      {"\xC3\xA9" "cole", {"\xC3\x89" "COLE NORMALE"}},
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"}},
      {"\xCF\x83\xCE\xB7\xCE\xBC\xCE\xB1", {"\xCE\xA3\xCE\x97\xCE\x9C\xCE\x91"}},  // σημα
  };
  for (const Case& c : cases) EXPECT_EQ(c.names, found(seeker, expr::term(c.word))) << c.word;

  // The user search folds names alike.
  TestClient& zoe = newClient("127.0.0.4");
  ASSERT_TRUE(zoe.connect(server().port()) && zoe.login(zoe.loginRecord(TestClient::kGoodVersion, "Zo\xC3\xAB")));
  ASSERT_TRUE(zoe.waitFor(msg::kServerMessage));
  ASSERT_TRUE(seeker.userSearch(expr::term("ZO\xC3\x8B")));
  Message users;
  ASSERT_TRUE(seeker.waitFor(msg::kUserResults, &users));
  WireReader in(users.fields);
  std::vector<TestRecord> records;
  ASSERT_TRUE(readRecordList(in, &records));
  ASSERT_EQ(1u, records.size());
  EXPECT_EQ("Zo\xC3\xAB", records[0].text(tagname::kName));
}

INSTANTIATE_TEST_SUITE_P(Indexes, CaseFoldingTest, ::testing::Values("", "type=substring\n"));

}  // namespace

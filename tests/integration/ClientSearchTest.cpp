// File searches through the real server: pages of results with either index
// kind, more results on request, new searches that start over, and the rule
// that a low-ID client sees only files that a high-ID client offers.
#include "ClientSession.h"

#include <set>

namespace {

const int kFiles = 450;

class ClientSearchTest : public ClientSession {
 protected:
  // A client that offers kFiles files whose names share the word "paging".
  void offerManyFiles() {
    TestClient& owner = loggedIn("127.0.0.2");
    std::vector<TestRecord> files;
    for (int i = 0; i < kFiles; ++i) files.push_back(fileRecord(fileHash(i), "paging file " + std::to_string(i)));
    ASSERT_TRUE(owner.offer(files));
    expectNoOtherReply(owner);
  }

  // Searches for "paging" and asks for more until the server says there is no
  // more; returns the sizes of the pages and checks that they add up to all
  // files, each once.
  std::vector<size_t> pageSizes(TestClient& seeker) {
    std::vector<size_t> sizes;
    std::set<std::string> seen;
    EXPECT_TRUE(seeker.search(expr::term("paging")));
    for (int page = 0; page < kFiles; ++page) {
      Page results = nextPage(seeker);
      sizes.push_back(results.files.size());
      for (const TestRecord& file : results.files) EXPECT_TRUE(seen.insert(file.hash).second) << "sent twice";
      if (results.more != 1) {
        EXPECT_EQ(0, results.more);
        break;
      }
      EXPECT_TRUE(seeker.more());
    }
    EXPECT_EQ(size_t(kFiles), seen.size());
    return sizes;
  }
};

// With the maximum of 200 results, the keyword index (the default) sends one
// more per page, the full-scan index at most the maximum.
struct PagingCase {
  const char* name;
  const char* settings;
  std::vector<size_t> pages;
};

class PagingTest : public ClientSearchTest, public ::testing::WithParamInterface<PagingCase> {};

TEST_P(PagingTest, PagesComeOnRequestUntilNoMoreArePending) {
  startServer(GetParam().settings);
  offerManyFiles();
  TestClient& seeker = loggedIn("127.0.0.3");
  EXPECT_EQ(GetParam().pages, pageSizes(seeker));
  // Nothing is pending any more: a further request for more gets no reply.
  ASSERT_TRUE(seeker.more());
  expectNoOtherReply(seeker);
}

// A searcher that leaves with its pages asked for and not read takes nothing
// with it: the files stay, and the next searcher gets every one exactly once.
TEST_P(PagingTest, SearcherLeavingWithPagesQueuedLeavesEveryFileForTheNext) {
  startServer(GetParam().settings);
  offerManyFiles();
  TestClient& leaving = loggedIn("127.0.0.4");
  ASSERT_TRUE(leaving.search(expr::term("paging")));
  ASSERT_TRUE(leaving.more());
  ASSERT_TRUE(leaving.more());
  leaving.disconnect();
  TestClient& seeker = loggedIn("127.0.0.3");
  EXPECT_EQ(GetParam().pages, pageSizes(seeker));
}

INSTANTIATE_TEST_SUITE_P(IndexKinds, PagingTest,
                         ::testing::Values(PagingCase{"KeywordIndex", "", {201, 201, 48}},
                                           PagingCase{"FullScanIndex", "type=substring\n", {200, 200, 50}}),
                         [](const ::testing::TestParamInfo<PagingCase>& info) { return info.param.name; });

TEST_F(ClientSearchTest, NewSearchStartsFromTheBeginning) {
  startServer();
  offerManyFiles();
  TestClient& seeker = loggedIn("127.0.0.3");
  ASSERT_TRUE(seeker.search(expr::term("paging")));
  Page first = nextPage(seeker);
  ASSERT_EQ(201u, first.files.size());
  ASSERT_TRUE(seeker.search(expr::term("paging")));
  Page again = nextPage(seeker);
  ASSERT_EQ(201u, again.files.size());
  EXPECT_EQ(first.files[0].hash, again.files[0].hash);
  EXPECT_EQ(1, again.more);
}

TEST_F(ClientSearchTest, MoreWithoutSearchGetsNoReply) {
  startServer();
  TestClient& seeker = loggedIn("127.0.0.3");
  ASSERT_TRUE(seeker.more());
  expectNoOtherReply(seeker);
}

TEST_F(ClientSearchTest, ExpressionsSelectByTagsAndOperators) {
  startServer();
  TestClient& owner = loggedIn("127.0.0.2");
  ASSERT_TRUE(owner.offer({fileRecord(fileHash(1), "Blue Song.mp3", 5000), fileRecord(fileHash(2), "blue film.avi", 900),
                           fileRecord(fileHash(3), "red song.mp3", 3000000000u)}));
  expectNoOtherReply(owner);
  TestClient& seeker = loggedIn("127.0.0.3");

  struct Case {
    std::string expression;
    std::set<std::string> hashes;
  };
  const Case cases[] = {
      {expr::term("BLUE"), {fileHash(1), fileHash(2)}},
      {expr::both(expr::term("blue"), expr::term("song")), {fileHash(1)}},
      {expr::either(expr::term("film"), expr::term("red")), {fileHash(2), fileHash(3)}},
      {expr::boolean(expr::kAndNot, expr::term("song"), expr::term("red")), {fileHash(1)}},
      {expr::intCompare(1000, expr::kGreater, tagname::kSize), {fileHash(1), fileHash(3)}},
      {expr::tagString("song", tagname::kName), {fileHash(1), fileHash(3)}},
      {expr::all(), {fileHash(1), fileHash(2), fileHash(3)}},
      {expr::term("green"), {}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(seeker.search(c.expression));
    std::set<std::string> found;
    for (const TestRecord& file : nextPage(seeker).files) found.insert(file.hash);
    EXPECT_EQ(c.hashes, found) << "case " << (&c - cases);
  }
}

TEST_F(ClientSearchTest, LowIdClientSeesOnlyFilesOfferedByHighIdClients) {
  startServer();
  TestClient& lowOwner = loggedIn("127.0.1.0");
  ASSERT_TRUE(lowOwner.offer({fileRecord(fileHash(1), "rule low")}));
  expectNoOtherReply(lowOwner);
  TestClient& highOwner = loggedIn("127.0.0.2");
  ASSERT_TRUE(highOwner.offer({fileRecord(fileHash(2), "rule high")}));
  expectNoOtherReply(highOwner);

  TestClient& lowSeeker = loggedIn("127.0.2.0");
  ASSERT_TRUE(lowSeeker.search(expr::term("rule")));
  std::vector<TestRecord> lowFound = nextPage(lowSeeker).files;
  ASSERT_EQ(1u, lowFound.size());
  EXPECT_EQ(fileHash(2), lowFound[0].hash);

  TestClient& highSeeker = loggedIn("127.0.0.3");
  ASSERT_TRUE(highSeeker.search(expr::term("rule")));
  EXPECT_EQ(2u, nextPage(highSeeker).files.size());
}

// stats=true, read from "tessarin.ini": each file search (0x16) and user search (0x1A) counts once
// in the statistics lines, a request for more results (0x21) not at all, whether it gets a page
// or not. The maintenance steps are shortened from 10 s to 5 ms, so that the real chore writes a
// line every 180 steps while the test runs; the counts of all lines together must be exact,
// whichever line took them.
TEST_F(ClientSearchTest, StatisticsCountFileAndUserSearchesButNotRequestsForMore) {
  startServer("stats=true\nmaintenanceStep=5\n");
  offerManyFiles();
  TestClient& seeker = loggedIn("127.0.0.3");
  const int kFileSearches = 3, kUserSearches = 2;
  int moreRequests = 0;
  for (int i = 0; i < kFileSearches; ++i) {
    ASSERT_TRUE(seeker.search(expr::term("paging")));
    ASSERT_EQ(1, nextPage(seeker).more);
    ASSERT_TRUE(seeker.more());
    moreRequests++;
    ASSERT_EQ(201u, nextPage(seeker).files.size());
  }
  for (int i = 0; i < kUserSearches; ++i) {
    ASSERT_TRUE(seeker.userSearch(expr::term("test client")));
    ASSERT_TRUE(seeker.waitFor(msg::kUserResults));
  }
  ASSERT_TRUE(seeker.more());  // nothing pending: no page
  moreRequests++;
  expectNoOtherReply(seeker);  // every request handled, so counted by now

  size_t linesBefore = statisticsLines().size();
  ASSERT_TRUE(eventually([&] { return statisticsLines().size() > linesBefore; }))
      << "no statistics line after the requests";
  std::vector<std::vector<uint64_t>> lines = statisticsLines();
  // Sequence, clients, files, then logins, searches, offers, source and callback requests.
  std::vector<uint64_t> sums(8, 0);
  for (size_t i = 0; i < lines.size(); ++i) {
    ASSERT_EQ(8u, lines[i].size()) << "line " << i;
    EXPECT_EQ(i + 1, lines[i][0]) << "numbered from 1";
    for (size_t column = 3; column < 8; ++column) sums[column] += lines[i][column];
  }
  EXPECT_EQ(2u, lines.back()[1]) << "clients";
  EXPECT_EQ(uint64_t(kFiles), lines.back()[2]) << "files";
  EXPECT_EQ(2u, sums[3]) << "logins";
  EXPECT_EQ(uint64_t(kFileSearches + kUserSearches), sums[4])
      << "searches (" << moreRequests << " requests for more must not count)";
  EXPECT_EQ(1u, sums[5]) << "offers";
  EXPECT_EQ(0u, sums[6]) << "source requests";
  EXPECT_EQ(0u, sums[7]) << "callback requests";
}

}  // namespace

// Paging while files join and leave, and the exactness of the keyword walk: for the keyword index
// and the full scan, a file that stays is shown exactly once however others come and go between
// pages, and a keyword search's pages together are exactly what a plain walk over every file in
// filing order finds.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <set>

#include "index/BoolNode.h"
#include "index/TagStringNode.h"
#include "index/IndexSetup.h"
#include "index/IndexTestSupport.h"
#include "index/Keyword.h"
#include "index/KeywordIndex.h"

using namespace index_test;

namespace {

struct ChurnCase {
  const char* type;  // the index kind
  bool keyword;      // a keyword search (else a full scan: an or-node at the root)
};

class IndexChurnTest : public ::testing::TestWithParam<ChurnCase> {
 protected:
  void SetUp() override {
    index.reset(makeFileIndex(GetParam().type, nullptr));
    index->init(7);
  }
  void startSearch(Search* search) const {
    if (GetParam().keyword) {
      textSearch(search, "song");
    } else {
      search->reset();
      search->combine(new StringTermNode("song"), kOpAnd);
      search->combine(new StringTermNode("nothing such"), kOpOr);
    }
  }

  std::unique_ptr<FileIndex> index;
};

TEST_P(IndexChurnTest, FilesThatStayAreShownOnceWhileOthersJoinAndLeaveBetweenPages) {
  // Clients 1..8 offer 40 files each, interleaved so that every page sees files of many clients;
  // between pages one client leaves and a new one offers 40 more.
  std::vector<Client> clients;
  for (uint32_t c = 1; c <= 8; c++) clients.push_back(Client{0x0100007F + (c << 24), 4000 + c});
  for (int i = 0; i < 40; i++) {
    for (size_t c = 0; c < clients.size(); c++) {
      uint32_t n = uint32_t(c * 1000 + i);
      clients[c].offer(*index, {{digest(n, n % 3), "song " + std::to_string(n)}});
    }
  }
  std::set<std::string> staying;  // the files of clients that never leave: 5..8
  for (uint32_t c = 4; c < 8; c++)
    for (int i = 0; i < 40; i++) staying.insert("song " + std::to_string(c * 1000 + i));

  Search search;
  startSearch(&search);
  std::multiset<std::string> shown;
  const int maximum = 25;
  for (int pages = 0; pages < 100; pages++) {
    for (const std::string& name : page(*index, search, maximum, kHighClient)) shown.insert(name);
    if (search.resumeIndex < 0) break;
    if (pages < 4) {
      clients[size_t(pages)].leave(*index);
      Client newcomer{0x0100007F + (uint32_t(20 + pages) << 24), 5000};
      newcomer.offer(*index, numberedFiles(40, "song", uint32_t(pages), uint32_t(100000 * (pages + 1))));
    }
  }
  EXPECT_EQ(search.resumeIndex, -1);
  for (const std::string& name : staying) EXPECT_EQ(shown.count(name), 1u) << name;
  for (const std::string& name : shown) EXPECT_EQ(shown.count(name), 1u) << name;
}

// Every client leaving empties the index, which then lets go of its storage and numbers its
// slots from the start again; rounds of clients joining and leaving find exactly their own files,
// and a search paged across the moment the index emptied ends without showing a file twice.
TEST_P(IndexChurnTest, IndexThatEmptiesServesTheNextRoundExactly) {
  Search across;
  for (uint32_t round = 0; round < 4; round++) {
    std::vector<Client> clients;
    std::set<std::string> offered;
    for (uint32_t c = 1; c <= 3; c++) {
      clients.push_back(Client{0x0100007F + (c << 24), 4000 + c});
      std::vector<File> files = numberedFiles(5000, "song", c, round * 100000 + c * 10000);
      for (const File& file : files) offered.insert(file.name);
      clients.back().offer(*index, files);
    }
    EXPECT_EQ(index->fileCount(), 15000) << round;
    if (round == 2) {
      // The files of round 1 are gone; the pages that follow show files of this round, each once.
      std::set<std::string> later;
      for (int pages = 0; pages < 1000 && across.resumeIndex >= 0; pages++) {
        for (const std::string& name : page(*index, across, 200, kHighClient)) {
          EXPECT_TRUE(later.insert(name).second) << name;
          EXPECT_EQ(offered.count(name), 1u) << name;
        }
      }
      EXPECT_EQ(across.resumeIndex, -1);
    }
    Search search;
    startSearch(&search);
    std::multiset<std::string> shown;
    for (int pages = 0; pages < 1000 && (pages == 0 || search.resumeIndex >= 0); pages++) {
      for (const std::string& name : page(*index, search, 200, kHighClient)) shown.insert(name);
    }
    EXPECT_EQ(std::set<std::string>(shown.begin(), shown.end()), offered) << round;
    EXPECT_EQ(shown.size(), offered.size()) << round;
    if (round == 1) {
      startSearch(&across);
      page(*index, across, 200, kHighClient);  // the first page of a search that goes on later
    }
    for (const Client& client : clients) client.leave(*index);
    EXPECT_EQ(index->fileCount(), 0) << round;
  }
}

INSTANTIATE_TEST_SUITE_P(KeywordAndScan, IndexChurnTest,
                         ::testing::Values(ChurnCase{"keyword", true}, ChurnCase{"keyword", false},
                                           ChurnCase{"substring", false}));

// Generated files and two-term searches: the keyword index's pages, put together, hold exactly
// the files that a plain walk finds: those filed under the first word (a whole keyword) whose
// string tags contain the second term, in filing order.
TEST(KeywordExactnessTest, PagesEqualAPlainWalkOverEveryFile) {
  const char* vocabulary[] = {"blue", "Bluegrass", "moon", "moonlight", "river", "RIVERSIDE", "live", "alive",
                              "2001", "x", "of", "the"};
  const char* separators[] = {" ", ".", "-", "_", "(", ") "};
  std::mt19937 random(11);
  KeywordIndex index;
  index.init(3);
  std::vector<std::pair<uint32_t, std::string>> files;  // (digest number, name) in filing order
  std::vector<Client> clients;
  for (uint32_t c = 1; c <= 6; c++) clients.push_back(Client{0x0100007F + (c << 24), 4000});
  for (uint32_t n = 0; n < 600; n++) {
    std::string name;
    int words = 2 + int(random() % 5);
    for (int w = 0; w < words; w++) {
      if (w != 0) name += separators[random() % 6];
      name += vocabulary[random() % 12];
    }
    clients[n % 6].offer(index, {{digest(n), name}});
    files.push_back({n, name});
  }
  auto lower = [](std::string text) {
    for (char& c : text) c = char(tolower(static_cast<unsigned char>(c)));
    return text;
  };
  for (int query = 0; query < 60; query++) {
    std::string first = vocabulary[random() % 12];
    std::string second = lower(vocabulary[random() % 12]).substr(0, 1 + random() % 3);
    std::vector<std::string> expected;
    for (const auto& [n, name] : files) {
      bool filed = false;
      KeywordWords words(name.c_str());
      while (words.next()) filed = filed || lower(words.word()) == lower(first);  // at most 6 words
      if (filed && lower(name).find(second) != std::string::npos) expected.push_back(name);
    }
    Search search;
    textSearch(&search, (first + " " + second).c_str());
    std::vector<std::string> found;
    for (int pages = 0; pages < 50; pages++) {
      std::vector<std::string> one = page(index, search, 7, kHighClient);
      found.insert(found.end(), one.begin(), one.end());
      if (search.resumeIndex < 0) break;
    }
    EXPECT_EQ(found, expected) << first << " " << second;
  }
}

}  // namespace

namespace {

// A random expression over text terms, tag texts and every operator, at most depth levels deep.
SearchNode* randomNode(std::mt19937& random, const std::vector<std::string>& pieces, int depth) {
  const unsigned pick = random() % (depth > 1 ? 6 : 3);
  const std::string& piece = pieces[random() % pieces.size()];
  switch (pick) {
    case 0:
    case 1:
      return new StringTermNode(piece.c_str());
    case 2: {
      const char name[2] = {char(kTagIdName), 0};
      return new TagStringNode(piece.c_str(), random() % 2 ? name : "Other");
    }
    default:
      return new BoolNode(random() % 5, randomNode(random, pieces, depth - 1), randomNode(random, pieces, depth - 1));
  }
}

}  // namespace

// Generated files and expressions of every kind through the full scan: its pages together hold
// exactly the files that matching every file finds, in slot (here: offer) order.
TEST(ScanExactnessTest, PagesEqualMatchingEveryFile) {
  const std::vector<std::string> pieces = {"a", "ab", "bl", "lue", "moon", "Rive", "ive", "x", "20", "o", "", "zz"};
  const char* vocabulary[] = {"blue", "Bluegrass", "moon", "moonlight", "river", "RIVERSIDE", "live", "alive",
                              "2001", "x", "of", "the"};
  std::mt19937 random(23);
  std::unique_ptr<FileIndex> index(makeFileIndex("substring", nullptr));
  index->init(3);
  std::vector<std::unique_ptr<ClientMeta>> copies;  // the same records, matched one by one
  Client client{0x0200007F, 4000};
  for (uint32_t n = 0; n < 400; n++) {
    std::string name;
    for (int w = 0, words = 1 + int(random() % 4); w < words; w++) name += std::string(w ? " " : "") + vocabulary[random() % 12];
    client.offer(*index, {{digest(n), name}});
    copies.emplace_back(fileRecord({digest(n), name}, client.id, client.port));
  }
  char buffer[256];
  for (int query = 0; query < 300; query++) {
    Search search;
    search.combine(randomNode(random, pieces, 4), kOpAnd);
    std::vector<std::string> expected;
    for (const auto& copy : copies) {
      if (search.matches(copy.get())) expected.push_back(copy->text(specialTag(kTagIdName)->name, buffer, sizeof buffer));
    }
    std::vector<std::string> found;
    for (int pages = 0; pages < 500; pages++) {
      std::vector<std::string> one = page(*index, search, 9, client.id);
      found.insert(found.end(), one.begin(), one.end());
      if (search.resumeIndex < 0) break;
    }
    EXPECT_EQ(found, expected) << textOf(search);
  }
}

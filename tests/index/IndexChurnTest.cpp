// Paging while files join and leave, and the exactness of the keyword walk: for the keyword index
// and the full scan, a file that stays is shown exactly once however others come and go between
// pages, and a keyword search's pages together are exactly what a plain walk over every file in
// filing order finds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>

#include "index/BoolNode.h"
#include "index/FileEntry.h"
#include "index/ResultPage.h"
#include "index/ScanIndex.h"
#include "index/TagStringNode.h"
#include "index/IndexSetup.h"
#include "index/IndexTestSupport.h"
#include "index/Keyword.h"
#include "index/KeywordIndex.h"
#include "records/ClientTag.h"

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

namespace {

// An index whose test reads its entries directly, for the reference walk.
template <class Index>
class Probed : public Index {
 public:
  // The keyword index's files filed under a keyword hash (held slots left out), in filing order,
  // with their filing numbers.
  std::vector<std::pair<uint64_t, MD4Hash>> filedUnderKeyword(uint32_t hash) {
    std::vector<std::pair<uint64_t, MD4Hash>> files;
    this->lock();
    for (const FileEntry* entry : this->filedUnder(hash)) {
      MD4Hash digest;
      memcpy(digest.bytes, entry->key, sizeof digest.bytes);
      files.emplace_back(entry->filed(), digest);
    }
    this->unlock();
    return files;
  }
  // The digests of the entries in use, lowest slot first, with their slots.
  std::vector<std::pair<uint32_t, MD4Hash>> filesBySlot() {
    std::vector<std::pair<uint32_t, MD4Hash>> files;
    this->lock();
    for (uint32_t slot = 0; slot < this->slotCount(); slot++) {
      const FileEntry* entry = this->entryAt(slot);
      if (entry->free()) continue;
      MD4Hash hash;
      memcpy(hash.bytes, entry->key, sizeof hash.bytes);
      files.emplace_back(slot, hash);
    }
    this->unlock();
    return files;
  }
};

std::string keyOf(const MD4Hash& hash) { return std::string(reinterpret_cast<const char*>(hash.bytes), 16); }

// A full scan's model: the files offered (with a copy of the record the index keeps: the first
// offer's), their sources, and the clients that offered them.
class ScanModel {
 public:
  struct ModelFile {
    std::unique_ptr<ClientMeta> record;
    bool large = false;
    std::set<uint32_t> sources;  // client IDs
  };

  explicit ScanModel(uint32_t seed) : random_(seed) {}

  // A new client, a high or low ID, offers count files: new ones, or files others offer already.
  void join(FileIndex& index, int count) {
    const uint32_t n = nextClient_++;
    const uint32_t id = random_() % 3 == 0 ? 100 + n : 0x7F | ((n % 250 + 1) << 24) | ((n / 250 + 1) << 8);
    ClientMetaList list;
    std::set<std::string> offered;
    for (int i = 0; i < count; i++) {
      std::string key;
      if (!files_.empty() && random_() % 8 == 0) {
        auto shared = files_.begin();
        std::advance(shared, random_() % files_.size());
        key = shared->first;
      } else {
        key = newFile(id);
      }
      if (!offered.insert(key).second) continue;
      ModelFile& file = files_[key];
      ClientMeta* record = new ClientMeta();
      record->copyFrom(file.record.get());
      record->hash = file.record->hash;
      record->clientId = id;
      record->port = 4662;
      list.add(record);
      file.sources.insert(id);
      for (const auto& watch : touched_) watch->insert(key);
    }
    index.addFiles(&list);
    list.clear();  // left empty by the index
    clients_.push_back(id);
  }
  // clients new clients join, each offering 1 to filesEach files.
  void joinMany(FileIndex& index, int clients, int filesEach) {
    for (int c = 0; c < clients; c++) join(index, 1 + int(random_() % uint32_t(filesEach)));
  }
  // A random client leaves.
  void leaveOne(FileIndex& index) {
    if (clients_.empty()) return;
    const size_t at = random_() % clients_.size();
    leave(index, clients_[at]);
    clients_.erase(clients_.begin() + static_cast<long>(at));
  }
  // Every client leaves: the index empties.
  void leaveAll(FileIndex& index) {
    for (uint32_t id : clients_) leave(index, id);
    clients_.clear();
  }
  const std::map<std::string, ModelFile>& files() const { return files_; }
  bool visible(const ModelFile& file, uint32_t searcher, bool largeFiles) const {
    const bool highSource = std::any_of(file.sources.begin(), file.sources.end(), [](uint32_t id) { return isHighId(id); });
    return (isHighId(searcher) || highSource) && (largeFiles || !file.large);
  }
  // Between pages: clients join and leave, now and then all of them (the index empties, and fill
  // fills it again).
  void betweenPages(FileIndex& index, int filesEach, const std::function<void()>& fill) {
    const uint32_t event = random_() % 20;
    if (event < 6) {
      leaveOne(index);
    } else if (event < 12) {
      join(index, 1 + int(random_() % uint32_t(filesEach)));
    } else if (event == 12) {
      leaveAll(index);
      EXPECT_EQ(index.fileCount(), 0);
      fill();
    }
  }
  // After the pages of search for searcher: a file whose sources did not change meanwhile was
  // shown once at most, and, once the search finished (present: the files there when it began,
  // null while it goes on), once if it matches.
  void checkShown(const Search& search, uint32_t searcher, const std::map<std::string, int>& shown,
                  const std::set<std::string>& changed, const std::set<std::string>* present) const {
    for (const auto& [key, times] : shown) {
      if (changed.count(key) == 0) {
        EXPECT_EQ(times, 1) << "shown twice: " << textOf(search);
      }
    }
    if (present == nullptr) return;
    for (const std::string& key : *present) {
      const auto found = files_.find(key);
      if (changed.count(key) != 0 || found == files_.end()) continue;
      const bool matches = visible(found->second, searcher, search.largeFiles) && search.matches(found->second.record.get());
      EXPECT_EQ(shown.count(key), matches ? 1u : 0u) << textOf(search);
    }
  }
  // Collects the files whose sources change from now on, while watch lives.
  void watch(std::set<std::string>* changed) { touched_.push_back(changed); }
  void unwatch() { touched_.clear(); }
  std::mt19937& random() { return random_; }

 private:
  // A new file of random words (common ones often, rare ones seldom), sometimes a second text
  // tag, sometimes 4 GiB or more.
  std::string newFile(uint32_t id) {
    static const char* const vocabulary[] = {"the",  "blue",   "moon", "live",     "river", "Bluegrass", "2001",
                                             "x",    "alive",  "of",   "RIVERSIDE", "Émile", "straße",    "jazz",
                                             "quiz", "zephyr", "moonlight", "kvass"};
    constexpr unsigned kWords = sizeof vocabulary / sizeof vocabulary[0];
    auto word = [&] { return std::string(vocabulary[std::min(random_() % kWords, random_() % kWords)]); };
    std::string name;
    const int words = 1 + int(random_() % 6);
    for (int w = 0; w < words; w++) name += (w ? " " : "") + word();
    if (random_() % 10 == 0) name += std::string(120, 'a' + char(random_() % 26));  // a long name
    const MD4Hash hash = digest(nextFile_++, 0x5A);
    ModelFile& file = files_[keyOf(hash)];
    file.record.reset(fileRecord({hash, name, uint32_t(random_())}, id, 4662));
    if (random_() % 4 == 0) addText(file.record.get(), "Other", (word() + "." + word()).c_str());
    if (random_() % 6 == 0) {
      const uint32_t high = 1 + random_() % 3;
      const char highName[2] = {char(kTagIdSizeHigh), 0};
      MetaTag* tag = makeTag(kTagInt, highName, &high);
      tag->tagId = kTagIdSizeHigh;
      file.record->addTag(tag);
      file.large = true;
    }
    return keyOf(hash);
  }
  void leave(FileIndex& index, uint32_t id) {
    index.removeClient(id);
    for (auto it = files_.begin(); it != files_.end();) {
      if (it->second.sources.erase(id) != 0) {
        for (const auto& watch : touched_) watch->insert(it->first);
      }
      it = it->second.sources.empty() ? files_.erase(it) : std::next(it);
    }
  }

  std::mt19937 random_;
  std::map<std::string, ModelFile> files_;  // by digest
  std::vector<uint32_t> clients_;           // those still there
  std::vector<std::set<std::string>*> touched_;
  uint32_t nextClient_ = 1;
  uint32_t nextFile_ = 1;
};

struct ScanModelCase {
  const char* type;   // the index kind (the keyword index scans expressions without a keyword)
  uint32_t seed;
  int clients;        // at the start
  int filesEach;      // at most, per client
};

class ScanModelTest : public ::testing::TestWithParam<ScanModelCase> {};

// The digests of one page of search, and the "Availability" each result shows.
std::vector<std::string> pageKeys(FileIndex& index, Search& search, int maximum, uint32_t clientId,
                                  std::vector<uint32_t>* availability) {
  ClientMetaList records;
  searchPage(index, search, maximum, clientId, &records);
  std::vector<std::string> keys;
  availability->clear();
  tz_link* cursor = nullptr;
  while (ClientMeta* record = static_cast<ClientMeta*>(records.metas.next(cursor))) {
    keys.push_back(keyOf(record->hash));
    availability->push_back(record->intValueById(kTagIdAvailability));
  }
  records.clear();
  return keys;
}

}  // namespace

// Random files (common and rare words, long names, second text tags, files of 4 GiB or more,
// high and low sources, files with several sources) and random expressions of text terms: every
// page of the full scan is exactly what a plain walk over the entries finds from the same slot
// (the same files in slot order, each showing its number of sources, the page's end where the
// walk reaches the maximum), while
// clients join and leave between pages and the index empties and fills again; a file whose
// sources stay the same throughout a search is shown once if it matches.
TEST_P(ScanModelTest, EveryPageIsWhatAPlainWalkOverTheEntriesFinds) {
  const ScanModelCase& param = GetParam();
  std::unique_ptr<FileIndex> owned;
  std::function<std::vector<std::pair<uint32_t, MD4Hash>>()> filesBySlot;
  if (std::string(param.type) == "keyword") {
    auto* index = new Probed<KeywordIndex>();
    owned.reset(index);
    filesBySlot = [index] { return index->filesBySlot(); };
  } else {
    auto* index = new Probed<ScanIndex>();
    owned.reset(index);
    filesBySlot = [index] { return index->filesBySlot(); };
  }
  FileIndex& index = *owned;
  index.init(5);
  ScanModel model(param.seed);
  std::mt19937& random = model.random();
  auto fill = [&] { model.joinMany(index, param.clients, param.filesEach); };
  fill();
  const std::vector<std::string> pieces = {"the",  "blue", "Blue", "moon",  "MOONLIGHT", "ive", "rive", "x",   "2001",
                                           "o",    "",     "émile", "ÉMI",  "straSSe",   "ß",   "zephyr", "kvass",
                                           "qzxv", "jjwq", "aaaa",  "quiz", "z",         "ss",  "e m"};
  const int maxima[] = {1, 3, 20, 200};
  for (int query = 0; query < 30; query++) {
    Search search;
    search.combine(randomNode(random, pieces, 4), kOpAnd);
    if (std::string(param.type) == "keyword" && !search.keyword().empty()) {
      // An or-node at the root offers no keyword: the keyword index scans.
      search.reset();
      search.combine(new BoolNode(kOpOr, randomNode(random, pieces, 3), randomNode(random, pieces, 3)), kOpAnd);
      ASSERT_TRUE(search.keyword().empty());
    }
    search.largeFiles = random() % 2 == 0;
    const uint32_t searcher = random() % 3 == 0 ? kLowClient : kHighClient;
    const int maximum = maxima[random() % 4];
    std::set<std::string> present;  // the files there when the search starts
    for (const auto& file : model.files()) present.insert(file.first);
    std::set<std::string> changed;
    model.watch(&changed);
    std::map<std::string, int> shown;
    bool finished = false;
    for (int pages = 0; pages < 30 && !finished; pages++) {
      // The reference: the files in slot order from where the search goes on.
      std::vector<std::string> expected;
      int32_t expectedResume = -1;
      const uint32_t from = search.resumeIndex >= 0 ? uint32_t(search.resumeIndex) : 0;
      for (const auto& [slot, hash] : filesBySlot()) {
        if (slot < from) continue;
        const auto found = model.files().find(keyOf(hash));
        ASSERT_NE(found, model.files().end()) << "an entry for a file that left";
        if (!model.visible(found->second, searcher, search.largeFiles) || !search.matches(found->second.record.get()))
          continue;
        expected.push_back(found->first);
        if (int(expected.size()) == maximum) {
          expectedResume = int32_t(slot + 1);
          break;
        }
      }
      std::vector<uint32_t> availability;
      const std::vector<std::string> keys = pageKeys(index, search, maximum, searcher, &availability);
      ASSERT_EQ(keys, expected) << textOf(search) << " page " << pages << " from slot " << from;
      for (size_t i = 0; i < keys.size(); i++) {
        EXPECT_EQ(availability[i], model.files().at(keys[i]).sources.size()) << "the sources of a result";
      }
      ASSERT_EQ(search.resumeIndex, expectedResume) << textOf(search);
      for (const std::string& key : keys) shown[key]++;
      finished = search.resumeIndex < 0;
      model.betweenPages(index, param.filesEach, fill);
    }
    model.unwatch();
    model.checkShown(search, searcher, shown, changed, finished ? &present : nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, ScanModelTest,
                         ::testing::Values(ScanModelCase{"substring", 1, 20, 60}, ScanModelCase{"substring", 2, 20, 300},
                                           ScanModelCase{"keyword", 3, 20, 300}, ScanModelCase{"keyword", 4, 8, 20},
                                           ScanModelCase{"substring", 5, 3, 3000}),
                         [](const ::testing::TestParamInfo<ScanModelCase>& info) {
                           return std::string(info.param.type) + "Seed" + std::to_string(info.param.seed);
                         });

namespace {

struct KeywordModelCase {
  uint32_t seed;
  int clients;    // at the start
  int filesEach;  // at most, per client
};

class KeywordModelTest : public ::testing::TestWithParam<KeywordModelCase> {};

}  // namespace

// Keyword searches over generated files, their keyword joined by and-nodes to expressions whose
// letter pairs many or few files hold, so that some pages come from a walk of the keyword's list
// and others from the letter-pair slices: every page is exactly what a plain walk over the files
// filed under the keyword finds after the last file shown (the same files in filing order, the
// page's end at maximum + 1 results, the filing number the next page starts after), while
// clients join and leave between pages (their slots held until a sweep, now and then the index
// emptied); a file whose sources stay the same throughout a search is shown once if it matches.
TEST_P(KeywordModelTest, EveryPageIsWhatAPlainWalkOfTheKeywordListFinds) {
  const KeywordModelCase& param = GetParam();
  Probed<KeywordIndex> index;
  index.init(5);
  ScanModel model(param.seed);
  std::mt19937& random = model.random();
  auto fill = [&] { model.joinMany(index, param.clients, param.filesEach); };
  fill();
  const char* const keywords[] = {"the", "blue", "moon", "live", "river", "x", "of", "jazz"};
  const std::vector<std::string> pieces = {"the",   "blue", "moon", "MOONLIGHT", "ive", "x",      "2001", "o",
                                           "kvass", "quiz", "jazz", "zephyr",    "qzx", "émile",  "ß",    "ss",
                                           "e m",   "",     "rive", "side",      "jjwq", "straSSe"};
  const std::vector<std::string> rare = {"kvass", "zephyr", "quiz", "jazz", "Émile", "straSSe", "qzx", "2001", "moonlight"};
  const int maxima[] = {1, 3, 20, 200};
  const uint64_t scansBefore = index.sliceScans();
  int pagesShown = 0;
  for (int query = 0; query < 40; query++) {
    Search search;
    const std::string first = keywords[random() % 8];
    if (random() % 2 == 0) {
      // Two words, the second most often one that few files hold.
      const std::string& second = random() % 4 == 0 ? pieces[random() % pieces.size()] : rare[random() % rare.size()];
      textSearch(&search, (first + " " + second).c_str());
    } else {
      search.combine(new StringTermNode(first.c_str()), kOpAnd);
      search.combine(randomNode(random, pieces, 3), kOpAnd);
    }
    ASSERT_EQ(std::string(search.keyword().c_str()), first);  // taken out of the expression
    const uint32_t hash = KeywordIndex::keywordHash(first.c_str());
    search.largeFiles = random() % 2 == 0;
    const uint32_t searcher = random() % 3 == 0 ? kLowClient : kHighClient;
    const int maximum = maxima[random() % 4];
    std::set<std::string> present;  // the files filed under the keyword when the search starts
    for (const auto& file : index.filedUnderKeyword(hash)) present.insert(keyOf(file.second));
    std::set<std::string> changed;
    model.watch(&changed);
    std::map<std::string, int> shown;
    bool finished = false;
    for (int pages = 0; pages < 30 && !finished; pages++) {
      // The reference: the files filed under the keyword after the last one shown.
      const uint64_t after = pages == 0 ? 0 : search.resumeAfter;
      std::vector<std::string> expected;
      uint64_t expectedAfter = 0;
      for (const auto& [filed, fileDigest] : index.filedUnderKeyword(hash)) {
        if (filed <= after) continue;
        const auto found = model.files().find(keyOf(fileDigest));
        ASSERT_NE(found, model.files().end()) << "an entry for a file that left";
        if (!model.visible(found->second, searcher, search.largeFiles) || !search.matches(found->second.record.get()))
          continue;
        expected.push_back(found->first);
        if (int(expected.size()) > maximum) {
          expectedAfter = filed;
          break;
        }
      }
      std::vector<uint32_t> availability;
      const std::vector<std::string> keys = pageKeys(index, search, maximum, searcher, &availability);
      pagesShown++;
      ASSERT_EQ(keys, expected) << first << " " << textOf(search) << " page " << pages << " after " << after;
      for (size_t i = 0; i < keys.size(); i++) {
        EXPECT_EQ(availability[i], model.files().at(keys[i]).sources.size()) << "the sources of a result";
      }
      finished = search.resumeIndex < 0;
      ASSERT_EQ(finished, expectedAfter == 0) << textOf(search);
      if (!finished) {
        ASSERT_EQ(search.resumeAfter, expectedAfter) << textOf(search);
      }
      for (const std::string& key : keys) shown[key]++;
      model.betweenPages(index, param.filesEach, fill);
    }
    model.unwatch();
    model.checkShown(search, searcher, shown, changed, finished ? &present : nullptr);
  }
  // Both ways of finding a page were taken.
  const uint64_t scans = index.sliceScans() - scansBefore;
  EXPECT_GT(scans, 0u);
  EXPECT_LT(scans, uint64_t(pagesShown));
}

INSTANTIATE_TEST_SUITE_P(Seeds, KeywordModelTest,
                         ::testing::Values(KeywordModelCase{7, 40, 300}, KeywordModelCase{8, 10, 1200},
                                           KeywordModelCase{9, 80, 120}),
                         [](const ::testing::TestParamInfo<KeywordModelCase>& info) {
                           return "Seed" + std::to_string(info.param.seed);
                         });

namespace {

// Checks one page of a keyword search against a plain walk of index's list for the keyword (files
// that match the rest of the expression, after the last one shown, up to maximum + 1); adds the
// names to shown. Returns whether the search goes on.
bool checkedPage(Probed<KeywordIndex>& index, Search& search, const std::string& keyword, int maximum, bool first,
                 const std::map<std::string, std::unique_ptr<ClientMeta>>& records, std::vector<std::string>* shown) {
  const uint64_t after = first ? 0 : search.resumeAfter;
  std::vector<std::string> expected;
  uint64_t expectedAfter = 0;
  for (const auto& [filed, fileDigest] : index.filedUnderKeyword(KeywordIndex::keywordHash(keyword.c_str()))) {
    const ClientMeta* record = records.at(keyOf(fileDigest)).get();
    if (filed <= after || !search.matches(record)) continue;
    expected.push_back(nameOf(record));
    if (int(expected.size()) > maximum) {
      expectedAfter = filed;
      break;
    }
  }
  const std::vector<std::string> names = page(index, search, maximum, kHighClient);
  EXPECT_EQ(names, expected) << keyword << " after " << after;
  EXPECT_EQ(search.resumeIndex >= 0, expectedAfter != 0);
  if (search.resumeIndex >= 0) {
    EXPECT_EQ(search.resumeAfter, expectedAfter);
  }
  shown->insert(shown->end(), names.begin(), names.end());
  return search.resumeIndex >= 0 && names == expected;
}

}  // namespace

// A long keyword list and a second word that few of its files hold: the pages come from the
// letter-pair slices, and are what the walk of the list finds: files filed under the keyword
// only (not one that holds it beyond its tenth word, nor one that holds it inside a longer
// word), in filing order, each once, while clients leave between pages (their slots held) and
// others offer more; a second word that many files hold fills its pages from the walk.
TEST(KeywordSliceScanTest, PagesEqualTheWalkOfTheList) {
  Probed<KeywordIndex> index;
  index.init(5);
  std::map<std::string, std::unique_ptr<ClientMeta>> records;  // every file ever offered, by digest
  const char* const common[] = {"blue", "moon", "live", "river", "of", "x", "jazz"};
  uint32_t next = 0;
  // A client offering count files: one in 2,000 holds "zephyr", and the keyword "the" in one of
  // four ways (first word, later word, beyond the tenth word, inside "thereafter").
  auto offer = [&](uint32_t client, int count) {
    std::vector<File> files;
    for (int i = 0; i < count; i++, next++) {
      std::string name = "the " + std::string(common[next % 7]) + " " + common[(next / 7) % 7];
      if (next % 2000 == 1999) {
        const char* const zephyrs[] = {"the zephyr", "Zephyrs of the", "a b c d e f g h i j the zephyr",
                                       "thereafter zephyr"};
        name = zephyrs[(next / 2000) % 4];
      }
      // The last place the first search's walk looks at before it turns to the slices (a place per
      // slice word: 24,000 slots / 64): a result there must not be found again by the scan.
      if (next == 374) name = "the zephyr";
      name += " " + std::to_string(next);
      files.push_back({digest(next, 0x33), name});
      records[keyOf(files.back().hash)].reset(fileRecord(files.back(), 0x0100007F + (client << 24), 4000));
    }
    Client{0x0100007F + (client << 24), 4000}.offer(index, files);
  };
  for (uint32_t c = 1; c <= 30; c++) offer(c, 800);
  struct Query {
    const char* text;
    int maximum;
    bool fromSlices;  // expected to fill pages from the slices
  };
  const Query queries[] = {{"the zephyr", 200, true}, {"the zephyr", 3, true}, {"the moon", 200, false}};
  for (const Query& query : queries) {
    SCOPED_TRACE(query.text);
    Search search;
    textSearch(&search, query.text);
    const std::string keyword = search.keyword().c_str();
    const uint64_t scans = index.sliceScans();
    std::vector<std::string> shown;
    int pages = 1;
    bool more = checkedPage(index, search, keyword, query.maximum, true, records, &shown);
    for (uint32_t leaving = 1; more && pages < 200; pages++, leaving++) {
      // Between pages a client leaves (its slots held: it had files on both sides of the page's
      // end) and a new one offers files, which come after every file there is.
      index.removeClient(0x0100007F + (leaving << 24));
      offer(100 + leaving, 30);
      more = checkedPage(index, search, keyword, query.maximum, false, records, &shown);
    }
    EXPECT_FALSE(more);
    EXPECT_EQ(index.sliceScans() > scans, query.fromSlices);
    if (query.maximum < 200) {
      EXPECT_GT(pages, 1);
    }
    std::set<std::string> once(shown.begin(), shown.end());
    EXPECT_EQ(once.size(), shown.size()) << "a file shown twice";
    for (int c = 1; c < pages && c <= 30; c++) offer(200 + uint32_t(c), 800);  // the files that left, in new ones
  }
}

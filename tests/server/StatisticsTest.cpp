// The statistics counters: raised from many threads at once without losing a
// count, and taken (read and cleared) without losing one either; the line of
// the statistics file, its sequence number, and what a line does to the counters.
#include "server/Statistics.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/TempFolder.h"

namespace {

TEST(StatisticsTest, EachCounterCountsOnlyItsOwnEvents) {
  Statistics stats;
  stats.countLogin();
  stats.countLogin();
  stats.countSearch();
  stats.countOffer();
  stats.countOffer();
  stats.countOffer();
  stats.countCallbackRequest();
  // peek reads the counts of the current period; sourceRequests stays 0 because only the other
  // four kinds were counted.
  Statistics::Counts counts = stats.peek();
  EXPECT_EQ(2u, counts.logins);
  EXPECT_EQ(1u, counts.searches);
  EXPECT_EQ(3u, counts.offers);
  EXPECT_EQ(0u, counts.sourceRequests);
  EXPECT_EQ(1u, counts.callbackRequests);
}

TEST(StatisticsTest, TakeReturnsTheCountsAndStartsAgainFromZero) {
  Statistics stats;
  stats.countSourceRequest();
  stats.countSearch();
  // take hands back the counts so far and clears them, so the second take, with nothing counted in
  // between, sees zeros.
  Statistics::Counts first = stats.take();
  EXPECT_EQ(1u, first.sourceRequests);
  EXPECT_EQ(1u, first.searches);
  Statistics::Counts second = stats.take();
  EXPECT_EQ(0u, second.sourceRequests);
  EXPECT_EQ(0u, second.searches);
}

TEST(StatisticsTest, TotalsOnlyGrowWhateverTheLineTakes) {
  Statistics stats;
  stats.countLogin();
  stats.countOffer();
  stats.take();
  stats.countLogin();
  stats.countSearch();
  stats.countSourceRequest();
  stats.countCallbackRequest();
  stats.take();
  // The totals are atomics that take does not clear: logins is 1 before the first take plus 1
  // after it, giving 2.
  EXPECT_EQ(2u, stats.totals.logins.load());
  EXPECT_EQ(1u, stats.totals.offers.load());
  EXPECT_EQ(1u, stats.totals.searches.load());
  EXPECT_EQ(1u, stats.totals.sourceRequests.load());
  EXPECT_EQ(1u, stats.totals.callbackRequests.load());
}

// Workers count while the writer takes the counters again and again: every
// increment shows up in exactly one of the takes.
TEST(StatisticsTest, ConcurrentCountsAndTakesLoseNothing) {
  Statistics stats;
  // Each worker raises logins and searches 20000 times, so 4 threads make 80000 of each.
  const int kThreads = 4;
  const int kPerThread = 20000;
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&stats] {
      for (int i = 0; i < kPerThread; ++i) {
        stats.countLogin();
        stats.countSearch();
      }
    });
  }
  uint64_t logins = 0;
  uint64_t searches = 0;
  // Take runs 1000 times while the workers are still counting, so increments land on both sides of
  // each take; none may be lost or counted twice.
  for (int i = 0; i < 1000; ++i) {
    Statistics::Counts counts = stats.take();
    logins += counts.logins;
    searches += counts.searches;
  }
  for (std::thread& worker : workers) worker.join();
  // After join no worker counts any more, so this last take collects what the loop missed; the
  // sums must equal 80000 exactly.
  Statistics::Counts rest = stats.take();
  EXPECT_EQ(uint64_t(kThreads) * kPerThread, logins + rest.logins);
  EXPECT_EQ(uint64_t(kThreads) * kPerThread, searches + rest.searches);
}

TEST(StatisticsTest, WriteLineAppendsTheCountsAndStartsThemAgainFromZero) {
  TempFolder folder;
  folder.write("log.txt", "earlier line\r\n");
  Statistics stats;
  stats.enabled = true;
  stats.countLogin();
  stats.countLogin();
  stats.countSearch();
  stats.countSearch();
  stats.countOffer();
  stats.countSourceRequest();
  stats.countCallbackRequest();
  // The appended line is the sequence (1 on the first line), the two arguments 3 and 7, then
  // logins, searches, offers, source and callback requests, ended by CRLF after the existing line.
  stats.writeLine(3, 7, folder.file("log.txt").c_str());
  stats.countOffer();
  // The second line has sequence 2 and holds only the one offer made since the first write, which
  // shows writeLine took the earlier counts.
  stats.writeLine(0, 0, folder.file("log.txt").c_str());
  EXPECT_EQ("earlier line\r\n1,3,7,2,2,1,1,1\r\n2,0,0,0,0,1,0,0\r\n", folder.read("log.txt"));
  Statistics::Counts counts = stats.peek();
  EXPECT_EQ(0u, counts.logins + counts.searches + counts.offers + counts.sourceRequests + counts.callbackRequests);
}

TEST(StatisticsTest, DisabledWritesNothingAndKeepsCounting) {
  TempFolder folder;
  Statistics stats;
  stats.countLogin();
  // enabled is left false here, so writeLine creates no file, leaves the login count in place and
  // does not raise the sequence.
  stats.writeLine(0, 0, folder.file("log.txt").c_str());
  EXPECT_FALSE(folder.exists("log.txt"));
  EXPECT_EQ(1u, stats.peek().logins);
  EXPECT_EQ(0u, stats.sequence);
}

TEST(StatisticsTest, FileThatCannotBeOpenedSkipsTheLineButKeepsTheCounts) {
  TempFolder folder;
  Statistics stats;
  stats.enabled = true;
  stats.countSearch();
  // The folder is missing, so the line is lost, but its sequence number 1 is used up and the count
  // is kept; the next line is sequence 2 with both searches.
  stats.writeLine(0, 0, folder.file("missing/log.txt").c_str());
  stats.countSearch();
  stats.writeLine(0, 0, folder.file("log.txt").c_str());
  EXPECT_EQ("2,0,0,0,2,0,0,0\r\n", folder.read("log.txt")) << "sequence 1 used up; both periods counted";
}

}  // namespace

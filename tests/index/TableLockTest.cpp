// The index's reader-writer lock: readers share it, a writer has it alone, and neither a steady
// stream of readers nor one of writers keeps the other side out.
#include "index/TableLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kLongest = std::chrono::seconds(20);  // a generous bound for a loaded machine

// Runs body in `count` threads until stop is set or kLongest has passed.
std::vector<std::thread> looping(int count, std::atomic<bool>& stop, const std::function<void()>& body) {
  std::vector<std::thread> threads;
  for (int i = 0; i < count; i++) {
    threads.emplace_back([&stop, body] {
      const auto end = Clock::now() + kLongest;
      while (!stop && Clock::now() < end) body();
    });
  }
  return threads;
}

TEST(TableLockTest, WritersHaveItAloneAndGetInWhileReadersKeepComing) {
  TableLock lock;
  std::atomic<int> readers{0};
  std::atomic<bool> overlap{false};
  std::atomic<bool> stop{false};
  auto threads = looping(3, stop, [&] {
    std::shared_lock<TableLock> hold(lock);
    readers++;
    std::this_thread::yield();
    readers--;
  });
  int writes = 0;
  const auto end = Clock::now() + kLongest;
  while (writes < 50 && Clock::now() < end) {
    std::unique_lock<TableLock> hold(lock);
    if (readers != 0) overlap = true;
    writes++;
  }
  stop = true;
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(writes, 50);
  EXPECT_FALSE(overlap);
}

TEST(TableLockTest, ReadersGetInWhileWritersKeepComing) {
  TableLock lock;
  std::atomic<bool> stop{false};
  auto threads = looping(3, stop, [&] {
    std::unique_lock<TableLock> hold(lock);
    std::this_thread::yield();
  });
  int reads = 0;
  const auto end = Clock::now() + kLongest;
  while (reads < 50 && Clock::now() < end) {
    std::shared_lock<TableLock> hold(lock);
    reads++;
  }
  stop = true;
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(reads, 50);
}

}  // namespace

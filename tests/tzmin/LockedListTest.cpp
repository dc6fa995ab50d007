// LockedList: the same operations under a re-entrant lock, shared by threads.
#include <gtest/gtest.h>

#include <vector>

#include "ListText.h"
#include "tzmin/LockedList.h"
#include "tzmin/threads/tz_thread.h"

namespace {

const uint32_t kGenerousMs = 30000;

TEST(LockedList, OperationsWorkWhileTheCallerHoldsTheLock) {
  ListText names;
  LockedList list;
  list.enter();
  names.fill(list, "b a");
  EXPECT_TRUE(list.addUnique(names.item("c")));
  list.sort([](void* a, void* b) { return *static_cast<std::string*>(a) <= *static_cast<std::string*>(b); });
  EXPECT_EQ(3, list.count());
  list.leave();
  EXPECT_EQ("a b c", ListText::text(list));
}

// Each worker appends its own items, removes every other one, and adds a few
// shared items uniquely, while the others do the same.
const int kWorkers = 4;
const int kItemsPerWorker = 500;
const int kShared = 16;

struct Stress {
  LockedList list;
  int items[kWorkers][kItemsPerWorker];
  int shared[kShared];
};

struct Worker {
  Stress* stress;
  int index;
};

void work(void* arg) {
  Worker* worker = static_cast<Worker*>(arg);
  Stress* stress = worker->stress;
  int* mine = stress->items[worker->index];
  for (int i = 0; i < kItemsPerWorker; i++) {
    if (i % 2)
      stress->list.append(&mine[i]);
    else
      stress->list.prepend(&mine[i]);
    stress->list.addUnique(&stress->shared[i % kShared]);
    if (i % 2 == 1) stress->list.remove(&mine[i - 1]);
    stress->list.count();
    stress->list.contains(&mine[i]);
  }
}

TEST(LockedList, ThreadsChangingOneListKeepItConsistent) {
  Stress stress;
  Worker workers[kWorkers];
  std::vector<tz_thread_handle> threads;
  for (int w = 0; w < kWorkers; w++) {
    workers[w] = Worker{&stress, w};
    threads.push_back(tz_add_thread(work, 51200, &workers[w]));
    ASSERT_NE(0u, threads.back());
  }
  for (tz_thread_handle thread : threads) ASSERT_TRUE(tz_wait_thread(thread, kGenerousMs));

  EXPECT_EQ(kWorkers * kItemsPerWorker / 2 + kShared, stress.list.count());
  for (int w = 0; w < kWorkers; w++) {
    for (int i = 0; i < kItemsPerWorker; i++) {
      EXPECT_EQ(i % 2 == 1, stress.list.contains(&stress.items[w][i])) << w << " " << i;
    }
  }
  for (int s = 0; s < kShared; s++) EXPECT_TRUE(stress.list.contains(&stress.shared[s]));
  // The tail survived: an append lands at the end.
  int last = 0;
  stress.list.append(&last);
  EXPECT_EQ(&last, stress.list.last());
}

}  // namespace

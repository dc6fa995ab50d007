// How the index's long lists of slots grow (keyword lists, a client's slots): from 64 places
// on, in steps of a quarter to an eighth of their length instead of doubling, the room always
// one of 4, 5, 6 or 7 times a power of two places. Of 4-byte places each such room is one of
// the allocator's own sizes (jemalloc's: four per doubling), so that nothing is rounded up, and
// a long list leaves about a tenth of its room empty rather than the third or more that
// doubling leaves. Growing copies the list more often: about five times its length in all,
// against once or twice. No lock: used under the caller's.
#pragma once

#include <cstddef>
#include <vector>

// Below this many places a list doubles, rather than growing a place or two at a time.
constexpr size_t kListStepsFrom = 64;

// The room a full list of length places grows to: the next power of two above length below
// kListStepsFrom places, from there on the next of 4, 5, 6 or 7 times a power of two (64, 80,
// 96, 112, 128, 160, ...).
inline size_t listRoomAfter(size_t length) {
  if (length < 4) return 4;
  const int top = 63 - __builtin_clzll(length);  // length is 4 to 7 steps of 2^(top - 2)
  if (length < kListStepsFrom) return size_t(2) << top;
  const size_t step = size_t(1) << (top - 2);
  return (length / step + 1) * step;
}

// Appends item to list, growing its room as listRoomAfter says.
template <class T>
void appendToList(std::vector<T>* list, const T& item) {
  if (list->size() == list->capacity()) list->reserve(listRoomAfter(list->size()));
  list->push_back(item);
}

// After places were taken out of list: moves it to a smaller block when its room is more than
// the next step of growth above its length (a list that lost many places), so that lists that
// shrink give memory back.
template <class T>
void trimList(std::vector<T>* list) {
  if (list->capacity() <= listRoomAfter(list->size())) return;
  std::vector<T> smaller;
  smaller.reserve(list->empty() ? 0 : listRoomAfter(list->size() - 1));
  smaller.assign(list->begin(), list->end());
  list->swap(smaller);
}

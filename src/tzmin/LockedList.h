// A LinkedList whose every operation runs under its own re-entrant critical
// section, for lists shared between threads. appendAll and removeAll hold the
// lock over the whole walk (the other list is walked without its lock). The
// cursor walk (next) takes no lock: a walk of a list that other threads change
// at the same time must be wrapped in enter/leave by the caller.
#pragma once

#include "tzmin/LinkedList.h"
#include "tzmin/threads/tz_critical_section.h"

class LockedList : public LinkedList {
 public:
  LockedList() = default;
  ~LockedList() override = default;

  void append(void* item) override;
  void prepend(void* item) override;
  bool addUnique(void* item) override;
  int setAt(int index, void* item) override;
  void insertAt(int index, void* item) override;
  bool remove(void* item) override;
  void clear() override;
  int count() const override;
  void* get(int index) const override;
  tz_link* removeAfter(tz_link* cursor) override;
  bool contains(void* item) const override;
  void appendAll(const LinkedList* other) override;
  void removeAll(const LinkedList* other) override;
  void sort(tz_before_fn before) override;

  // Hold the list's lock across several operations or a walk.
  void enter() const ACQUIRE(lock) { lock.enter(); }
  void leave() const RELEASE(lock) { lock.leave(); }
  // Replaces the item at index (from 0) with item and returns the one it
  // replaced; when index is negative or past the end, appends item and
  // returns null. One step under the lock.
  void* replaceOrAppend(int index, void* item);

  mutable tz_critical_section lock;  // guards the chain of links
};

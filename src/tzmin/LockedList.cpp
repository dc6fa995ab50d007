// LinkedList operations, each under the list's critical section.
#include "tzmin/LockedList.h"

// The guard holds the list's critical section until the call returns, so the base operation runs
// entirely inside it. The section is re-entrant, so a thread that already called enter can still
// call this.
void LockedList::append(void* item) {
  tz_lock_guard guard(lock);
  LinkedList::append(item);
}

void LockedList::prepend(void* item) {
  tz_lock_guard guard(lock);
  LinkedList::prepend(item);
}

bool LockedList::addUnique(void* item) {
  tz_lock_guard guard(lock);
  return LinkedList::addUnique(item);
}

int LockedList::setAt(int index, void* item) {
  tz_lock_guard guard(lock);
  return LinkedList::setAt(index, item);
}

void LockedList::insertAt(int index, void* item) {
  tz_lock_guard guard(lock);
  LinkedList::insertAt(index, item);
}

bool LockedList::remove(void* item) {
  tz_lock_guard guard(lock);
  return LinkedList::remove(item);
}

void LockedList::clear() {
  tz_lock_guard guard(lock);
  LinkedList::clear();
}

// The lock is mutable, so const reads such as count, get and contains also take it.
int LockedList::count() const {
  tz_lock_guard guard(lock);
  return LinkedList::count();
}

void* LockedList::get(int index) const {
  tz_lock_guard guard(lock);
  return LinkedList::get(index);
}

// The returned cursor stays valid only while no other thread unlinks around it. A walk that
// removes items should hold enter/leave across the whole loop.
tz_link* LockedList::removeAfter(tz_link* cursor) {
  tz_lock_guard guard(lock);
  return LinkedList::removeAfter(cursor);
}

bool LockedList::contains(void* item) const {
  tz_lock_guard guard(lock);
  return LinkedList::contains(item);
}

// Each append made by the base walk goes back through the virtual override and takes the lock
// again. The outer guard keeps other threads out for the whole walk.
void LockedList::appendAll(const LinkedList* other) {
  tz_lock_guard guard(lock);
  LinkedList::appendAll(other);
}

void LockedList::removeAll(const LinkedList* other) {
  tz_lock_guard guard(lock);
  LinkedList::removeAll(other);
}

// The base sort relinks the chain in place. Holding the lock keeps other threads from seeing a
// half-sorted chain.
void LockedList::sort(tz_before_fn before) {
  tz_lock_guard guard(lock);
  LinkedList::sort(before);
}

// get, setAt and append dispatch to the overrides and lock again under this guard. Because of
// that, the check of the slot and the write that follows it form one step. A null from get means
// no item stands at index, since chain links never hold null.
void* LockedList::replaceOrAppend(int index, void* item) {
  tz_lock_guard guard(lock);
  void* old = index >= 0 ? get(index) : nullptr;
  if (old != nullptr) {
    setAt(index, item);
  } else {
    append(item);
  }
  return old;
}

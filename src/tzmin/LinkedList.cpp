// Singly linked list of item pointers (see LinkedList.h).
#include "tzmin/LinkedList.h"

#include "tzmin/memory/tz_malloc.h"

namespace {

tz_link* newLink(void* item, tz_link* next) {
  tz_link* link = static_cast<tz_link*>(tz_malloc(sizeof(tz_link)));
  link->item = item;
  link->next = next;
  return link;
}

}  // namespace

LinkedList::LinkedList() : sentinel{nullptr, &sentinel}, tail(&sentinel) {}

LinkedList::~LinkedList() { LinkedList::clear(); }

void LinkedList::linkAfter(tz_link* at, void* newItem) {
  tz_link* link = newLink(newItem, at->next);
  at->next = link;
  if (at == tail) tail = link;
}

// Unlinks and frees the link after at, which must not be the sentinel.
static inline void unlinkAfter(tz_link* at, tz_link*& tail) {
  tz_link* gone = at->next;
  at->next = gone->next;
  if (gone == tail) tail = at;
  tz_free(gone);
}

void LinkedList::append(void* item) {
  if (item) linkAfter(tail, item);
}

void LinkedList::prepend(void* item) {
  if (item) linkAfter(&sentinel, item);
}

bool LinkedList::addUnique(void* item) {
  if (!item || contains(item)) return false;
  append(item);
  return true;
}

int LinkedList::setAt(int index, void* item) {
  if (!item) return -1;
  int position = 0;
  for (tz_link* link = sentinel.next; link != &sentinel; link = link->next, position++) {
    if (position == index) {
      link->item = item;
      return index;
    }
  }
  append(item);
  return position;  // the count before the append
}

void LinkedList::insertAt(int index, void* item) {
  if (!item) return;
  if (index == 0) {
    linkAfter(&sentinel, item);
    return;
  }
  // Behind the item at index - 1, so that the new item ends at index.
  int position = 0;
  for (tz_link* link = sentinel.next; link != &sentinel; link = link->next, position++) {
    if (position == index - 1) {
      linkAfter(link, item);
      return;
    }
  }
  append(item);
}

bool LinkedList::remove(void* item) {
  for (tz_link* at = &sentinel; at->next != &sentinel; at = at->next) {
    if (at->next->item == item) {
      unlinkAfter(at, tail);
      return true;
    }
  }
  return false;
}

void LinkedList::clear() {
  tz_link* link = sentinel.next;
  while (link != &sentinel) {
    tz_link* following = link->next;
    tz_free(link);
    link = following;
  }
  sentinel.next = &sentinel;
  tail = &sentinel;
}

int LinkedList::count() const {
  int items = 0;
  for (const tz_link* link = sentinel.next; link != &sentinel; link = link->next) items++;
  return items;
}

void* LinkedList::get(int index) const {
  if (index < 0) return nullptr;
  const tz_link* link = sentinel.next;
  for (; link != &sentinel && index > 0; index--) link = link->next;
  return link->item;  // the sentinel's null past the end
}

tz_link* LinkedList::removeAfter(tz_link* cursor) {
  tz_link* at = cursor ? cursor : &sentinel;
  if (at->next == &sentinel) return nullptr;
  unlinkAfter(at, tail);
  return at;
}

bool LinkedList::contains(void* item) const {
  for (const tz_link* link = sentinel.next; link != &sentinel; link = link->next) {
    if (link->item == item) return true;
  }
  return false;
}

void LinkedList::appendAll(const LinkedList* other) {
  tz_link* cursor = nullptr;
  if (other == this) {  // takes each present item once, not the ones it appends
    for (int items = count(); items > 0; items--) append(next(cursor));
    return;
  }
  while (void* item = other->next(cursor)) append(item);
}

void LinkedList::removeAll(const LinkedList* other) {
  if (other == this) {  // a walk over the links being freed would not survive
    while (void* item = first()) remove(item);
    return;
  }
  tz_link* cursor = nullptr;
  while (void* item = other->next(cursor)) remove(item);
}

void LinkedList::sort(tz_before_fn before) {
  if (sentinel.next == &sentinel) return;
  tz_link* head = sentinel.next;
  tz_link* sortedLast = head;  // the sorted part runs from head to sortedLast
  for (;;) {
    tz_link* x = sortedLast->next;
    if (x == &sentinel) break;
    if (before(x->item, head->item)) {
      sortedLast->next = x->next;
      x->next = head;
      head = x;
      continue;
    }
    tz_link* previous = head;
    tz_link* e = head->next;
    // Stops at x at the latest: x stays where it is when nothing sorted
    // before it must follow it.
    while (e != x && !before(x->item, e->item)) {
      previous = e;
      e = e->next;
    }
    if (e == x) {
      sortedLast = x;
    } else {
      sortedLast->next = x->next;
      previous->next = x;
      x->next = e;
    }
  }
  sentinel.next = head;
  tail = sortedLast;
}

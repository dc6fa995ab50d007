// Singly linked list of item pointers with an embedded sentinel and a tail
// pointer. The chain is circular: the last link's next is the sentinel, whose
// item is always null, so a walk ends when next returns null. The list never
// owns its items; destroying it frees only its links. No locking: the owner
// serialises access (LockedList adds a lock).
//
// Walk:  tz_link* c = nullptr; while (T* x = (T*)list.next(c)) { ... }
#pragma once

#include <stdint.h>

struct tz_link {
  void* item;     // never null in a chain link; null only in the sentinel
  tz_link* next;  // the sentinel after the last link
};

// True when a should stand before b, and also when a equals b.
typedef bool (*tz_before_fn)(void* a, void* b);

class LinkedList {
 public:
  LinkedList();
  virtual ~LinkedList();  // frees the links, never the items
  LinkedList(const LinkedList&) = delete;
  LinkedList& operator=(const LinkedList&) = delete;

  // Subclasses may override every operation (LockedList wraps each in its lock).
  // A null item is ignored.
  virtual void append(void* item);
  // A null item is ignored.
  virtual void prepend(void* item);
  // Appends item unless the list already contains it; true when appended.
  virtual bool addUnique(void* item);
  // Replaces the item at index (0-based) and returns index; when the list is
  // shorter (or index is negative) appends instead and returns the new item's
  // position. A null item is ignored and gives -1.
  virtual int setAt(int index, void* item);
  // Inserts item so that it ends at index; appends when the list is shorter
  // (or index is negative). A null item is ignored.
  virtual void insertAt(int index, void* item);
  // Unlinks the first link holding this item pointer; false if none.
  virtual bool remove(void* item);
  // Frees all links.
  virtual void clear();
  // Number of items (a walk).
  virtual int count() const;
  // The item at index, or null when index is negative or not below count().
  virtual void* get(int index) const;
  // Removes the link after cursor (after the sentinel when cursor is null) and
  // returns the cursor to continue the walk from (the sentinel when cursor was
  // null); null, with nothing removed, when nothing follows the cursor.
  virtual tz_link* removeAfter(tz_link* cursor);
  // Pointer equality.
  virtual bool contains(void* item) const;
  // Calls append for every item of other, in order.
  virtual void appendAll(const LinkedList* other);
  // Calls remove for every item of other.
  virtual void removeAll(const LinkedList* other);
  // Stable-in-reverse insertion sort: with a before that is true for equal
  // items, equal items end in the reverse of their earlier order.
  virtual void sort(tz_before_fn before);

  // Cursor walk: takes the link after cursor (after the sentinel when cursor
  // is null), stores it in cursor and returns its item; null at the end.
  void* next(tz_link*& cursor) const {
    cursor = cursor ? cursor->next : sentinel.next;
    return cursor->item;
  }
  // The first item, or null when empty.
  void* first() const { return sentinel.next->item; }
  // The last item, or null when empty.
  void* last() const { return tail->item; }

 protected:
  // Links newItem after link at, moving the tail when at was the last link.
  void linkAfter(tz_link* at, void* newItem);

  tz_link sentinel;  // item always null; next is the first link (or itself)
  tz_link* tail;     // the last link, or &sentinel when empty
};

// The same cursor walk as LinkedList::next, for callers that hold a pointer.
inline void* next(const LinkedList* list, tz_link** cursor) { return list->next(*cursor); }

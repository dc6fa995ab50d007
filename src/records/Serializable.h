// The interface of everything that travels or is stored: tags, records and record lists, with a
// network form and a disk form. Also the functions that write a list of such objects.
// Serializable objects carry no lock of their own.
#pragma once

#include <cstdint>

class tz_file;
class LinkedList;
class LockedList;

class Serializable {
 public:
  virtual ~Serializable() = default;

  // The writes and reads return false on failure.
  virtual bool toNetwork(tz_file* stream) = 0;
  virtual bool fromNetwork(tz_file* stream) = 0;
  virtual bool toDisk(tz_file* stream) = 0;
  virtual bool fromDisk(tz_file* stream) = 0;
  // Size of the network form in bytes.
  virtual uint32_t byteSize() = 0;
};

// Which form saveList writes of each element.
enum class ListForm { kDisk, kNetwork };

// Writes the element count (32-bit), then each element (items are Serializable*) in the given
// form. A failing element prints "ERROR: Serializable::saveList()\n"; a plain list then stops
// and returns false at once. Raises tz_err when the count cannot be written.
bool saveList(tz_file* stream, LinkedList* list, ListForm form);
// The same over a locked list, holding its lock for the whole call; a failing element is
// reported and the walk goes on with the next one; the result is then false.
bool saveList(tz_file* stream, LockedList* list, ListForm form);

// 4 plus the byteSize of every element; the locked form holds the list's lock.
uint32_t listSize(LinkedList* list);
uint32_t listSize(LockedList* list);

// Writing and sizing lists of serialisable elements.
#include "records/Serializable.h"

#include "records/WireFields.h"
#include "tzmin/LockedList.h"
#include "tzmin/threads/tz_critical_section.h"
#include "tzmin/tz_log_sink.h"

namespace {

// Shared by both saveList forms, so a failing element is reported the same way whichever list
// holds it.
bool writeElement(Serializable* element, tz_file* stream, ListForm form) {
  bool ok = form == ListForm::kDisk ? element->toDisk(stream) : element->toNetwork(stream);
  if (!ok) tz_default_log().print("ERROR: Serializable::saveList()\n");
  return ok;
}

}  // namespace

bool saveList(tz_file* stream, LinkedList* list, ListForm form) {
  write32(stream, uint32_t(list->count()));
  tz_link* cursor = nullptr;
  while (void* item = list->next(cursor)) {
    // On this early return the stream holds the full count but only the elements before the
    // failing one.
    if (!writeElement(static_cast<Serializable*>(item), stream, form)) return false;
  }
  return true;
}

bool saveList(tz_file* stream, LockedList* list, ListForm form) {
  // The lock covers the count and the walk, so the count written matches the elements that follow.
  tz_lock_guard lock(list->lock);
  write32(stream, uint32_t(list->count()));
  bool allWritten = true;
  tz_link* cursor = nullptr;
  while (void* item = list->next(cursor)) {
    if (!writeElement(static_cast<Serializable*>(item), stream, form)) allWritten = false;
  }
  return allWritten;
}

uint32_t listSize(LinkedList* list) {
  // 4 is the 32-bit count; for example, two elements of 10 and 12 bytes give 26.
  uint32_t size = 4;
  tz_link* cursor = nullptr;
  while (void* item = list->next(cursor)) size += static_cast<Serializable*>(item)->byteSize();
  return size;
}

uint32_t listSize(LockedList* list) {
  tz_lock_guard lock(list->lock);
  return listSize(static_cast<LinkedList*>(list));
}

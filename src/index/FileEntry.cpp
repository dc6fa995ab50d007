// File entries of the scanning and keyword indexes.
#include "index/FileEntry.h"

#include "index/Source.h"
#include "records/ClientMeta.h"
#include "records/MetaTagString.h"
#include "records/SpecialTagTable.h"

FileEntry::~FileEntry() {
  freeSources(this);
  delete record;
}

void FileEntry::append(void* item) {
  ClientMeta* offered = static_cast<ClientMeta*>(item);
  Source* source = new Source{offered->clientId, static_cast<uint16_t>(offered->port)};
  if (record == nullptr) {
    record = offered;
  } else {
    delete offered;
  }
  sourceCount++;
  if (isHighId(source->clientId)) highSourceCount++;
  LinkedList::append(source);
  setAvailability();
}

bool FileEntry::hasSource(uint32_t clientId, uint32_t port) const { return ::hasSource(this, clientId, port); }

void FileEntry::setGrams() {
  grams = GramMask();
  tz_link* cursor = nullptr;
  while (const MetaTag* tag = static_cast<const MetaTag*>(record->tags.next(cursor))) {
    if (tag->type != kTagString) continue;
    if (tag->tagId == kTagIdAvailability) {
      // The one tag that changes after filing: a string-typed one could change its text.
      grams.fill();
      return;
    }
    grams.addText(static_cast<const MetaTagString*>(tag)->value.text());
  }
}

HashEntry128* FileEntry::create() { return new FileEntry(); }

bool FileEntry::removeSource(uint32_t clientId, int* removed) {
  const int count = removeSources(this, clientId);
  sourceCount -= count;
  if (isHighId(clientId)) highSourceCount -= count;
  *removed = count;
  if (sourceCount == 0) return false;
  if (count != 0) setAvailability();
  return true;
}

void FileEntry::setAvailability() {
  uint32_t availability = static_cast<uint32_t>(sourceCount);
  record->setById(kTagIdAvailability, &availability);
}

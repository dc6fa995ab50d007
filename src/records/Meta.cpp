// Records of tags.
#include "records/Meta.h"

#include <cstdio>
#include <cstring>

#include "records/MetaTagBlob.h"
#include "records/MetaTagBoolArray.h"
#include "records/SpecialTagTable.h"
#include "records/WireFields.h"
#include "tzmin/file/tz_file.h"

namespace {

// The smallest tag on the wire: type byte, empty name, a bool value.
const uint32_t kSmallestTag = 4;

// A null name never matches, and neither does a tag without a name; the comparison is
// case-sensitive.
bool hasName(const MetaTag* tag, const char* name) {
  return name != nullptr && tag->name.text() != nullptr && strcmp(tag->name.text(), name) == 0;
}

// Only integer and float tags hold exactly four bytes of value, which intValue and floatValue copy
// raw.
bool holdsFourBytes(const MetaTag* tag) { return tag->type == kTagInt || tag->type == kTagFloat; }

// The link of the first tag of that name, or null.
tz_link* findLink(const LinkedList& tags, const char* name) {
  // next advances cursor to the link of the item it returns, so at a match cursor is that tag's
  // own link, and put can swap its item in place.
  tz_link* cursor = nullptr;
  while (MetaTag* tag = static_cast<MetaTag*>(tags.next(cursor))) {
    if (hasName(tag, name)) return cursor;
  }
  return nullptr;
}

}  // namespace

Meta::~Meta() { clear(); }

// Both forms have the same layout; only the ListForm passed to saveList differs.
bool Meta::toNetwork(tz_file* stream) { return writeTags(stream, ListForm::kNetwork); }

bool Meta::toDisk(tz_file* stream) { return writeTags(stream, ListForm::kDisk); }

bool Meta::writeTags(tz_file* stream, ListForm form) {
  try {
    return saveList(stream, &tags, form);
  } catch (const tz_err&) {
    return false;
  }
}

bool Meta::readTags(tz_file* stream, tz_log_kind failKind, const char* failMessage) {
  uint32_t count = stream->read_32();
  // Each tag takes 4 bytes at least, so a count of 1000 needs 4000 remaining bytes. The 64-bit
  // product keeps a count near 2^32 from wrapping.
  if (exceedsRemaining(stream, uint64_t(count) * kSmallestTag)) return false;
  for (uint32_t i = 0; i < count; i++) {
    // readTag gives null for an unknown type or a bad body, and has already deleted the tag; the
    // tags appended before it stay.
    MetaTag* tag = readTag(stream);
    if (tag == nullptr) {
      tz_default_log().write(failKind, failMessage);
      return false;
    }
    tags.append(tag);
  }
  return true;
}

bool Meta::fromNetwork(tz_file* stream) {
  try {
    // This does not clear first, so the tags read are appended to those present; a tz_err from a
    // short count or type byte becomes false.
    return readTags(stream, tz_log_kind::kVerbose, "ERROR: Meta::fromNetwork()\n");
  } catch (const tz_err&) {
    return false;
  }
}

bool Meta::fromDisk(tz_file* stream) {
  // Clearing first makes a disk read replace the tags instead of merging into them.
  clear();
  try {
    return readTags(stream, tz_log_kind::kText, "ERROR: Meta::fromDisk()\n");
  } catch (const tz_err&) {
    return false;
  }
}

uint32_t Meta::byteSize() { return listSize(&tags); }

void Meta::copyFrom(const Meta* other) {
  // Without the self check, clear would delete the very tags about to be cloned.
  if (other == nullptr || other == this) return;
  clear();
  tz_link* cursor = nullptr;
  while (MetaTag* tag = static_cast<MetaTag*>(other->tags.next(cursor))) tags.append(tag->clone());
}

MetaTag* Meta::findTag(const char* name) const {
  tz_link* link = findLink(tags, name);
  return link != nullptr ? static_cast<MetaTag*>(link->item) : nullptr;
}

void Meta::addTag(MetaTag* tag) { tags.append(tag); }

bool Meta::addTagIfAbsent(const char* name, uint32_t type) {
  if (findTag(name) != nullptr) return false;
  MetaTag* tag = makeTag(type, name, nullptr);
  if (tag == nullptr) return false;
  tags.append(tag);
  return true;
}

void Meta::removeTag(const char* name) {
  // before trails cursor by one link so that removeAfter can unlink the match; a null before means
  // the match is the first link.
  tz_link* before = nullptr;
  tz_link* cursor = nullptr;
  while (MetaTag* tag = static_cast<MetaTag*>(tags.next(cursor))) {
    if (hasName(tag, name)) {
      tags.removeAfter(before);
      // The tag is unlinked before it is deleted, and only the first match goes.
      delete tag;
      return;
    }
    before = cursor;
  }
}

void Meta::removeTagById(int id) {
  const SpecialTag* special = specialTag(id);
  // specialTag gives null for an unknown id, and nothing is removed.
  if (special != nullptr) removeTag(special->name);
}

void Meta::clear() {
  tz_link* cursor = nullptr;
  while (MetaTag* tag = static_cast<MetaTag*>(tags.next(cursor))) delete tag;
  // tags.clear frees only the links, so each tag is deleted first.
  tags.clear();
}

bool Meta::setValue(const char* name, const void* value) {
  MetaTag* tag = findTag(name);
  if (tag == nullptr) return false;
  tag->setValue(value);
  return true;
}

void Meta::set(const char* name, const void* value, uint32_t type) { put(name, type, value, 0); }

void Meta::setById(int id, const void* value) {
  const SpecialTag* special = specialTag(id);
  if (special != nullptr) put(special->name, special->type, value, id);
}

void Meta::put(const char* name, uint32_t type, const void* value, int id) {
  tz_link* link = findLink(tags, name);
  MetaTag* old = link != nullptr ? static_cast<MetaTag*>(link->item) : nullptr;
  // With the same type, the tag takes the value in place and keeps its position and its tagId.
  if (old != nullptr && old->type == type) {
    old->setValue(value);
    return;
  }
  // A tag of another type (possibly sent from outside) cannot take this value: giving it the
  // value would read it as the wrong kind of object. A new tag takes its place.
  MetaTag* fresh = id != 0 ? makeTagById(id, value) : makeTag(type, name, value);
  // makeTag and makeTagById give null for an unknown type or id; the record is then left as it
  // was, old tag included.
  if (fresh == nullptr) return;
  if (old != nullptr) {
    // Putting the new tag into the existing link keeps its position in the list.
    link->item = fresh;
    delete old;
  } else {
    tags.append(fresh);
  }
}

void* Meta::value(const char* name) const {
  MetaTag* tag = findTag(name);
  // The raw pointer is returned; the caller must know the tag's type to read it.
  return tag != nullptr ? tag->valuePointer() : nullptr;
}

void* Meta::valueById(int id) const {
  const SpecialTag* special = specialTag(id);
  return special != nullptr ? value(special->name) : nullptr;
}

uint32_t Meta::intValue(const char* name) const {
  MetaTag* tag = findTag(name);
  uint32_t result = 0;
  // Only a value of four bytes is read as one; a shorter value or a text would be read past.
  if (tag != nullptr && holdsFourBytes(tag)) memcpy(&result, tag->valuePointer(), 4);
  return result;
}

uint32_t Meta::intValueById(int id) const {
  const SpecialTag* special = specialTag(id);
  return special != nullptr ? intValue(special->name) : 0;
}

float Meta::floatValue(const char* name) const {
  MetaTag* tag = findTag(name);
  float result = 0.0f;
  // The four bytes are copied, not converted, so an integer tag gives its bit pattern read as a
  // float.
  if (tag != nullptr && holdsFourBytes(tag)) memcpy(&result, tag->valuePointer(), 4);
  return result;
}

char* Meta::text(const char* name, char* buffer, int size) const {
  MetaTag* tag = findTag(name);
  if (tag == nullptr) {
    // buffer must hold at least one byte even when size is 0.
    buffer[0] = '\0';
    return buffer;
  }
  return tag->toText(buffer, size);
}

void Meta::dump() const {
  tz_link* cursor = nullptr;
  while (MetaTag* tag = static_cast<MetaTag*>(tags.next(cursor))) {
    char buffer[256];
    // The size of 255 leaves one byte of the 256 spare; for bool arrays and blobs the text is
    // overwritten just below.
    tag->toText(buffer, 255);
    // Bool arrays and blobs have no text form; the operator still sees how big they are.
    if (tag->type == kTagBoolArray) {
      snprintf(buffer, 255, "[%d bits]", static_cast<MetaTagBoolArray*>(tag)->value.bitCount);
    } else if (tag->type == kTagBlob) {
      snprintf(buffer, 255, "[%u bytes]", static_cast<MetaTagBlob*>(tag)->value.length);
    }
    // displayName gives a special tag's display name, and the tag's own name otherwise.
    tz_default_log().printLine("%s: %s", tag->displayName(), buffer);
  }
}

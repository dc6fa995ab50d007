// A record: an ordered list of tags that the record owns, with its network and disk forms (the
// same bytes: a 32-bit tag count, then the tags) and the operations that read and change tags by
// name or by special tag id. Records derived from it (client records, server records) add fields
// in front of the tags and override the serialising operations and copyFrom.
// A record has no lock: it is changed only by its owner or under the lock of the list or index
// that holds it.
#pragma once

#include <cstdint>

#include "records/MetaTag.h"
#include "records/Serializable.h"
#include "tzmin/LinkedList.h"

class Meta : public Serializable {
 public:
  Meta() = default;
  Meta(const Meta&) = delete;
  Meta& operator=(const Meta&) = delete;

  // The tags in their list form. False, never an exception, when a write fails.
  bool toNetwork(tz_file* stream) override;
  // Appends the tags read to those present. A tag that cannot be read stops the read: the tags
  // read so far stay, "ERROR: Meta::fromNetwork()\n" goes to printVerbose, and the result is
  // false. A tag count that the stream cannot hold (4 bytes per tag at least) fails at once.
  bool fromNetwork(tz_file* stream) override;
  bool toDisk(tz_file* stream) override;
  // As fromNetwork, but clears the record first and reports "ERROR: Meta::fromDisk()\n"
  // through print.
  bool fromDisk(tz_file* stream) override;
  uint32_t byteSize() override;
  // Deletes every tag.
  ~Meta() override;
  // Clears this record and appends a clone of each of other's tags, in order. Nothing for null or
  // for the record itself.
  virtual void copyFrom(const Meta* other);

  // The first tag whose name equals name (case-sensitive), or null. A tag without a name never
  // matches. A special tag's name is its one-byte id text (SpecialTag::name).
  MetaTag* findTag(const char* name) const;
  // Appends tag (no duplicate check); the record takes ownership.
  void addTag(MetaTag* tag);
  // False when a tag of that name exists; else appends a new tag of type and true.
  bool addTagIfAbsent(const char* name, uint32_t type);
  // Unlink and delete the first tag of that name (id); nothing when there is none.
  void removeTag(const char* name);
  void removeTagById(int id);
  // Deletes every tag.
  void clear();
  // setValue of the first tag of that name; false when there is none.
  // REQUIRES: value shows a value of that tag's type. Use set when the tag may have come from
  // outside with another type.
  bool setValue(const char* name, const void* value);
  // Gives the first tag of that name the value; a tag of another type is replaced in place by a
  // new tag of type; when there is none, a new tag is appended.
  void set(const char* name, const void* value, uint32_t type);
  // set with the special tag's name and type (new tags get tagId). Nothing for an id outside 1 to 23.
  void setById(int id, const void* value);
  // The tag's valuePointer, or null when absent.
  void* value(const char* name) const;
  void* valueById(int id) const;
  // The value of an integer (or the bits of a float) tag; 0 when absent or of another type.
  uint32_t intValue(const char* name) const;
  uint32_t intValueById(int id) const;
  // The value of a float (or the bits of an integer) tag; 0.0 when absent or of another type.
  float floatValue(const char* name) const;
  // The tag's toText into buffer, or the empty text when absent. Returns buffer.
  char* text(const char* name, char* buffer, int size) const;
  // One printLine per tag: "%s: %s" with the display name and the text form.
  void dump() const;

  LinkedList tags;  // MetaTag*, owned; in order of addition

 protected:
  // Reads a tag count and the tags, appending them; on a bad tag reports failMessage through
  // failKind and gives false. Raises tz_err on short input of a count or a type byte.
  bool readTags(tz_file* stream, tz_log_kind failKind, const char* failMessage);
  // saveList of the tags in either form; false instead of a raised error.
  bool writeTags(tz_file* stream, ListForm form);

 private:
  // set and setById: the value into the first tag of that name when its type matches, else a new
  // tag (made by id when id is not 0) in its place or at the end.
  void put(const char* name, uint32_t type, const void* value, int id);
};

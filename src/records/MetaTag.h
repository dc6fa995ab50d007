// A tag: one typed value with a name, the unit every record is made of. The name is free text or
// one of the 23 special tags (SpecialTagTable.h), which travel as a single byte. The wire layout,
// the same on disk and on the network, is: type byte, name (16-bit length + bytes; "n" for a tag
// without a name), then the value as the derived class writes it.
// Tags have no locking: they are used under the lock of whatever holds their record.
#pragma once

#include <cstdint>

#include "records/Serializable.h"
#include "tzmin/string/tz_string.h"
#include "tzmin/tz_err.h"
#include "tzmin/tz_log_sink.h"

// The type byte of each tag class. No other type byte exists.
enum MetaTagType : uint32_t {
  kTagHash = 1,       // MetaTagHash: 16 bytes (an MD4 digest)
  kTagString = 2,     // MetaTagString: text
  kTagInt = 3,        // MetaTagInt: unsigned 32-bit
  kTagFloat = 4,      // MetaTagFloat: single-precision float
  kTagBool = 5,       // MetaTagBool: one byte
  kTagBoolArray = 6,  // MetaTagBoolArray: BoolArray
  kTagBlob = 7,       // MetaTagBlob: Blob
};

class MetaTag : public Serializable {
 public:
  explicit MetaTag(uint32_t type) : type(type) {}
  MetaTag(const MetaTag&) = delete;
  MetaTag& operator=(const MetaTag&) = delete;

  // A tag's disk form is its network form: toDisk and fromDisk
  // are toBytes and fromBytes.
  // toBytes, catching errors (false).
  bool toNetwork(tz_file* stream) override;
  // fromBytes, catching errors (false).
  bool fromNetwork(tz_file* stream) override;
  bool toDisk(tz_file* stream) override { return toBytes(stream); }
  bool fromDisk(tz_file* stream) override;
  // Writes the whole tag: type byte, name, value. A write error is reported through the logger's
  // printVerbose ("**TZ error in MetaTag::toBytes()\n") and gives false. MetaTag's own body
  // writes the type byte and the name; each class adds its value.
  virtual bool toBytes(tz_file* stream);
  // Reads the name and the value (readTag has read the type byte) and applies the name rules:
  // readName, then fromValue. Short input and a string length of 0xFFFF raise tz_err, which
  // readTag catches; a length the stream cannot deliver raises before anything is allocated for it.
  virtual bool fromBytes(tz_file* stream);
  // Reads the name (16-bit length and bytes) and applies the name rules: "n" gives no name, a
  // name of length 0 or 1 sets tagId to its byte (signed).
  void readName(tz_file* stream);
  // Reads the value alone, as each class carries it after the name. Raises as fromBytes.
  virtual bool fromValue(tz_file* stream) = 0;
  // Exactly the number of bytes toBytes writes.
  uint32_t byteSize() override = 0;
  ~MetaTag() override = default;
  // A new tag (owned by the caller) of the same class, name, tagId and value.
  virtual MetaTag* clone() const = 0;
  // The value: the text for a string tag (null when it has none), else the value field.
  virtual void* valuePointer() = 0;
  // Replaces the value by a copy of what value shows, which must be of this tag's type (a text,
  // 4 bytes for integers and floats, a bool, 16 bytes, a BoolArray or a Blob).
  virtual void setValue(const void* value) = 0;
  // The value as text into buffer, which it returns (see each class). REQUIRES: size >= 1.
  virtual char* toText(char* buffer, int size) const = 0;

  // What the operator sees: the special tag's display name for tagId 1 to 23, else the name
  // ("" for a tag without a name).
  const char* displayName() const;

  int32_t tagId = 0;  // the special tag id (1 to 23); 0 or a one-byte name's byte otherwise
  tz_string name;     // null for a tag without a name; a special tag's name is its id byte
  uint32_t type;      // MetaTagType

 protected:
  // Bytes of the type byte and the name as written.
  uint32_t headSize() const;
  // A new T with self's name, tagId and a copy of its value (the body of every clone).
  template <typename T>
  static MetaTag* cloneOf(const T* self) {
    T* copy = new T();
    copy->name = self->name;
    copy->tagId = self->tagId;
    copy->setValue(const_cast<T*>(self)->valuePointer());
    return copy;
  }
  // Writes the type byte, the name, then whatever writeValue(stream) writes; a tz_err raised on
  // the way is reported with failMessage (printVerbose) and gives false.
  template <typename WriteValue>
  bool writeTag(tz_file* stream, const char* failMessage, WriteValue writeValue) {
    try {
      writeHead(stream);
      writeValue(stream);
      return true;
    } catch (const tz_err&) {
      tz_default_log().printVerbose("%s", failMessage);
      return false;
    }
  }

  static const char kToBytesError[];

 private:
  void writeHead(tz_file* stream);
};

// A new tag of the class for type (owned by the caller), with a copy of name (null: no name) and
// of the value (null: the zero value). Another type prints
// "ERROR: unknown type MetaTag::makeTag() %d\n" and gives null.
MetaTag* makeTag(uint32_t type, const char* name, const void* value);

// makeTag with the special tag's type and one-byte name, with tagId set. Null for an id outside
// 1 to 23.
MetaTag* makeTagById(int id, const void* value);

// Reads one whole tag, or gives null: after an unknown type byte or a failed fromBytes it prints
// "error in tag from bytes\n"; after short input inside the tag it stays silent. A short read of
// the type byte itself raises tz_err to the caller.
MetaTag* readTag(tz_file* stream);
// readTag once the type byte has been read.
MetaTag* readTagOfType(tz_file* stream, uint8_t type);

// A published file's record as the index keeps it: one block holding the first offer's client ID
// and port, then the tags exactly as a result carries them (a 32-bit count, then each tag: type
// byte, name, value), so that a result page is written by copying the block behind the digest.
// RecordView walks the stored tags without decoding them into objects, for the searches.
// No lock: blocks are made before filing and read under the file index's table lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class ClientMeta;

// One tag of a stored record, pointing into the block.
struct StoredTag {
  uint8_t type = 0;               // MetaTagType
  const char* name = nullptr;     // null for a tag without a name (written "n")
  uint32_t nameLength = 0;
  const uint8_t* value = nullptr; // the value's bytes; a string tag's text without its length
  uint32_t valueLength = 0;

  // Whether the tag's name is exactly the NUL-terminated text wanted (a tag without a name never
  // is), as the records' own lookups compare names.
  bool named(const char* wanted, size_t wantedLength) const;
};

// The bytes of an "Availability" integer tag as a result carries it: type, a one-byte name, value.
constexpr uint32_t kAvailabilityTagBytes = 8;
// Writes an "Availability" integer tag of value sources (kAvailabilityTagBytes) at out.
void writeAvailabilityTag(uint8_t* out, uint32_t sources);

// The tags of a stored record (the block after the client ID and port). A malformed block (which
// the index never stores) ends the walk where it stops making sense.
class RecordView {
 public:
  RecordView(const uint8_t* tags, uint32_t length) : tags_(tags), length_(length) {}
  // The tags of a block that leaves out its last tag, an "Availability" of value sources (see
  // storeRecord): the walk shows that tag after the stored ones, its bytes held by the view.
  RecordView(const uint8_t* tags, uint32_t length, uint32_t sources)
      : tags_(tags), length_(length), sources_(sources), availabilityLeftOut_(true) {}

  // Walks the tags in order: start with *at = 0; false after the last one.
  bool next(uint32_t* at, StoredTag* tag) const;
  // The first tag whose name is wanted, or false (as Meta::findTag).
  bool find(const char* wanted, StoredTag* tag) const;
  // The text of the first tag named wanted when it is a string tag (as Meta::textById); false
  // when there is none or it is of another type.
  bool text(const char* wanted, std::string* out) const;

  // The high 32 bits of the file's size: the first integer tag 0x3A (a file of 4 GiB or more
  // carries it next to `Size`, which holds the low 32 bits), else 0.
  uint32_t sizeHigh() const;

  // The stored bytes (without a left-out "Availability").
  const uint8_t* bytes() const { return tags_; }
  uint32_t length() const { return length_; }

 private:
  // next() past the stored tags: the left-out "Availability", once.
  bool nextLeftOut(uint32_t position, uint32_t* at, StoredTag* tag) const;

  const uint8_t* tags_;  // borrowed: the tag count, then the tags
  uint32_t length_;
  uint32_t sources_ = 0;
  bool availabilityLeftOut_ = false;
  // The left-out tag's bytes while a walk shows it (a tag points into them).
  mutable uint8_t availability_[kAvailabilityTagBytes] = {};
};

// The bytes in front of the tags in a stored block: the first offer's client ID and port.
constexpr uint32_t kStoredHeader = 6;

// Stored blocks are allocated with their length in front of them (1 to 4 bytes of 7 bits each,
// the lowest next to the block, the others marked by their top bit), so that an entry needs no
// room of its own for it. A block of length bytes, to be freed with deleteStoredBlock.
uint8_t* newStoredBlock(uint32_t length);
// The length that newStoredBlock was given for block.
inline uint32_t storedLength(const uint8_t* block) {
  uint32_t length = block[-1] & 0x7Fu;
  for (int i = 1; i < 4 && (block[-i] & 0x80) != 0; i++) length |= uint32_t(block[-i - 1] & 0x7F) << (7 * i);
  return length;
}
// Frees a block of newStoredBlock's; nothing for null.
void deleteStoredBlock(uint8_t* block);
// Where the allocation of a block of newStoredBlock's starts (its length in front of it).
const uint8_t* storedAllocation(const uint8_t* block);
// For a std::unique_ptr<uint8_t, StoredBlockDelete>.
struct StoredBlockDelete {
  void operator()(uint8_t* block) const { deleteStoredBlock(block); }
};

// Makes the stored block of an offered record: gives it an "Availability" integer tag of value
// sources first as the index always has (the entry keeps its value equal to the sources), then
// writes client ID, port and tags. Returns a block of *length bytes from newStoredBlock (the
// caller owns it).
// A record offered without "Availability" gets it as its last tag, and so do most: then the block
// leaves those kAvailabilityTagBytes out (*availabilityLeftOut), 8 bytes less for each such file,
// and the entry shows the tag from its source count (RecordView, FileEntry::resultTail). The tag
// count in the block counts it either way.
uint8_t* storeRecord(ClientMeta* record, uint32_t sources, uint32_t* length, bool* availabilityLeftOut);

// Fills record (cleared first) from a stored block: client ID, port and tags (digest untouched),
// then the tail that the block leaves out, if any (tailLength bytes, see storeRecord).
bool loadRecord(const uint8_t* block, uint32_t length, ClientMeta* record, const uint8_t* tail = nullptr,
                uint32_t tailLength = 0);

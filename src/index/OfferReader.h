// Reads an offer of files (a record count, then each record: digest, client ID, port, tags)
// straight from its network bytes (also the compact tags of clients granted them, ClientTag.h) into the form the index stores, without making a tag object:
// each tag is copied as the records layer would write it back after reading it (texts and names
// end at their first NUL byte, a bool is 0 or 1), so the stored bytes are exactly those of the
// record read and written again. Anything the records layer would refuse or report (an unknown
// tag type, short input, a string length of 0xFFFF) makes the whole read fail, and the caller
// then reads the offer the ordinary way, which refuses it with its own messages.
// No state shared between threads; one reader per offer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class OfferReader {
 public:
  // One record read.
  struct Record {
    uint8_t digest[16];
    uint32_t tagsAt;      // where its tags (count, then tags) start in tags()
    uint32_t tagsLength;  // their bytes, the count included
    uint32_t tagCount;
    uint32_t firstLongTag;  // the place of its first tag longer than read's limit; UINT32_MAX: none
    // The first tag named "Availability"'s one-byte name: its place in tags() and bytes; 0 when
    // there is none.
    uint32_t availabilityAt;
    uint32_t availabilityLength;
    bool availabilityIsInt;
  };

  // Reads the offer; false (and nothing kept) when the records layer would not read it whole.
  // maxTagLength: the tag length beyond which firstLongTag notes a tag. compact: the client was
  // granted compact tags (ClientTag.h), which are read into the plain forms. Bytes that end after
  // a whole record (so at least one) before the count is reached are an offer of the records read
  // (shortfall()).
  bool read(const uint8_t* bytes, size_t length, uint32_t maxTagLength, bool compact = false);

  const std::vector<Record>& records() const { return records_; }
  // How many records the count announced beyond those the bytes held (0 for a whole offer).
  uint32_t shortfall() const { return shortfall_; }
  const uint8_t* tags(const Record& record) const { return tags_.data() + record.tagsAt; }

 private:
  // read's work, which may leave part of an offer behind when it fails.
  bool readRecords(const uint8_t* bytes, size_t length, uint32_t maxTagLength, bool compact);
  // Copies one tag from p (before end) to tags_ in the plain form and returns how many plain tags
  // it gave (0: left out, 2: a u64 size split in two), or -1 when it cannot be read. place: the
  // number of tags the record kept before it.
  int copyTag(const uint8_t*& p, const uint8_t* end, Record* record, uint32_t place, uint32_t maxTagLength,
              bool compact);
  // Appends a string value (16-bit length and the text up to its first NUL) to tags_.
  void copyText(const uint8_t* text, uint32_t length);

  std::vector<uint8_t> tags_;  // every record's tags, one after the other
  std::vector<Record> records_;
  uint32_t shortfall_ = 0;
};

// Makes the stored block (StoredRecord.h) of a record read: client ID, port, then its tags with
// an "Availability" integer tag of value 1 put where the records layer's setter puts it, the block
// storeRecord makes. Returns a block of *length bytes from newStoredBlock (the caller owns it); like
// storeRecord's, it leaves out an "Availability" that closes the record (*availabilityLeftOut).
uint8_t* storeOffered(const OfferReader& offer, const OfferReader::Record& record, uint32_t clientId, uint16_t port,
                      uint32_t* length, bool* availabilityLeftOut);

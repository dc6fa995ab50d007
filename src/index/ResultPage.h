// A page of file search results in their network form: each record as a result carries it
// (digest, client ID, port, tags), copied from the index's stored blocks while the index is held,
// so that the page is written and sent after the hold ends.
// No lock: filled and read by one thread.
#pragma once

#include <cstdint>
#include <vector>

class ResultPage {
 public:
  // Appends one record: the 16-byte digest, then the stored block (client ID, port, tags), whose
  // "Availability" the index keeps equal to the file's sources, then the tail that the block
  // leaves out (its closing "Availability", FileEntry::resultTail), if any.
  void add(const uint8_t* digest, const uint8_t* block, uint32_t length, const uint8_t* tail = nullptr,
           uint32_t tailLength = 0);
  // Empties the page (keeping its room).
  void clear();

  uint32_t count() const { return static_cast<uint32_t>(starts_.size()); }
  // The records one after the other, as a result list carries them after its count.
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  // Record i's bytes. REQUIRES: i < count().
  const uint8_t* record(uint32_t i) const { return bytes_.data() + starts_[i]; }
  uint32_t recordLength(uint32_t i) const {
    const uint32_t end = i + 1 < count() ? starts_[i + 1] : static_cast<uint32_t>(bytes_.size());
    return end - starts_[i];
  }

 private:
  std::vector<uint8_t> bytes_;
  std::vector<uint32_t> starts_;  // where each record starts in bytes_
};

// A disk file on the POSIX file calls, with one optional memory mapping.
// Like every stream it belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tzmin/file/tz_file.h"
#include "tzmin/string/tz_string.h"

class tz_disk_file : public tz_file {
 public:
  // Adopts an open descriptor (closed by the destructor).
  explicit tz_disk_file(int fd);
  ~tz_disk_file() override;

  // flush is fsync.
  void flush() override;
  int read(void* buffer, int count) override;
  int write(const void* buffer, int count) override;
  uint32_t seek(uint32_t position) override;
  uint32_t size() override;
  uint32_t tell() override;
  // mode 1: read-only; mode with bit 2: read-write (a shorter file is extended
  // to offset + count). Null when a mapping already exists or on failure.
  void* map(uint32_t offset, uint32_t count, int mode) override;
  // Unmaps the view that map returned; true on success.
  bool unmap(void* p, uint32_t count) override;
  int64_t remaining() override;

 private:
  int fd_;                       // owned
  void* mapBase_ = nullptr;      // page-aligned start of the mapping, null when none
  size_t mapLength_ = 0;
  void* mapView_ = nullptr;      // what map returned
  uint32_t position_ = 0;
  uint32_t size_ = 0;            // file size at open, raised by writes
};

// Flag bits: 1 read, 2 write, 8 create empty (4 has no effect on opening).
// Exactly 1 opens an existing file; bit 8 creates or truncates; anything else
// opens or creates without truncating. The server passes 1, 2, 6 and 10.
// Returns a new stream (the caller deletes it) or null when the file cannot be opened.
tz_disk_file* tz_open_file(const tz_string& name, int flags);

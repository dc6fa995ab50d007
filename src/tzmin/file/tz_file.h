// The abstract byte stream of the support library, with typed little-endian
// reads and writes on top of it. A stream carries no lock: it belongs to one
// thread at a time.
#pragma once

#include <cstdint>

class tz_file {
 public:
  tz_file() = default;
  tz_file(const tz_file&) = delete;
  tz_file& operator=(const tz_file&) = delete;

  // Default does nothing.
  virtual void flush();
  // Bytes read; 0 at end, on failure or (sockets) when nothing is ready;
  // sockets return -1 for a dead peer.
  virtual int read(void* buffer, int count) = 0;
  // Bytes written; sockets return -1 for a dead peer.
  virtual int write(const void* buffer, int count) = 0;
  // Returns the new position.
  virtual uint32_t seek(uint32_t position) = 0;
  virtual uint32_t size() = 0;
  virtual uint32_t tell() = 0;
  // Pointer to count bytes at offset, or null (the default).
  virtual void* map(uint32_t offset, uint32_t count, int mode);
  // Default false.
  virtual bool unmap(void* p, uint32_t count);
  virtual ~tz_file();

  // Bytes that can still be read before the end, or -1 when the stream has no
  // known end (the default: sockets, console). Lets readers refuse lengths that
  // the stream cannot deliver before they allocate for them.
  virtual int64_t remaining();

  // Typed reads: little-endian; a short read raises tz_err
  // ("read_8 error", "read_16 error", "read_32 error" at "tzmin\file\file").
  uint8_t read_8();
  uint16_t read_16();
  uint32_t read_32();
  float read_float();
  // Reads until count bytes have arrived; a read giving 0 (or less) raises
  // "readAll error" at "tzmin\file\file" line 44.
  void readAll(void* buffer, int count);

  // Typed writes: one write of the little-endian bytes; return what write returned.
  int write_8(uint8_t value);
  int write_16(uint16_t value);
  int write_32(uint32_t value);
  int write_float(float value);
};

// A block of bytes as a tag value: a length and the bytes. The holder decides who owns data.
#pragma once

#include <cstdint>

struct Blob {
  uint32_t length = 0;
  uint8_t* data = nullptr;  // heap bytes (tz_malloc), null when length is 0
};

// The part of the settings record that describes this server the way it
// describes every other server: address, port, and the Name and Description
// tags. ServerSettings derives from it until the server record of servernet/
// exists; then ServerSettings derives from ServerRecord instead and this file
// goes (setName/setDescription then set the record's special tags 1 and 11).
// Written only during start-up, read by all threads afterwards.
#pragma once

#include <cstdint>

#include "tzmin/string/tz_string.h"

class OwnServerRecord {
 public:
  OwnServerRecord() = default;
  OwnServerRecord(const OwnServerRecord&) = delete;
  OwnServerRecord& operator=(const OwnServerRecord&) = delete;
  virtual ~OwnServerRecord() = default;

  // IPv4 address, first dotted number in the least significant byte.
  uint32_t address = 0;
  // TCP port (a 16-bit value held in 32 bits); the UDP port is port + 4.
  uint32_t port = 0;

  // Tag 1 ("Name") and tag 11 ("Description").
  const tz_string& nameTag() const { return name_; }
  const tz_string& descriptionTag() const { return description_; }

 protected:
  void setNameTag(const char* text) { name_ = tz_string(text); }
  void setDescriptionTag(const char* text) { description_ = tz_string(text); }

 private:
  tz_string name_;
  tz_string description_;
};

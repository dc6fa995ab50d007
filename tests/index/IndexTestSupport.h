// Helpers of the index tests: records built from a few tags, expressions read from bytes, and the
// record test helpers (byte vectors, streams, message capture).
#pragma once

#include <cstdint>
#include <string>

#include "index/Search.h"
#include "records/Meta.h"
#include "records/MetaTag.h"
#include "records/SpecialTagTable.h"
#include "records/RecordTestSupport.h"

namespace index_test {

using records_test::Bytes;
using records_test::operator+;
using records_test::hex;
using records_test::Input;
using records_test::LogCapture;
using records_test::text;

// Adds a string tag; a special tag when id is given.
inline void addText(Meta* record, int id, const char* value) { record->addTag(makeTagById(id, value)); }
inline void addText(Meta* record, const char* name, const char* value) {
  record->addTag(makeTag(kTagString, name, value));
}
inline void addNumber(Meta* record, int id, uint32_t value) { record->addTag(makeTagById(id, &value)); }

// A record with a "Name" tag.
inline void nameRecord(Meta* record, const char* name) { addText(record, kTagIdName, name); }

// Reads an expression; false when it is unreadable.
inline bool parse(Search* search, const Bytes& bytes) {
  Input input(bytes);
  return search->fromNetwork(input.stream());
}

// The wire form of a text term.
inline Bytes termBytes(const std::string& word) {
  Bytes bytes = hex("01");
  bytes.push_back(uint8_t(word.size()));
  bytes.push_back(uint8_t(word.size() >> 8));
  return bytes + text(word);
}

// The text form of an expression.
inline std::string textOf(const Search& search) {
  std::string buffer;
  return search.toText(buffer);
}

}  // namespace index_test

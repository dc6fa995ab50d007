// A parsed search expression with the resume position of a paged file search. A client connection
// holds one for its whole life and refills it for every search; a filter holds one for the
// server's life.
// No lock: a Search is used by one thread at a time (its connection's worker), or read-only (a
// filter's, matched under the file index's table lock).
#pragma once

#include <cstdint>
#include <string>

#include "index/SearchNode.h"
#include "tzmin/string/tz_string.h"

class Meta;
class tz_file;

class Search {
 public:
  Search() = default;
  ~Search();
  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;

  // reset, then reads the expression; true when it could be read. An unreadable expression
  // (unknown kind, missing child, nesting deeper than kMaxSearchDepth, more nodes or bytes than
  // limits allow, short input) leaves no root and gives false. Never raises.
  bool fromNetwork(tz_file* stream, const SearchLimits& limits = SearchLimits());
  // Writes the expression; false without a root or when the stream fails. Never raises.
  bool toNetwork(tz_file* stream) const;
  // The size of the network form; 0 without a root.
  uint32_t byteSize() const;
  // Whether the record satisfies the expression; without a root nothing matches.
  bool matches(const Meta* record) const { return root != nullptr && root->matches(record); }
  // The same over a record as the file index stores it.
  bool matches(const RecordView& record) const { return root != nullptr && root->matches(record); }
  // Deletes the expression and forgets the keyword and the resume position.
  void reset();
  // The keyword for the keyword index: the first word of the leftmost text term that a chain of
  // and-nodes leads to. The first call of a search takes that word out of the expression (the
  // index lookup stands in for it); later calls return the same word and leave the expression
  // alone. Empty when the expression offers none.
  const tz_string& keyword();
  // Joins node to the expression: the root when there is none, else a new BoolNode (op, old
  // root, node). Takes ownership of node.
  void combine(SearchNode* node, uint32_t op);
  // Appends "search( ", the expression's text form and " )" to buffer and returns it.
  std::string& toText(std::string& buffer) const;

  SearchNode* root = nullptr;  // owned; null when no expression is held
  // Where a paged file search goes on: -1 when none is under way; otherwise the index's own
  // position (the full scan: the first file slot to look at).
  int32_t resumeIndex = -1;
  // Unused by the indexes of this server; kept at 0.
  int32_t resumePosition = 0;
  // The keyword index: the filing number of the last file sent, the next page starts after it.
  uint64_t resumeAfter = 0;
  // Whether the searcher may be shown files of 4 GiB or more (a client granted large files):
  // others could not show their size, and their pages leave such files out. Set by whoever runs
  // the search; kept by reset.
  bool largeFiles = false;

 private:
  tz_string keyword_;           // empty until keyword() finds one
  bool keywordTaken_ = false;   // keyword() has run on this expression
};

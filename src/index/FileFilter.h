// Filters: search expressions written as text in the configuration (filter[0], filter[1], ...);
// every offered file that matches any filter is refused by the scanning and keyword indexes.
//
// Syntax: the text is cut at "(" and ")" into pieces (empty pieces do not count) that alternate
// term, operator, term, ...; an operator piece that is exactly "|" means or, "!" and not, "x"
// xor, anything else (blanks included) and; terms are joined from the left. A term is cut at
// blanks into words: "*..." matches everything; one other word is a text term; two words are a
// tag (first) containing a value (second); three or more are a tag, a comparison and a number.
// A number of 2^32 or more compares as a 64-bit number (sizes of 4 GiB or more).
// Tag words: #FILENAME #SIZE #TYPE #FORMAT #DESC #AVAIL name special tags, any other word names
// the tag of that name. Comparisons: > < >= <= != (anything else means =).
//
// A filter is made at start-up and read-only afterwards; matching it needs no lock of its own.
#pragma once

#include <string>

class Meta;
class RecordView;
class Search;
class SearchNode;

class FileFilter {
 public:
  // Takes ownership of search.
  explicit FileFilter(Search* search) : search_(search) {}
  ~FileFilter();
  FileFilter(const FileFilter&) = delete;
  FileFilter& operator=(const FileFilter&) = delete;

  bool matches(const Meta* record) const;
  bool matches(const RecordView& record) const;
  // Appends the expression's text form ("search( ... )") to buffer and returns it.
  std::string& toText(std::string& buffer) const;

 private:
  Search* search_;  // owned
};

// A new Search (owned by the caller) from a filter text, or null when the text has no piece or a
// term does not parse.
Search* parseFilter(const char* text);

// A new node (owned by the caller) from one term piece, or null when the piece has no word, or
// when its second word is followed by blanks but no third word. A single word followed by blanks
// reads as that single word.
SearchNode* parseFilterTerm(const char* piece);

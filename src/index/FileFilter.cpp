// Filters and their text syntax.
#include "index/FileFilter.h"

#include <cstdint>
#include <cstring>

#include "index/BoolNode.h"
#include "index/MatchAllNode.h"
#include "index/SN_IntTagCompare.h"
#include "index/Search.h"
#include "index/StringTermNode.h"
#include "index/TagStringNode.h"
#include "records/SpecialTagTable.h"
#include "tzmin/string/tz_strings.h"

namespace {

// Pieces and words are cut with buffers of this size.
const int kPieceSize = 256;

struct TagWord {
  const char* word;
  int id;
};
const TagWord kTagWords[] = {
    {"#FILENAME", kTagIdName}, {"#SIZE", kTagIdSize},        {"#TYPE", kTagIdType},
    {"#FORMAT", kTagIdFormat}, {"#DESC", kTagIdDescription}, {"#AVAIL", kTagIdAvailability},
};

struct OpWord {
  const char* word;
  uint32_t op;
};
const OpWord kCompareWords[] = {
    {">", kCompareGreater},   {"<", kCompareLess},           {">=", kCompareGreaterOrEqual},
    {"<=", kCompareLessOrEqual}, {"!=", kCompareNotEqual},
};
const OpWord kBoolWords[] = {{"|", kOpOr}, {"!", kOpAndNot}, {"x", kOpXor}};

// The tag name that a tag word stands for: a special tag's one-byte name, or the word itself.
const char* tagName(const char* word) {
  for (const TagWord& t : kTagWords) {
    if (strcmp(word, t.word) == 0) return specialTag(t.id)->name;
  }
  return word;
}

template <size_t N>
uint32_t opOf(const char* word, const OpWord (&table)[N], uint32_t otherwise) {
  for (const OpWord& o : table) {
    if (strcmp(word, o.word) == 0) return o.op;
  }
  return otherwise;
}

// As the runtime's atoi reads a word: an optional sign, then digits up to the first other
// character; 0 when there are none. Overlong numbers wrap instead of overflowing.
int32_t readNumber(const char* word) {
  bool negative = *word == '-';
  if (*word == '-' || *word == '+') word++;
  uint32_t value = 0;
  for (; *word >= '0' && *word <= '9'; word++) value = value * 10 + static_cast<uint32_t>(*word - '0');
  return static_cast<int32_t>(negative ? 0u - value : value);
}

// A number of 2^32 or more (a size limit of 4 GiB or more), written as digits after an optional
// plus sign: its value. 0 for any other word, which readNumber reads as before.
uint64_t readWideNumber(const char* word) {
  if (*word == '+') word++;
  if (*word < '0' || *word > '9') return 0;
  uint64_t value = 0;
  for (; *word >= '0' && *word <= '9'; word++) {
    const uint64_t digit = static_cast<uint64_t>(*word - '0');
    if (value > (UINT64_MAX - digit) / 10) return 0;  // beyond 64 bits: wraps as before
    value = value * 10 + digit;
  }
  return value > UINT32_MAX ? value : 0;
}

}  // namespace

FileFilter::~FileFilter() { delete search_; }

bool FileFilter::matches(const Meta* record) const { return search_->matches(record); }

bool FileFilter::matches(const RecordView& record) const { return search_->matches(record); }

std::string& FileFilter::toText(std::string& buffer) const { return search_->toText(buffer); }

SearchNode* parseFilterTerm(const char* piece) {
  char words[3][kPieceSize];
  int at = tz_strtok(piece, " ", 0, words[0], kPieceSize);
  if (at == 0) return nullptr;  // no word
  int count = 1;
  bool blanksAfterLast = false;  // blanks but no further word follow the last word read
  while (at > 0 && count < 3) {
    int end = tz_strtok(piece, " ", at, words[count], kPieceSize);
    if (end == 0) {
      blanksAfterLast = true;
      break;
    }
    at = end;
    count++;
  }
  if (count == 1) {
    // Also when blanks follow the word: a blank before the closing parenthesis is an easy slip,
    // and the operator who wrote it means the word.
    if (words[0][0] == '*') return new MatchAllNode();
    return new StringTermNode(words[0]);
  }
  if (count == 2) {
    if (blanksAfterLast) return nullptr;  // a third word was expected
    return new TagStringNode(words[1], tagName(words[0]));
  }
  const uint32_t op = opOf(words[1], kCompareWords, kCompareEqual);
  if (const uint64_t wide = readWideNumber(words[2])) return new SN_IntTagCompare(tagName(words[0]), op, wide);
  return new SN_IntTagCompare(tagName(words[0]), op, readNumber(words[2]));
}

Search* parseFilter(const char* text) {
  Search* search = new Search();
  bool expectTerm = true;
  bool anyPiece = false;
  uint32_t op = kOpAnd;
  char piece[kPieceSize];
  for (int at = 0; at >= 0;) {
    int end = tz_strtok(text, "()", at, piece, sizeof piece);
    if (end == 0) break;
    at = end > 0 ? end : -1;
    if (piece[0] == '\0') continue;
    anyPiece = true;
    if (expectTerm) {
      SearchNode* node = parseFilterTerm(piece);
      if (node == nullptr) {
        delete search;
        return nullptr;
      }
      search->combine(node, op);
    } else {
      op = opOf(piece, kBoolWords, kOpAnd);
    }
    expectTerm = !expectTerm;
  }
  if (!anyPiece) {
    delete search;
    return nullptr;
  }
  return search;
}

// Keywords: the words that the keyword index files a file under and that a search looks up. A
// word is a run between the twenty keyword delimiters, at most 255 bytes long (a longer run comes
// in pieces). Filing and searching cut texts the same way, so that a search word finds the files
// filed under it. No state; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The twenty keyword delimiters: blank , _ - . ( ) { } [ ] ! ? < > : \ / tab line-feed.
inline constexpr char kKeywordDelimiters[] = " ,_-.(){}[]!?<>:\\/\t\n";

// A flag per byte value: whether it is one of kKeywordDelimiters.
struct KeywordDelimiterTable {
  bool is[256];
};
constexpr KeywordDelimiterTable makeKeywordDelimiterTable() {
  KeywordDelimiterTable table{};
  for (const char* d = kKeywordDelimiters; *d != '\0'; d++) table.is[static_cast<uint8_t>(*d)] = true;
  return table;
}
inline constexpr KeywordDelimiterTable kKeywordDelimiterTable = makeKeywordDelimiterTable();

// The longest word; the word buffer holds one more byte for the NUL.
constexpr int kMaxKeywordLength = 255;

// The hash a keyword is filed under: never 0; words that differ only in case (CaseFold.h) hash
// alike. Computed in 32-bit arithmetic with wrap-around and arithmetic right shifts.
uint32_t keywordHash(const char* word);
// The same of the length bytes at word (which hold no NUL).
uint32_t keywordHash(const char* word, size_t length);

// Whether byte c is one of kKeywordDelimiters.
inline bool isKeywordDelimiter(uint8_t c) { return kKeywordDelimiterTable.is[c]; }

// Calls sink(word, length) for each word of the first length bytes of text, up to its first NUL,
// in order, cut as KeywordWords cuts them (runs between delimiters, a longer run than
// kMaxKeywordLength in pieces of that length, no empty piece), until sink returns false. Copies
// nothing: filing runs it over every text offered.
template <typename Sink>
void forEachKeyword(const char* text, size_t length, Sink&& sink) {
  if (text == nullptr) return;
  const char* nul = static_cast<const char*>(memchr(text, 0, length));
  const char* end = nul != nullptr ? nul : text + length;
  const char* p = text;
  while (p != end) {
    while (p != end && isKeywordDelimiter(static_cast<uint8_t>(*p))) p++;
    const char* word = p;
    const char* pieceEnd = end - p > kMaxKeywordLength ? p + kMaxKeywordLength : end;
    while (p != pieceEnd && !isKeywordDelimiter(static_cast<uint8_t>(*p))) p++;
    if (p != word && !sink(word, static_cast<size_t>(p - word))) return;
  }
}

// Appends the keywordHash of each word of the first length bytes of text (forEachKeyword's words,
// in order) to out[0..*count), unless out holds it already, until *count reaches maximum. Copies
// nothing: filing runs it over every text offered.
void addKeywordHashes(const char* text, size_t length, uint32_t* out, int* count, int maximum);

// Walks the words of a text cut at the keyword delimiters (tz_strtok with a 256-byte buffer),
// skipping empty pieces.
//   KeywordWords words(text); while (words.next()) use(words.word());
class KeywordWords {
 public:
  explicit KeywordWords(const char* text);
  KeywordWords(const KeywordWords&) = delete;
  KeywordWords& operator=(const KeywordWords&) = delete;

  // Moves to the next word; false at the end of the text.
  bool next();
  // The current word (valid after next returned true).
  const char* word() const { return word_; }
  // Where the current word starts in the text: the text from there on is the current word and
  // everything after it.
  const char* wordStart() const { return wordStart_; }

 private:
  const char* text_;          // borrowed
  const char* wordStart_;     // inside text_
  int position_ = 0;          // where tz_strtok goes on
  bool done_ = false;
  char word_[kMaxKeywordLength + 1];
};

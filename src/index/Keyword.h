// Keywords: the words that the keyword index files a file under and that a search looks up. A
// word is a run between the twenty keyword delimiters, at most 255 bytes long (a longer run comes
// in pieces). Filing and searching cut texts the same way, so that a search word finds the files
// filed under it. No state; any thread.
#pragma once

#include <cstdint>

// The twenty keyword delimiters: blank , _ - . ( ) { } [ ] ! ? < > : \ / tab line-feed.
extern const char kKeywordDelimiters[];

// The longest word; the word buffer holds one more byte for the NUL.
constexpr int kMaxKeywordLength = 255;

// The hash a keyword is filed under: never 0; words that differ only in case (CaseFold.h) hash
// alike. Computed in 32-bit arithmetic with wrap-around and arithmetic right shifts.
uint32_t keywordHash(const char* word);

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

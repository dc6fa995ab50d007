// File entries of the keyword index.
#include "index/KeywordFileEntry.h"

HashEntry128* KeywordFileEntry::create() { return new KeywordFileEntry(); }

int KeywordFileEntry::keywordCount() const {
  int n = 0;
  while (n < kMaxKeywords && keywords[n] != 0) n++;
  return n;
}

// A text term: true when some string tag of the record contains the text, ignoring the case of
// ASCII letters. The text is held lower-cased.
// No locking (see SearchNode.h).
#pragma once

#include "index/SearchNode.h"
#include "index/TextNeedle.h"

class StringTermNode : public SearchNode {
 public:
  StringTermNode() : SearchNode(kNodeStringTerm) {}
  // text is copied and lower-cased.
  explicit StringTermNode(const char* text);

  SearchNode* clone() const override;
  // An empty tag text contains nothing; an empty term is contained in every other text.
  bool matches(const Meta* record) const override;
  bool matches(const RecordView& record) const override;
  // The first word of the text (cut at the keyword delimiters, as filing cuts) becomes the
  // keyword. The other words become a chain of and-ed text terms, which replaces this node
  // (null when the text held one word). A text without a word stays as it is and gives no
  // keyword. At most kMaxChainTerms words become terms of their own; the text from the next word
  // on stays one term.
  SearchNode* extractKeyword(tz_string& keyword) override;
  bool toNetwork(tz_file* stream) const override;
  bool fromNetwork(tz_file* stream, SearchParse& parse) override;
  uint32_t byteSize() const override;
  void toText(std::string& buffer) const override;
  bool requiredGrams(GramMask* need) const override;

  // Bounds the depth that a split text adds to a tree.
  static constexpr int kMaxChainTerms = 32;

  TextNeedle text;  // lower-case
};

// Whether some string tag of record has a text that contains needle, comparing the tag's text
// lower-cased letter by letter. With a name, only tags of exactly that name count.
bool someStringTagContains(const Meta* record, const TextNeedle& needle, const char* name);
bool someStringTagContains(const RecordView& record, const TextNeedle& needle, const char* name);

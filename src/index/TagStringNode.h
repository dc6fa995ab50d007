// A text term on one named tag: true when a string tag of exactly that name contains the value,
// ignoring the case of ASCII letters. The value is held lower-cased; the name as given.
// No locking (see SearchNode.h).
#pragma once

#include "index/SearchNode.h"
#include "index/TextNeedle.h"
#include "tzmin/string/tz_string.h"

class TagStringNode : public SearchNode {
 public:
  TagStringNode() : SearchNode(kNodeTagString) {}
  // value is copied and lower-cased; tagName is copied unchanged.
  TagStringNode(const char* value, const char* tagName);

  SearchNode* clone() const override;
  bool matches(const Meta* record) const override;
  bool matches(const RecordView& record) const override;
  // Gives no keyword; returns this node.
  SearchNode* extractKeyword(tz_string& keyword) override;
  bool toNetwork(tz_file* stream) const override;
  bool fromNetwork(tz_file* stream, SearchParse& parse) override;
  uint32_t byteSize() const override;
  void toText(std::string& buffer) const override;
  bool requiredGrams(GramMask* need) const override;

  TextNeedle value;   // lower-case
  tz_string tagName;  // a special tag is named by its one-byte id text
};

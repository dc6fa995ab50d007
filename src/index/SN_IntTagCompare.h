// A comparison of an integer tag with a number: true when some integer tag of exactly the node's
// name compares with the node's value as the operator says (the tag's value on the left). Both
// sides are compared as unsigned 32-bit numbers, as the tags (sizes, counts) are unsigned; the
// value stays a signed field on the wire and in the text form.
// No locking (see SearchNode.h).
#pragma once

#include <atomic>

#include "index/SearchNode.h"
#include "tzmin/string/tz_string.h"

// SN_IntTagCompare operators.
enum CompareOp : uint32_t {
  kCompareEqual = 0,
  kCompareGreater = 1,
  kCompareLess = 2,
  kCompareGreaterOrEqual = 3,
  kCompareLessOrEqual = 4,
  kCompareNotEqual = 5,
};

class SN_IntTagCompare : public SearchNode {
 public:
  SN_IntTagCompare() : SearchNode(kNodeIntTagCompare) {}
  SN_IntTagCompare(const char* tagName, uint32_t op, int32_t value)
      : SearchNode(kNodeIntTagCompare), value(value), op(op), tagName(tagName) {}

  SearchNode* clone() const override;
  // An unknown op prints "Unknown Operation in SN_IntTagCompare" (once per node, so that one
  // hostile search cannot write a line per indexed file); no tag satisfies it.
  bool matches(const Meta* record) const override;
  bool matches(const RecordView& record) const override;
  // Gives no keyword; returns this node.
  SearchNode* extractKeyword(tz_string& keyword) override;
  bool toNetwork(tz_file* stream) const override;
  bool fromNetwork(tz_file* stream, SearchParse& parse) override;
  uint32_t byteSize() const override;
  void toText(std::string& buffer) const override;
  // Nothing required; false for an unknown op, which is reported as it is matched.
  bool requiredGrams(GramMask* need) const override;

  int32_t value = 0;
  uint32_t op = kCompareEqual;  // CompareOp; other values are kept and never match
  tz_string tagName;            // a special tag is named by its one-byte id text

 private:
  // Whether an integer tag's value satisfies the comparison (reports an unknown op once).
  bool satisfiedBy(uint32_t have) const;

  // Set once the unknown-op message has been printed.
  mutable std::atomic<bool> reported_{false};
};

// A comparison of an integer tag with a number: true when some integer tag of exactly the node's
// name compares with the node's number as the operator says (the tag's value on the left). The
// tags (sizes, counts) are unsigned, and so is the comparison; the number of the 32-bit kind
// stays a signed field on the wire and in the text form. A comparison on `Size` compares the
// file's whole size: `Size` holds its low 32 bits and tag 0x3A, when the file is 4 GiB or more,
// the high ones. The 64-bit kind carries a number of 2^32 or more.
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
  // An empty node of kind kNodeIntTagCompare (32-bit number) or kNodeInt64TagCompare.
  explicit SN_IntTagCompare(uint8_t kind = kNodeIntTagCompare) : SearchNode(kind) {}
  // A comparison with a 32-bit number.
  SN_IntTagCompare(const char* tagName, uint32_t op, int32_t value)
      : SearchNode(kNodeIntTagCompare), value(value), op(op), tagName(tagName) {}
  // A comparison with a 64-bit number.
  SN_IntTagCompare(const char* tagName, uint32_t op, uint64_t value64)
      : SearchNode(kNodeInt64TagCompare), value64(value64), op(op), tagName(tagName) {}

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

  // The number compared with, as an unsigned number.
  uint64_t limit() const { return kind == kNodeInt64TagCompare ? value64 : static_cast<uint32_t>(value); }

  int32_t value = 0;     // the number of the 32-bit kind
  uint64_t value64 = 0;  // the number of the 64-bit kind
  uint32_t op = kCompareEqual;  // CompareOp; other values are kept and never match
  tz_string tagName;            // a special tag is named by its one-byte id text

 private:
  // Whether a tag's value satisfies the comparison (reports an unknown op once).
  bool satisfiedBy(uint64_t have) const;
  // Whether the node compares file sizes (its tag is `Size`).
  bool onSize() const;

  // Set once the unknown-op message has been printed.
  mutable std::atomic<bool> reported_{false};
};

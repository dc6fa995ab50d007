// A boolean operator over two subexpressions. The left child is always tested first, and the
// operators that can stop early do.
// No locking (see SearchNode.h).
#pragma once

#include <atomic>

#include "index/SearchNode.h"

// BoolNode operators.
enum BoolOp : uint32_t {
  kOpAnd = 0,          // left and right
  kOpOr = 1,           // left or right
  kOpAndNot = 2,       // left and not right
  kOpXor = 3,          // exactly one of left, right
  kOpNotLeftAnd = 4,   // not left, and right
};

class BoolNode : public SearchNode {
 public:
  BoolNode() : SearchNode(kNodeBool) {}
  // Takes ownership of both children.
  BoolNode(uint32_t op, SearchNode* left, SearchNode* right)
      : SearchNode(kNodeBool), op(op), left(left), right(right) {}
  ~BoolNode() override;

  SearchNode* clone() const override;
  // An unknown op prints "Unknown Operation in Search" (once per node, so that one hostile search
  // cannot write a line per indexed file) and gives false.
  bool matches(const Meta* record) const override;
  bool matches(const RecordView& record) const override;
  // An and-node takes the keyword from its left child, else from its right; a child that
  // vanishes leaves the other child in this node's place. Other ops give no keyword.
  SearchNode* extractKeyword(tz_string& keyword) override;
  bool toNetwork(tz_file* stream) const override;
  bool fromNetwork(tz_file* stream, SearchParse& parse) override;
  uint32_t byteSize() const override;
  void toText(std::string& buffer) const override;
  bool requiredGrams(GramMask* need) const override;

  uint32_t op = kOpAnd;          // BoolOp; other values are kept and never match
  SearchNode* left = nullptr;    // owned
  SearchNode* right = nullptr;   // owned

 private:
  // The operator over the children's answers for either form of record.
  template <class Record>
  bool evaluate(const Record& record) const;

  // Set once the unknown-op message has been printed.
  mutable std::atomic<bool> reported_{false};
};

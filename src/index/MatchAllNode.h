// The node that every record satisfies; written "*" in filters.
// No locking (see SearchNode.h).
#pragma once

#include "index/SearchNode.h"

class MatchAllNode : public SearchNode {
 public:
  MatchAllNode() : SearchNode(kNodeMatchAll) {}

  SearchNode* clone() const override { return new MatchAllNode(); }
  bool matches(const Meta* /*record*/) const override { return true; }
  bool matches(const RecordView& /*record*/) const override { return true; }
  // Gives no keyword; returns this node.
  SearchNode* extractKeyword(tz_string& /*keyword*/) override { return this; }
  bool toNetwork(tz_file* stream) const override;
  bool fromNetwork(tz_file* /*stream*/, SearchParse& /*parse*/) override { return true; }
  uint32_t byteSize() const override { return 1; }
  void toText(std::string& buffer) const override { buffer += '*'; }
};

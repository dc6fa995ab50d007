// The match-all node's network form.
#include "index/MatchAllNode.h"

#include "records/WireFields.h"

bool MatchAllNode::toNetwork(tz_file* stream) const {
  write8(stream, kind);
  return true;
}

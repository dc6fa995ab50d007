// The reader of expression trees.
#include "index/SearchNode.h"

#include "index/BoolNode.h"
#include "index/MatchAllNode.h"
#include "index/SN_IntTagCompare.h"
#include "index/StringTermNode.h"
#include "index/TagStringNode.h"
#include "tzmin/file/tz_file.h"
#include "tzmin/tz_err.h"

namespace {

SearchNode* makeNode(uint8_t kind) {
  switch (kind) {
    case kNodeBool:
      return new BoolNode();
    case kNodeStringTerm:
      return new StringTermNode();
    case kNodeTagString:
      return new TagStringNode();
    case kNodeIntTagCompare:
      return new SN_IntTagCompare();
    case kNodeMatchAll:
      return new MatchAllNode();
    default:
      return nullptr;
  }
}

}  // namespace

SearchNode* parseNode(tz_file* stream, int depth) {
  if (depth > kMaxSearchDepth) return nullptr;
  SearchNode* node = nullptr;
  try {
    node = makeNode(stream->read_8());
    if (node != nullptr && !node->fromNetwork(stream, depth)) {
      delete node;
      node = nullptr;
    }
  } catch (const tz_err&) {
    delete node;
    node = nullptr;
  }
  return node;
}

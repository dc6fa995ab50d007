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
    case kNodeInt64TagCompare:
      return new SN_IntTagCompare(kNodeInt64TagCompare);
    case kNodeMatchAll:
      return new MatchAllNode();
    default:
      return nullptr;
  }
}

}  // namespace

namespace {

void count(std::atomic<uint64_t> SearchRefusals::*kind, const SearchLimits& limits) {
  if (limits.refusals != nullptr) (limits.refusals->*kind).fetch_add(1, std::memory_order_relaxed);
}

// Whether the expression read so far stays within its byte limit (counted when not). Checked
// after every node's own fields, so that no more than one string is read past the limit.
bool withinBytes(tz_file* stream, const SearchParse& parse) {
  if (stream->tell() - parse.start <= parse.limits.maxBytes) return true;
  count(&SearchRefusals::tooManyBytes, parse.limits);
  return false;
}

}  // namespace

SearchNode* parseNode(tz_file* stream, SearchParse& parse) {
  if (parse.depth >= kMaxSearchDepth) return nullptr;
  if (++parse.nodes > parse.limits.maxNodes) {
    // Counted once per expression: every enclosing node fails without reading further.
    if (parse.nodes == parse.limits.maxNodes + 1) count(&SearchRefusals::tooManyNodes, parse.limits);
    return nullptr;
  }
  SearchNode* node = nullptr;
  parse.depth++;
  try {
    node = makeNode(stream->read_8());
    if (node != nullptr && (!node->fromNetwork(stream, parse) || !withinBytes(stream, parse))) {
      delete node;
      node = nullptr;
    }
  } catch (const tz_err&) {
    delete node;
    node = nullptr;
  }
  parse.depth--;
  return node;
}

// Boolean operator nodes.
#include "index/BoolNode.h"

#include "records/WireFields.h"
#include "tzmin/file/tz_file.h"
#include "tzmin/string/tz_string.h"
#include "tzmin/tz_log_sink.h"

namespace {
// The text form's operator characters, by op.
const char kOpChars[] = "&|!x";
}  // namespace

// Deleting a node frees its whole subtree; extractKeyword nulls the child it keeps before deleting
// this node so that child survives.
BoolNode::~BoolNode() {
  delete left;
  delete right;
}

SearchNode* BoolNode::clone() const {
  return new BoolNode(op, left ? left->clone() : nullptr, right ? right->clone() : nullptr);
}

bool BoolNode::matches(const Meta* record) const { return evaluate(record); }

bool BoolNode::matches(const RecordView& record) const { return evaluate(record); }

template <class Record>
bool BoolNode::evaluate(const Record& record) const {
  // A node missing a child matches nothing, just as toNetwork refuses to write it and byteSize
  // gives 0.
  if (left == nullptr || right == nullptr) return false;
  switch (op) {
    case kOpAnd:
      return left->matches(record) && right->matches(record);
    case kOpOr:
      return left->matches(record) || right->matches(record);
    case kOpAndNot:
      return left->matches(record) && !right->matches(record);
    case kOpXor:
      return left->matches(record) != right->matches(record);
    case kOpNotLeftAnd:
      return !left->matches(record) && right->matches(record);
    default:
      // The exchange lets only the first match with an unknown op print, even when several threads
      // match the same node at once.
      if (!reported_.exchange(true, std::memory_order_relaxed)) {
        tz_default_log().print("Unknown Operation in Search");
      }
      return false;
  }
}

SearchNode* BoolNode::extractKeyword(tz_string& keyword) {
  // Only an and-node with both children takes part; the right child is tried only while the
  // keyword is still empty.
  if (op != kOpAnd || left == nullptr || right == nullptr) return this;
  // A left keyword leaf that vanishes (nullptr) makes the right child replace this node, e.g. (k
  // AND x) becomes x.
  left = left->extractKeyword(keyword);
  if (left == nullptr) {
    SearchNode* replacement = right;
    right = nullptr;
    delete this;
    return replacement;
  }
  if (keyword.empty()) {
    right = right->extractKeyword(keyword);
    if (right == nullptr) {
      SearchNode* replacement = left;
      left = nullptr;
      delete this;
      return replacement;
    }
  }
  return this;
}

bool BoolNode::toNetwork(tz_file* stream) const {
  if (left == nullptr || right == nullptr) return false;
  // The layout is kind, op, left, right, which is why byteSize adds 2 to the children's sizes.
  write8(stream, kind);
  write8(stream, static_cast<uint8_t>(op));
  return left->toNetwork(stream) && right->toNetwork(stream);
}

bool BoolNode::fromNetwork(tz_file* stream, SearchParse& parse) {
  // Any op byte is kept as read; if the left child fails to parse, right stays null and the node
  // is refused.
  op = stream->read_8();
  left = parseNode(stream, parse);
  if (left == nullptr) return false;
  right = parseNode(stream, parse);
  return right != nullptr;
}

uint32_t BoolNode::byteSize() const {
  if (left == nullptr || right == nullptr) return 0;
  return 2 + left->byteSize() + right->byteSize();
}

bool BoolNode::requiredGrams(GramMask* need) const {
  if (left == nullptr || right == nullptr) return false;
  GramMask l, r;
  if (!left->requiredGrams(&l) || !right->requiredGrams(&r)) return false;
  switch (op) {
    case kOpAnd:
      l.unite(r);
      break;
    case kOpOr:
    case kOpXor:  // one side holds: what both require
      l.intersect(r);
      break;
    case kOpAndNot:
      break;  // the left side holds
    case kOpNotLeftAnd:
      // Only the right side must hold here, so the node needs just its grams.
      l = r;
      break;
    default:
      return false;  // reported as it is matched
  }
  need->unite(l);
  return true;
}

void BoolNode::toText(std::string& buffer) const {
  buffer += " ( ";
  if (left) left->toText(buffer);
  buffer += ' ';
  // Op 4 and unknown ops print no operator character, only the two operands.
  if (op < kOpNotLeftAnd) {
    buffer += kOpChars[op];
    buffer += ' ';
  }
  if (right) right->toText(buffer);
  buffer += " ) ";
}

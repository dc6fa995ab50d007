// A node of a search expression: a boolean expression over the tags of a record, sent by clients
// and servers in prefix order (the kind byte, the node's fields, then its children) and built
// from text for the operator's filters. A node owns its children.
// Nodes have no lock: a search belongs to one connection at a time, and a filter is read-only
// after start-up (its nodes are matched under the file index's table lock).
#pragma once

#include <cstdint>
#include <string>

#include "index/GramMask.h"
#include "index/SearchLimits.h"

class Meta;
class RecordView;
class tz_file;
class tz_string;

// The kind byte that starts each node on the wire.
enum SearchNodeKind : uint8_t {
  kNodeBool = 0,
  kNodeStringTerm = 1,
  kNodeTagString = 2,
  kNodeIntTagCompare = 3,
  kNodeMatchAll = 4,
  // A comparison with a 64-bit number (a size limit of 4 GiB or more): the number as u64, the
  // operator, the tag name.
  kNodeInt64TagCompare = 8,
};

// The deepest nesting parseNode accepts (the root is at depth 1). Every level is one level of
// recursion in reading, matching, copying and deleting; 64 levels stay far inside a worker's
// 1 MiB stack, also under the sanitizers, and no sensible search nests deeper.
constexpr int kMaxSearchDepth = 64;

class SearchNode {
 public:
  explicit SearchNode(uint8_t kind) : kind(kind) {}
  SearchNode(const SearchNode&) = delete;
  SearchNode& operator=(const SearchNode&) = delete;

  // Deletes the children.
  virtual ~SearchNode() = default;
  // A new node (owned by the caller) of the same kind, with copies of the fields and clones of
  // the children.
  virtual SearchNode* clone() const = 0;
  // Whether the record satisfies this node. Allocates nothing.
  virtual bool matches(const Meta* record) const = 0;
  // The same over a record as the file index stores it; the same answer as over the record
  // decoded. Allocates nothing.
  virtual bool matches(const RecordView& record) const = 0;
  // Takes the search keyword out of this node when it offers one and returns the node that
  // replaces this one: this node, another node, or null for none. A node that is replaced has
  // been deleted. keyword stays empty when no keyword was found.
  virtual SearchNode* extractKeyword(tz_string& keyword) = 0;
  // Writes the kind byte and the fields; false for a bool node missing a child. A failing stream
  // raises tz_err (Search::toNetwork catches it).
  virtual bool toNetwork(tz_file* stream) const = 0;
  // Reads the fields after the kind byte; parse.depth is this node's own depth (the root is 1).
  // False for an unreadable node; short input raises tz_err (parseNode catches it).
  virtual bool fromNetwork(tz_file* stream, SearchParse& parse) = 0;
  // The size of the network form.
  virtual uint32_t byteSize() const = 0;
  // Appends the node's text form (for the console) to buffer.
  virtual void toText(std::string& buffer) const = 0;
  // Adds to need the letter pairs that every record this node matches holds in its string tags'
  // texts (see GramMask). False when the node must see every record (it reports something as it
  // matches); need is then meaningless. This node: nothing required.
  virtual bool requiredGrams(GramMask* /*need*/) const { return true; }

  const uint8_t kind;  // SearchNodeKind
};

// Reads one node and its children. Null (and nothing owned) for an unknown kind, an unreadable
// node, nesting deeper than kMaxSearchDepth, an expression beyond parse's limits (counted), or
// short input.
SearchNode* parseNode(tz_file* stream, SearchParse& parse);

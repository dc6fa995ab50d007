// Text terms on one named tag.
#include "index/TagStringNode.h"

#include "index/StringTermNode.h"
#include "records/WireFields.h"
#include "tzmin/string/tz_wire_string.h"

// Folds value through TextNeedle::assign and builds its search table here, so each later match
// only reads; tagName is stored as given.
TagStringNode::TagStringNode(const char* value, const char* tagName)
    : SearchNode(kNodeTagString), value(value), tagName(tagName) {}

SearchNode* TagStringNode::clone() const { return new TagStringNode(value.c_str(), tagName.c_str()); }

bool TagStringNode::matches(const Meta* record) const {
  // The lower-cased needle does the case-blind test; the name is passed as a C string, and
  // someStringTagContains chooses which tags it compares.
  return someStringTagContains(record, value, tagName.c_str());
}

bool TagStringNode::matches(const RecordView& record) const {
  return someStringTagContains(record, value, tagName.c_str());
}

// The keyword argument is left untouched.
SearchNode* TagStringNode::extractKeyword(tz_string& /*keyword*/) { return this; }

bool TagStringNode::toNetwork(tz_file* stream) const {
  // toNetwork writes the kind byte, then value, then tagName; fromNetwork reads the two strings
  // back in that order, starting after the kind.
  write8(stream, kind);
  writeString(stream, value.c_str());
  writeString(stream, tagName.c_str());
  return true;
}

bool TagStringNode::fromNetwork(tz_file* stream, SearchParse& /*parse*/) {
  tz_string read;
  readWireString(stream, &read);
  // Going through assign folds and re-indexes the text read, so a received node searches exactly
  // like one that was built locally.
  value.assign(read.c_str());
  readWireString(stream, &tagName);
  return true;
}

// The length of the folded value is used, which is the text toNetwork writes, plus 5 fixed bytes
// for the kind and the two strings' framing.
uint32_t TagStringNode::byteSize() const { return 5 + value.length() + tagName.length(); }

void TagStringNode::toText(std::string& buffer) const {
  buffer += tagName.c_str();
  buffer += '=';
  // The value appears lower-cased, as stored.
  buffer += value.c_str();
}

bool TagStringNode::requiredGrams(GramMask* need) const {
  // Any record this term matches contains its text, so the text's grams are required.
  need->addText(value.c_str());
  return true;
}

// Text terms.
#include "index/StringTermNode.h"

#include <cstring>

#include "index/BoolNode.h"
#include "index/Keyword.h"
#include "index/StoredRecord.h"
#include "records/Meta.h"
#include "records/MetaTagString.h"
#include "records/WireFields.h"
#include "tzmin/string/tz_wire_string.h"

bool someStringTagContains(const Meta* record, const TextNeedle& needle, const char* name) {
  tz_link* cursor = nullptr;
  while (const MetaTag* tag = static_cast<const MetaTag*>(record->tags.next(cursor))) {
    if (tag->type != kTagString) continue;
    // With a name, tags without one never count, so a null name text is never compared.
    if (name != nullptr && (tag->name.text() == nullptr || strcmp(tag->name.text(), name) != 0)) continue;
    const char* value = static_cast<const MetaTagString*>(tag)->value.text();
    if (needle.foundIn(value)) return true;
  }
  return false;
}

bool someStringTagContains(const RecordView& record, const TextNeedle& needle, const char* name) {
  // Measured once, for the named() check on every tag.
  const size_t nameLength = name != nullptr ? strlen(name) : 0;
  uint32_t at = 0;
  StoredTag tag;
  while (record.next(&at, &tag)) {
    if (tag.type != kTagString) continue;
    if (name != nullptr && !tag.named(name, nameLength)) continue;
    // The stored text points into the block, so it is handed over with its length.
    if (needle.foundIn(reinterpret_cast<const char*>(tag.value), tag.valueLength)) return true;
  }
  return false;
}

StringTermNode::StringTermNode(const char* text) : SearchNode(kNodeStringTerm), text(text) {}

SearchNode* StringTermNode::clone() const { return new StringTermNode(text.c_str()); }

bool StringTermNode::matches(const Meta* record) const {
  return someStringTagContains(record, text, nullptr);
}

bool StringTermNode::matches(const RecordView& record) const {
  return someStringTagContains(record, text, nullptr);
}

SearchNode* StringTermNode::extractKeyword(tz_string& keyword) {
  KeywordWords words(text.c_str());
  // A text without a word leaves this node in place and the keyword empty.
  if (!words.next()) return this;
  keyword = tz_string(words.word());
  SearchNode* chain = nullptr;
  // Each new term goes in front of the chain: for "a b c" the keyword is a and the chain becomes
  // And(c, b). After kMaxChainTerms terms, the text from the next word on becomes one last term.
  for (int terms = 0; words.next(); terms++) {
    if (terms == kMaxChainTerms) {
      chain = new BoolNode(kOpAnd, new StringTermNode(words.wordStart()), chain);
      break;
    }
    SearchNode* term = new StringTermNode(words.word());
    chain = chain == nullptr ? term : new BoolNode(kOpAnd, term, chain);
  }
  // The node is gone after this, so callers use only the returned node, which is null for a
  // one-word text.
  delete this;
  return chain;
}

bool StringTermNode::toNetwork(tz_file* stream) const {
  write8(stream, kind);
  writeString(stream, text.c_str());
  return true;
}

bool StringTermNode::fromNetwork(tz_file* stream, SearchParse& /*parse*/) {
  tz_string read;
  readWireString(stream, &read);
  text.assign(read.c_str());
  return true;
}

uint32_t StringTermNode::byteSize() const { return 3 + text.length(); }

void StringTermNode::toText(std::string& buffer) const { buffer += text.c_str(); }

bool StringTermNode::requiredGrams(GramMask* need) const {
  // A match contains the whole text, so all of its letter pairs are required.
  need->addText(text.c_str());
  return true;
}

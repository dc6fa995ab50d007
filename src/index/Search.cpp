// Search expressions: reading, writing, keyword extraction and text form.
#include "index/Search.h"

#include "index/BoolNode.h"
#include "index/MatchAllNode.h"
#include "tzmin/file/tz_file.h"
#include "tzmin/tz_err.h"

Search::~Search() { delete root; }

bool Search::fromNetwork(tz_file* stream, const SearchLimits& limits) {
  reset();
  SearchParse parse(limits, stream->tell());
  root = parseNode(stream, parse);
  return root != nullptr;
}

bool Search::toNetwork(tz_file* stream) const {
  if (root == nullptr) return false;
  try {
    return root->toNetwork(stream);
  } catch (const tz_err&) {
    return false;
  }
}

uint32_t Search::byteSize() const { return root == nullptr ? 0 : root->byteSize(); }

void Search::reset() {
  delete root;
  root = nullptr;
  keyword_ = tz_string();
  keywordTaken_ = false;
  resumeIndex = -1;
  resumePosition = 0;
  resumeAfter = 0;
}

const tz_string& Search::keyword() {
  // Once per expression: on later pages the word has already left the expression, and a second
  // extraction could take another one.
  if (keywordTaken_ || root == nullptr) return keyword_;
  keywordTaken_ = true;
  root = root->extractKeyword(keyword_);
  if (root == nullptr) root = new MatchAllNode();
  return keyword_;
}

void Search::combine(SearchNode* node, uint32_t op) {
  if (node == nullptr) return;
  root = root == nullptr ? node : new BoolNode(op, root, node);
}

std::string& Search::toText(std::string& buffer) const {
  buffer += "search( ";
  if (root != nullptr) root->toText(buffer);
  buffer += " )";
  return buffer;
}

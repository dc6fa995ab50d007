// The full scan's quick test.
#include "index/FullScanFilter.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "index/BoolNode.h"
#include "index/CaseFold.h"
#include "index/FileEntry.h"
#include "index/GramMask.h"
#include "index/Search.h"
#include "index/StoredRecord.h"
#include "index/StringTermNode.h"
#include "index/TagStringNode.h"

namespace {

using Needle = FullScanFilter::Needle;

// How common a lower-cased byte is in file names: higher is more common. Letters by their
// frequency in English text, then digits and the usual separators; every other byte is rare.
int commonness(uint8_t c) {
  static const char kByFrequency[] = "etaoinshrdlcumwfgypbvkjxqz";
  if (c == ' ' || c == '.' || c == '_' || c == '-') return 40;
  if (c >= '0' && c <= '9') return 20;
  const char* at = c != 0 ? strchr(kByFrequency, c) : nullptr;
  if (at != nullptr) return 30 - static_cast<int>(at - kByFrequency);
  return 0;
}

Needle needleOf(const char* text) {
  Needle needle{text, 0, 0, Grams128()};
  GramMask grams;
  grams.addText(text);
  needle.grams = grams.folded();
  needle.grams128 = grams.folded128();
  int best = 1 << 30;
  for (uint32_t i = 0; i < needle.text.size(); i++) {
    const int score = commonness(static_cast<uint8_t>(needle.text[i]));
    if (score < best) {
      best = score;
      needle.rare = i;
    }
  }
  return needle;
}

// Adds to out texts one of which every record that node matches holds; false when the node may
// match a record that holds none.
bool collect(const SearchNode* node, std::vector<Needle>* out) {
  if (node == nullptr) return false;
  switch (node->kind) {
    case kNodeStringTerm: {
      const TextNeedle& text = static_cast<const StringTermNode*>(node)->text;
      if (text.length() == 0) return false;  // found in every text
      out->push_back(needleOf(text.c_str()));
      return true;
    }
    case kNodeTagString: {
      const TextNeedle& text = static_cast<const TagStringNode*>(node)->value;
      if (text.length() == 0) return false;
      out->push_back(needleOf(text.c_str()));
      return true;
    }
    case kNodeBool: {
      const BoolNode* op = static_cast<const BoolNode*>(node);
      std::vector<Needle> left;
      std::vector<Needle> right;
      const bool hasLeft = collect(op->left, &left);
      const bool hasRight = collect(op->right, &right);
      const std::vector<Needle>* chosen = nullptr;
      switch (op->op) {
        case kOpAnd:
          // Either side will do: the one with fewer texts to look for.
          if (hasLeft && (!hasRight || left.size() <= right.size())) {
            chosen = &left;
          } else if (hasRight) {
            chosen = &right;
          }
          break;
        case kOpOr:
        case kOpXor:  // a match satisfies one side or the other
          if (!hasLeft || !hasRight) return false;
          out->insert(out->end(), left.begin(), left.end());
          chosen = &right;
          break;
        case kOpAndNot:
          if (hasLeft) chosen = &left;
          break;
        case kOpNotLeftAnd:
          if (hasRight) chosen = &right;
          break;
        default:
          return false;
      }
      if (chosen == nullptr) return false;
      out->insert(out->end(), chosen->begin(), chosen->end());
      return true;
    }
    default:
      return false;
  }
}

#if defined(__SSE2__)
// The first byte at or after from (before end) that equals wanted after folding, or end.
// wanted is lower-cased; for a letter both cases are sought.
const uint8_t* findFolded(const uint8_t* from, const uint8_t* end, uint8_t wanted) {
  const bool letter = wanted >= 'a' && wanted <= 'z';
  const __m128i target = _mm_set1_epi8(static_cast<char>(wanted));
  const __m128i caseBit = _mm_set1_epi8(letter ? 0x20 : 0);
  const uint8_t* p = from;
  for (; end - p >= 16; p += 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(bytes, caseBit), target));
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
  }
  for (; p != end; p++) {
    if ((letter ? (*p | 0x20) : *p) == wanted) return p;
  }
  return end;
}
#else
const uint8_t* findFolded(const uint8_t* from, const uint8_t* end, uint8_t wanted) {
  const bool letter = wanted >= 'a' && wanted <= 'z';
  for (const uint8_t* p = from; p != end; p++) {
    if ((letter ? (*p | 0x20) : *p) == wanted) return p;
  }
  return end;
}
#endif

}  // namespace

bool foldedContains(const uint8_t* bytes, size_t length, const Needle& needle) {
  const size_t m = needle.text.size();
  if (m == 0) return true;
  if (length < m) return false;
  const uint8_t* text = reinterpret_cast<const uint8_t*>(needle.text.data());
  const uint8_t rare = text[needle.rare];
  // The rare byte can only sit where the whole text fits around it.
  const uint8_t* p = bytes + needle.rare;
  const uint8_t* end = bytes + (length - m) + needle.rare + 1;
  for (;;) {
    p = findFolded(p, end, rare);
    if (p == end) return false;
    const uint8_t* start = p - needle.rare;
    size_t i = 0;
    while (i < m && foldAscii(start[i]) == text[i]) i++;
    if (i == m) return true;
    p++;
  }
}

FullScanFilter::FullScanFilter(const Search& search) {
  GramMask need;
  // A node that reports as it is matched must see every record.
  if (search.root == nullptr || !search.root->requiredGrams(&need)) return;
  needs_ = need;
  need_ = need.folded();
  need128_ = need.folded128();
  if (!collect(search.root, &needles_)) needles_.clear();
  bits128_ = need128_;
  for (const Needle& needle : needles_) bits128_ = bits128_ | needle.grams128;
  bitCount_ = __builtin_popcountll(bits128_.words[0]) + __builtin_popcountll(bits128_.words[1]);
}

bool FullScanFilter::mayMatch(const RecordView& record, uint64_t grams, uint8_t traits) const {
  if ((traits & kTraitFoldsWide) != 0) return gramsAllow(grams);
  return mayMatchText(record.bytes(), record.length(), grams);
}

bool FullScanFilter::mayMatch(const RecordView& record, const Grams128& grams, uint8_t traits) const {
  if ((traits & kTraitFoldsWide) != 0) return gramsAllow(grams);
  if (needles_.empty()) return true;
  for (const Needle& needle : needles_) {
    if (grams.covers(needle.grams128) && foldedContains(record.bytes(), record.length(), needle)) return true;
  }
  return false;
}

bool FullScanFilter::mayMatchText(const uint8_t* bytes, size_t length, uint64_t grams) const {
  if (needles_.empty()) return true;
  for (const Needle& needle : needles_) {
    if ((needle.grams & ~grams) == 0 && foldedContains(bytes, length, needle)) return true;
  }
  return false;
}

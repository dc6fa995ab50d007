// Search expressions as clients and other servers send them. An expression that reads must write
// back byteSize bytes that read again to the same bytes; it is matched against records of every
// tag type, its text form is made, and its keyword is taken out as the keyword index does, after
// which it still matches, writes and reads.
#include "index/Search.h"

#include <string>

#include "support/RoundTrip.h"
#include "support/SampleRecords.h"

namespace {

using namespace fuzz;

Bytes bytesOf(const Search& search) {
  Output out;
  require(search.toNetwork(out.stream()), "an expression that was read cannot be written");
  return out.bytes();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setUpProcess();
  Input in(data, size);
  Search search;
  if (!search.fromNetwork(in.stream())) {
    require(search.root == nullptr, "an unreadable expression leaves a root");
    return 0;
  }
  Bytes once = bytesOf(search);
  require(search.byteSize() == once.size(), "an expression's byteSize differs from what it writes");
  Search again;
  Input back(once);
  require(again.fromNetwork(back.stream()) && back.remaining() == 0,
          "a written expression does not read back");
  require(bytesOf(again) == once, "an expression read back writes other bytes");
  matchSamples(search);
  std::string text;
  search.toText(text);

  const tz_string& keyword = search.keyword();
  (void)keyword.length();
  require(search.root != nullptr, "taking the keyword leaves no expression");
  matchSamples(search);
  text.clear();
  search.toText(text);
  Bytes afterKeyword = bytesOf(search);
  require(search.byteSize() == afterKeyword.size(), "byteSize differs after the keyword was taken");
  return 0;
}

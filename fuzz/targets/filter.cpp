// Filter texts of the configuration (filter[N]). A text that parses gives an expression whose
// text form can be made, which matches records without fault, and which writes byteSize bytes.
// (It is not read back: a filter of many terms nests deeper than a client's expression may, and
// filters never travel.)
#include <string>

#include "index/FileFilter.h"
#include "index/Search.h"
#include "support/RoundTrip.h"
#include "support/SampleRecords.h"

using namespace fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setUpProcess();
  // A configuration value is a line of text: it ends at the first NUL.
  std::string text(reinterpret_cast<const char*>(data), size);
  Search* search = parseFilter(text.c_str());
  if (search == nullptr) return 0;
  Output out;
  require(search->toNetwork(out.stream()), "a parsed filter cannot be written");
  Bytes once = out.bytes();
  require(search->byteSize() == once.size(), "a filter's byteSize differs from what it writes");
  FileFilter filter(search);
  matchSamples(filter);
  std::string shown;
  filter.toText(shown);
  return 0;
}

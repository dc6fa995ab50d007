// The hash list file of the white list: the input is the file. The reader hands on at most one
// digest per 32 bytes of file (each comes from a line of 32 characters).
#include "records/HashList.h"
#include "support/FuzzProcess.h"

namespace {

using namespace fuzz;

class CountingSink : public HashSink {
 public:
  void addHash(const MD4Hash&) override { count++; }
  size_t count = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setUpProcess();
  CountingSink sink;
  loadHashes(&sink, scratchFile(data, size));
  require(sink.count <= size / 32, "more digests than the file has lines of 32 characters");
  return 0;
}

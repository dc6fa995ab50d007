// The server list file ("serverList.met"): the input is the file, loaded as at start-up (with a
// seed server for a list that is empty or cannot be read), and its addresses written as clients
// get them. Then the list goes through the server's own save and load: a file that the server
// saved loads to the same list, which saves to the same bytes. (The first save may differ from
// the input: a load adds the tags that every read record carries.)
#include <cstdio>
#include <string>

#include "servernet/ServerList.h"
#include "support/RoundTrip.h"

namespace {

using namespace fuzz;

Bytes fileBytes(const std::string& path) {
  Bytes bytes;
  FILE* in = fopen(path.c_str(), "rb");
  require(in != nullptr, "a saved list cannot be opened");
  int c;
  while ((c = fgetc(in)) != EOF) bytes.push_back(uint8_t(c));
  fclose(in);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setUpProcess();
  static const std::string first = scratchFolder() + "/first.met";
  static const std::string second = scratchFolder() + "/second.met";
  ServerList list;
  list.load(scratchFile(data, size), "10.0.0.9", 4661);
  Output addresses;
  list.writeAddresses(addresses.stream());
  require(list.save(first.c_str()), "a loaded list cannot be saved");
  ServerList again;
  again.load(first.c_str(), "", 4661);
  require(again.count() == list.count(), "a saved list loads with another count");
  require(again.save(second.c_str()), "a list loaded again cannot be saved");
  ServerList third;
  third.load(second.c_str(), "", 4661);
  require(third.count() == list.count(), "a saved list loads with another count");
  require(third.save(first.c_str()), "a list loaded again cannot be saved");
  require(fileBytes(first) == fileBytes(second),
          "a list that the server saved changes when loaded and saved");
  return 0;
}

// The user's proxy settings file (the stand-in for the registry): the input is the file, read as
// the socket layer reads it at start-up, which may add the program's missing values and write the
// file back. Reading it again must give the same settings.
#include <string>

#include "network/tz_proxy_registry.h"
#include "support/FuzzProcess.h"

using namespace fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setUpProcess();
  std::string path = scratchFile(data, size);
  tz_proxy_settings first;
  tz_read_proxy_settings(path, &first);
  tz_proxy_settings second;
  tz_read_proxy_settings(path, &second);
  require(first.proxyType == second.proxyType && first.proxyPort == second.proxyPort &&
              std::string(first.proxyHost.c_str()) == second.proxyHost.c_str() &&
              std::string(first.userName.c_str()) == second.userName.c_str() &&
              std::string(first.password.c_str()) == second.password.c_str(),
          "the settings file reads differently once it was read");
  return 0;
}

// Making the file index and its filters from the configuration.
#include "index/IndexSetup.h"

#include <cstring>
#include <string>

#include "index/FileFilter.h"
#include "index/KeywordIndex.h"
#include "index/Search.h"
#include "index/ScanIndex.h"
#include "index/WhiteListIndex.h"
#include "records/HashList.h"
#include "tzmin/string/tz_string.h"

FileIndex* makeFileIndex(const IndexSetup& setup) {
  const char* type = setup.type;
  // Only the exact strings "substring" and "white" pick other kinds; a null type falls through to
  // the keyword index.
  if (type != nullptr && strcmp(type, "substring") == 0) return new ScanIndex(setup.offers, setup.search);
  if (type != nullptr && strcmp(type, "white") == 0) {
    WhiteListIndex* index = new WhiteListIndex(setup.offers, setup.search);
    // Hashes are loaded before the index is returned; without whiteFile none are loaded here.
    if (setup.whiteFile != nullptr) loadHashes(index, setup.whiteFile);
    return index;
  }
  return new KeywordIndex(setup.offers, setup.search);
}

FileIndex* makeFileIndex(const char* type, const char* whiteFile) {
  // offers and search keep IndexSetup's defaults.
  IndexSetup setup;
  setup.type = type;
  setup.whiteFile = whiteFile;
  return makeFileIndex(setup);
}

int loadFilters(FileIndex* index, const std::function<bool(int index, tz_string& text)>& filterText,
                const std::function<void(FilterMessage kind, const char* text)>& report) {
  int added = 0;
  // There is no upper bound: only filterText returning false ends the loop.
  for (int i = 0;; i++) {
    tz_string text;
    if (!filterText(i, text)) break;
    Search* search = parseFilter(text.c_str());
    if (search == nullptr) {
      std::string line = "Bad filter: ";
      line += text.c_str();
      report(FilterMessage::kBad, line.c_str());
      // A filter that does not parse does not stop the loop; later indices are still read.
      continue;
    }
    FileFilter* filter = new FileFilter(search);
    std::string echo;
    // toText appends to echo and returns it, so the line end lands after the text form.
    filter->toText(echo) += '\n';
    report(FilterMessage::kEcho, echo.c_str());
    // The filter is handed to the index and not deleted here.
    index->addFilter(filter);
    added++;
  }
  return added;
}

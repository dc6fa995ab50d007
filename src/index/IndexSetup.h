// The configuration's part in making the file index: the kind chosen by the `type` setting, the
// limits on offers and search expressions, and the filters of the `filter[N]` settings. Called
// once by the server's start-up, on the main thread, before any other thread of the server
// runs.
#pragma once

#include <functional>

#include "index/OfferLimits.h"
#include "index/SearchLimits.h"

class FileIndex;
class tz_string;

// What the server hands to the file index when it is made.
struct IndexSetup {
  const char* type = nullptr;       // the `type` setting; null: the default
  const char* whiteFile = nullptr;  // the `whiteFile` setting; null: none
  OfferLimits offers;               // maxFilesPerClient, maxTagsPerRecord, maxTagLength
  SearchLimits search;              // maxSearchNodes, maxSearchBytes (refusals: the index's own)
};

// A new file index (owned by the caller) of the kind that setup.type names, compared with exact
// case: "substring" a ScanIndex, "white" a WhiteListIndex filled from the hash list file
// setup.whiteFile (when not null; "Unable to load hashes: %s" through the verbose channel when it
// cannot be read), anything else (also null or empty) a KeywordIndex. The caller then sizes it
// with init.
FileIndex* makeFileIndex(const IndexSetup& setup);
// The same with default limits.
FileIndex* makeFileIndex(const char* type, const char* whiteFile);

// How loadFilters reports.
enum class FilterMessage {
  kEcho,  // a filter that parsed: its text form and a line end; print with printLocked("%s", text)
  kBad,   // "Bad filter: <text>"; print with printLine("%s", text)
};

// Reads the filter texts filterText(0), filterText(1), ... until the first index for which it
// returns false. Each text that parses is reported (kEcho) and added to index; each that does not
// is reported (kBad) and skipped. Returns the number of filters added.
int loadFilters(FileIndex* index, const std::function<bool(int index, tz_string& text)>& filterText,
                const std::function<void(FilterMessage kind, const char* text)>& report);

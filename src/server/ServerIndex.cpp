// The file index from the settings (see ServerIndex.h).
#include "server/ServerIndex.h"

#include <cstddef>

#include "index/FileIndex.h"
#include "index/IndexSetup.h"
#include "server/ConsolePrinter.h"
#include "server/ServerSettings.h"
#include "tzmin/string/tz_string.h"

FileIndex* makeServerIndex(const ServerSettings& settings, ConsolePrinter& out, ClientActivity* activity,
                           tz_log_sink* log) {
  IndexSetup setup;
  // Without "tessarin.ini" no type is named at all (the default index, as for an empty type).
  setup.type = settings.fromFile ? settings.indexType.c_str() : nullptr;
  // Only a whiteFile key actually present in tessarin.ini is passed on; otherwise the index gets
  // null rather than the setting's empty default.
  setup.whiteFile = settings.hasWhiteFile ? settings.whiteFile.c_str() : nullptr;
  // These keys' ranges all start at 1, and readKeys keeps the default for a value out of range, so
  // these casts never wrap.
  setup.offers.maxFilesPerClient = static_cast<uint32_t>(settings.maxFilesPerClient);
  setup.offers.maxFiles = static_cast<uint32_t>(settings.maxFiles);
  setup.offers.maxTagsPerRecord = static_cast<uint32_t>(settings.maxTagsPerRecord);
  setup.offers.maxTagLength = static_cast<uint32_t>(settings.maxTagLength);
  setup.search.maxNodes = static_cast<uint32_t>(settings.maxSearchNodes);
  setup.search.maxBytes = static_cast<uint32_t>(settings.maxSearchBytes);
  FileIndex* index = makeFileIndex(setup);
  index->countOffersIn(activity);
  index->warnIn(log);
  loadFilters(
      index,
      [&settings](int number, tz_string& text) {
        // A number outside the filters read, such as 2 when two were read, answers false and
        // leaves text untouched.
        if (number < 0 || static_cast<size_t>(number) >= settings.filters.size()) return false;
        text = tz_string(settings.filters[static_cast<size_t>(number)].c_str());
        return true;
      },
      [&out](FilterMessage kind, const char* text) {
        // Echoes go out through printLocked; every other message kind, such as a filter that does
        // not parse, goes through printLine.
        if (kind == FilterMessage::kEcho) {
          out.printLocked("%s", text);
        } else {
          out.printLine("%s", text);
        }
      });
  return index;
}

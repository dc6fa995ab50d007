// The own record from the settings (see OwnRecord.h).
#include "server/OwnRecord.h"

#include "records/ServerRecord.h"
#include "records/SpecialTagTable.h"
#include "server/ServerSettings.h"

// Copies the settings' address and port into own, then sets the Name and Description tags only
// when settings.fromFile holds; otherwise own's tags stay untouched.
void fillOwnRecord(const ServerSettings& settings, ServerRecord* own) {
  own->address = settings.address;
  own->port = static_cast<uint32_t>(settings.port);
  if (!settings.fromFile) return;
  own->setById(kTagIdName, settings.serverName.c_str());
  own->setById(kTagIdDescription, settings.desc.c_str());
}

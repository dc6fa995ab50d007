// Lists of client records; see ClientMetaList.h.
#include "records/ClientMetaList.h"

#include "records/ClientMeta.h"
#include "tzmin/file/tz_file.h"
#include "tzmin/tz_err.h"

Meta* ClientMetaList::newElement() { return new ClientMeta(); }

bool ClientMetaList::fromClient(tz_file* stream, bool compact, uint32_t* shortfall) {
  *shortfall = 0;
  try {
    const uint32_t count = stream->read_32();
    for (uint32_t i = 0; i < count; i++) {
      // Running out of bytes before the first record is not a short offer: that record's read
      // fails and the call returns false. For example, count 5 followed by 3 whole records ends
      // here with *shortfall = 2.
      if (stream->remaining() == 0 && i > 0) {
        *shortfall = count - i;
        return true;
      }
      ClientMeta* record = new ClientMeta();
      if (!record->fromClient(stream, compact)) {
        delete record;
        tz_default_log().printVerbose("ERROR: MetaList::fromNetwork()\n");
        return false;
      }
      // Records added here stay in the list if a later record fails.
      add(record);
    }
    return true;
  } catch (const tz_err&) {
    return false;
  }
}

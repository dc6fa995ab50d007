// Lists of client records; see ClientMetaList.h.
#include "records/ClientMetaList.h"

#include "records/ClientMeta.h"

Meta* ClientMetaList::newElement() { return new ClientMeta(); }

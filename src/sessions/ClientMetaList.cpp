// Lists of client records; see ClientMetaList.h.
#include "sessions/ClientMetaList.h"

#include "sessions/ClientMeta.h"

Meta* ClientMetaList::newElement() { return new ClientMeta(); }

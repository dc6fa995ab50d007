// A list of client records (login records or file search results), with the
// network form of every record list: a 32-bit count, then each ClientMeta.
// A list filled by a search only refers to records that belong to others;
// its owner empties it without deleting them. Locking as MetaList.
#pragma once

#include "records/MetaList.h"

class ClientMetaList : public MetaList {
 public:
  ClientMetaList() = default;
  // A new empty ClientMeta (owned by the caller).
  Meta* newElement() override;
};

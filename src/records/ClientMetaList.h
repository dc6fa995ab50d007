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
  // Reads an offer of files as a client sends it: a record count, then the records
  // (ClientMeta::fromClient, compact forms when compact is set). When the bytes end exactly after
  // a whole record (so at least one), before the count is reached, the records read are the
  // offer and *shortfall receives how many were counted but not sent (a client leaves out files
  // it may not offer but still counts them). False for bytes that end inside a record or a
  // record that cannot be read; the records read before it stay in the list.
  bool fromClient(tz_file* stream, bool compact, uint32_t* shortfall);
};

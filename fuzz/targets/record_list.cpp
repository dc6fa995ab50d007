// Lists of records in network form (messages) and disk form (list files), of each list class the
// server reads: plain records, clients' records (offers, search results) and the server list, and
// offers as a client sends them (plain or compact tags). The first input byte picks the class and
// the form; the rest is the list. A list that reads must
// write back byteSize bytes (network) or its file form, and read back to the same bytes.
#include "records/ClientMetaList.h"
#include "records/MetaList.h"
#include "servernet/ServerList.h"
#include "support/RoundTrip.h"

namespace {

using namespace fuzz;

// What a list's disk form adds to byteSize: the format byte, less what each record's disk form
// leaves out of its network form.
int64_t diskOffset(int64_t headDropped, int count) { return 1 - headDropped * count; }

template <class T>
Bytes written(T& list, bool disk) {
  Output out;
  require(disk ? list.toDisk(out.stream()) : list.toNetwork(out.stream()),
          "a list that was read cannot be written");
  return out.bytes();
}

template <class T>
bool read(T& list, Input& in, bool disk) {
  return disk ? list.fromDisk(in.stream()) : list.fromNetwork(in.stream());
}

template <class T>
void readList(const uint8_t* data, size_t size, bool disk, int64_t headDropped) {
  T list;
  Input in(data, size);
  if (read(list, in, disk)) {
    Bytes once = written(list, disk);
    int64_t expected = int64_t(list.byteSize()) + (disk ? diskOffset(headDropped, list.metas.count()) : 0);
    require(expected == int64_t(once.size()), "a list's byteSize differs from what it writes");
    T again;
    Input back(once);
    require(read(again, back, disk) && back.remaining() == 0, "a written list does not read back whole");
    require(written(again, disk) == once, "a list read back writes other bytes");
    T copy;
    copy.copyFrom(&list);
    require(written(copy, disk) == once, "a copied list writes other bytes");
    again.clear();
    copy.clear();
  }
  list.clear();  // the records read, also those before a bad one
}

// An offer as a client sends it, compact forms allowed or not: what reads is kept in the plain
// forms, so its network form must read back as a plain list, to the same bytes.
void readOffer(const uint8_t* data, size_t size, bool compact) {
  ClientMetaList list;
  Input in(data, size);
  uint32_t shortfall = 0;
  if (list.fromClient(in.stream(), compact, &shortfall)) {
    Bytes once = written(list, false);
    require(int64_t(list.byteSize()) == int64_t(once.size()), "an offer's byteSize differs from what it writes");
    ClientMetaList again;
    Input back(once);
    require(again.fromNetwork(back.stream()) && back.remaining() == 0, "an offer read does not read back as plain");
    require(written(again, false) == once, "an offer read back writes other bytes");
    again.clear();
  }
  list.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setUpProcess();
  if (size < 1) return 0;
  bool disk = data[0] & 1;
  switch ((data[0] >> 1) % 4) {
    case 0:
      readList<MetaList>(data + 1, size - 1, disk, 0);
      break;
    case 1:
      readList<ClientMetaList>(data + 1, size - 1, disk, 22);
      break;
    case 2:
      readList<ServerList>(data + 1, size - 1, disk, 16);
      break;
    default:
      readOffer(data + 1, size - 1, disk);
      break;
  }
  return 0;
}

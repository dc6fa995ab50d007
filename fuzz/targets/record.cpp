// One record in network or disk form, of each record class the server reads: a plain record, a
// client's record (login record, offered file) and a server's record. The first input byte picks
// the class and the form; the rest is the record. A record that reads must be stable (RoundTrip.h);
// the text forms of its tags and its listing never run past their buffers.
#include "records/ClientMeta.h"
#include "records/Meta.h"
#include "records/ServerRecord.h"
#include "support/RoundTrip.h"

namespace {

using namespace fuzz;

// The tags of Meta's network form follow a header of this many bytes in each class.
const int64_t kClientHead = 22;
const int64_t kServerNetworkHead = 22;
const int64_t kServerDiskHead = 6;

template <class T>
void readOne(Input& in, bool disk, int64_t diskSizeOffset) {
  T record;
  bool (T::*read)(tz_file*) = disk ? &T::fromDisk : &T::fromNetwork;
  bool (T::*write)(tz_file*) = disk ? &T::toDisk : &T::toNetwork;
  if (!(record.*read)(in.stream())) return;
  requireStable<T>(record, write, read, disk ? diskSizeOffset : 0);
  char text[256];
  record.text("\x01", text, sizeof text);
  (void)record.intValueById(17);
  (void)record.floatValue("f");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setUpProcess();
  if (size < 1) return 0;
  Input in(data + 1, size - 1);
  bool disk = data[0] & 1;
  switch ((data[0] >> 1) % 3) {
    case 0:
      readOne<Meta>(in, disk, 0);
      break;
    case 1:
      // A client's record has no disk form of its own: on disk it is the plain record.
      readOne<ClientMeta>(in, disk, -kClientHead);
      break;
    default: {
      readOne<ServerRecord>(in, disk, kServerDiskHead - kServerNetworkHead);
      ServerRecord server;
      Input again(data + 1, size - 1);
      if (server.fromNetwork(again.stream())) {
        char name[64];
        server.displayName(name, sizeof name);
      }
      break;
    }
  }
  return 0;
}

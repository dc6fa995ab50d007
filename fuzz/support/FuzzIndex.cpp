// File indexes of the fuzz targets; see FuzzIndex.h.
#include "support/FuzzIndex.h"

#include "index/FileFilter.h"
#include "index/FileIndex.h"
#include "index/IndexSetup.h"
#include "records/ClientMeta.h"
#include "records/ClientMetaList.h"
#include "records/SpecialTagTable.h"

namespace fuzz {

FileIndex* makeIndex(int kind, bool files, uint32_t tableSize) {
  // kind % 3 picks the type name. Example: kind 3 gives 0, the null entry, the same as kind 0.
  static const char* const kTypes[] = {nullptr, "substring", "white"};
  FileIndex* index = makeFileIndex(kTypes[kind % 3], nullptr);
  index->init(tableSize);
  index->addFilter(new FileFilter(parseFilter("#FILENAME forbidden")));
  // One digest object is added, changed in its first byte, and added again, so the index lists two
  // digests that differ only there.
  MD4Hash listed;
  index->addHash(listed);
  listed.bytes[0] = 0x11;
  index->addHash(listed);
  if (!files) return index;
  ClientMetaList offer;
  const char* const names[] = {"Foo Bar.mp3", "foo baz.avi", "other.txt"};
  for (int i = 0; i < 3; i++) {
    ClientMeta* file = new ClientMeta();
    // For i = 0, 1, 2 the first digest byte is 0x00, 0x11, 0x22 and the size is 1000, 2000, 3000
    // bytes.
    file->hash.bytes[0] = uint8_t(i * 0x11);
    file->clientId = kOfferingClient;
    file->port = 4662;
    file->setById(kTagIdName, names[i]);
    uint32_t size = 1000u * uint32_t(i + 1);
    file->setById(kTagIdSize, &size);
    offer.add(file);
  }
  index->addFiles(&offer);
  offer.clear();
  return index;
}

}  // namespace fuzz

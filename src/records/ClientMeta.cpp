// Client records; see ClientMeta.h.
#include "records/ClientMeta.h"

#include "records/ClientTag.h"
#include "records/MetaTagInt.h"
#include "records/SpecialTagTable.h"
#include "records/WireFields.h"
#include "tzmin/file/tz_file.h"
#include "tzmin/tz_err.h"

namespace {
// hash, clientId and port.
const uint32_t kFixedBytes = 22;
}  // namespace

ClientMeta::~ClientMeta() {}

// port goes out as its low 16 bits only. A write error in the fixed fields returns false before
// any tag is written.
bool ClientMeta::toNetwork(tz_file* stream) {
  try {
    writeBytes(stream, hash.bytes, sizeof(hash.bytes));
    write32(stream, clientId);
    write16(stream, static_cast<uint16_t>(port));
  } catch (const tz_err&) {
    return false;
  }
  return Meta::toNetwork(stream);
}

bool ClientMeta::fromNetwork(tz_file* stream) {
  try {
    // Each field is stored as soon as it is read, so a short stream leaves the earlier ones set.
    stream->readAll(hash.bytes, sizeof(hash.bytes));
    clientId = stream->read_32();
    port = stream->read_16();
  } catch (const tz_err&) {
    return false;
  }
  return Meta::fromNetwork(stream);
}

bool ClientMeta::fromClient(tz_file* stream, bool compact) {
  if (!compact) return fromNetwork(stream);
  try {
    stream->readAll(hash.bytes, sizeof(hash.bytes));
    clientId = stream->read_32();
    port = stream->read_16();
    const uint32_t count = stream->read_32();
    // The smallest compact tag: type, one-byte name, one byte of value.
    if (exceedsRemaining(stream, uint64_t(count) * 3)) return false;
    for (uint32_t i = 0; i < count; i++) {
      uint32_t high = 0;
      MetaTag* tag = readClientTag(stream, true, &high);
      if (tag == nullptr) {
        tz_default_log().printVerbose("ERROR: Meta::fromNetwork()\n");
        return false;
      }
      if (high == 0) {
        tags.append(tag);
      } else if (tag->type == kTagInt && tag->tagId == kTagIdSize) {
        tags.append(tag);
        const char highName[2] = {static_cast<char>(kTagIdSizeHigh), '\0'};
        MetaTag* sizeHigh = makeTag(kTagInt, highName, &high);
        sizeHigh->tagId = kTagIdSizeHigh;
        tags.append(sizeHigh);
      } else {
        // A u64 beyond 32 bits under any other name has no plain form and is dropped.
        delete tag;
      }
    }
    return true;
  } catch (const tz_err&) {
    return false;
  }
}

// 22 is the hash (16), clientId (4) and port (2).
uint32_t ClientMeta::byteSize() { return Meta::byteSize() + kFixedBytes; }

void ClientMeta::copyFrom(const Meta* other) {
  if (other == nullptr || other == this) return;
  // A plain Meta as source leaves hash, clientId and port unchanged; only the tags are copied.
  if (const ClientMeta* client = dynamic_cast<const ClientMeta*>(other)) {
    hash = client->hash;
    clientId = client->clientId;
    port = client->port;
  }
  Meta::copyFrom(other);
}

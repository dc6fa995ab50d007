// Client records; see ClientMeta.h.
#include "records/ClientMeta.h"

#include "records/WireFields.h"
#include "tzmin/file/tz_file.h"
#include "tzmin/tz_err.h"

namespace {
// hash, clientId and port.
const uint32_t kFixedBytes = 22;
}  // namespace

ClientMeta::~ClientMeta() {}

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
    stream->readAll(hash.bytes, sizeof(hash.bytes));
    clientId = stream->read_32();
    port = stream->read_16();
  } catch (const tz_err&) {
    return false;
  }
  return Meta::fromNetwork(stream);
}

uint32_t ClientMeta::byteSize() { return Meta::byteSize() + kFixedBytes; }

void ClientMeta::copyFrom(const Meta* other) {
  if (other == nullptr || other == this) return;
  if (const ClientMeta* client = dynamic_cast<const ClientMeta*>(other)) {
    hash = client->hash;
    clientId = client->clientId;
    port = client->port;
  }
  Meta::copyFrom(other);
}

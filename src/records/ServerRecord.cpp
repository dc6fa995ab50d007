// Server records and their network and disk forms (see ServerRecord.h).
#include "records/ServerRecord.h"

#include <cstring>

#include "records/MetaTagString.h"
#include "records/ServerAddressText.h"
#include "records/SpecialTagTable.h"
#include "records/WireFields.h"
#include "tzmin/file/tz_file.h"

namespace {

// Integer tags that describe a server's load; a record read from outside starts them at 0.
const char kUsersTag[] = "users";
const char kFilesTag[] = "files";

}  // namespace

// Network form: 16 zero bytes, 4 of address and 2 of port, 22 in all. Disk form: only the 6. A
// write error raised on the way becomes false.
bool ServerRecord::writeHead(tz_file* stream, bool network) {
  // Nothing defined goes into the leading bytes; zeros say nothing about this server.
  static const uint8_t kZeros[kSkippedBytes] = {};
  try {
    if (network) writeBytes(stream, kZeros, kSkippedBytes);
    write32(stream, address);
    write16(stream, uint16_t(port));
    return true;
  } catch (const tz_err&) {
    return false;
  }
}

bool ServerRecord::readHead(tz_file* stream, bool network) {
  try {
    if (network) {
      uint8_t skipped[kSkippedBytes];
      stream->readAll(skipped, kSkippedBytes);
    }
    address = stream->read_32();
    port = stream->read_16();
    return true;
  } catch (const tz_err&) {
    return false;
  }
}

bool ServerRecord::toNetwork(tz_file* stream) { return writeHead(stream, true) && Meta::toNetwork(stream); }

bool ServerRecord::fromNetwork(tz_file* stream) {
  // afterRead runs only when head and tags are both read, so a failed read leaves preference and
  // failedCalls as they were.
  if (!readHead(stream, true) || !Meta::fromNetwork(stream)) return false;
  afterRead();
  return true;
}

bool ServerRecord::toDisk(tz_file* stream) {
  // failedCalls goes into the history tag before writing, and afterRead copies it back after
  // fromDisk, so the counter survives a disk round trip.
  setById(kTagIdHistory, &failedCalls);
  return writeHead(stream, false) && Meta::toDisk(stream);
}

bool ServerRecord::fromDisk(tz_file* stream) {
  if (!readHead(stream, false) || !Meta::fromDisk(stream)) return false;
  afterRead();
  return true;
}

// This is the network size: a record with 100 bytes of tags gives 122, though its disk form is
// 106.
uint32_t ServerRecord::byteSize() { return Meta::byteSize() + kNetworkHeadSize; }

void ServerRecord::copyFrom(const Meta* other) {
  if (other == nullptr || other == this) return;
  // A plain Meta source copies only the tags; the address, port and counters keep their values.
  if (const ServerRecord* server = dynamic_cast<const ServerRecord*>(other)) {
    ping = server->ping;
    failedCalls = server->failedCalls;
    preference = server->preference;
    address = server->address;
    port = server->port;
  }
  Meta::copyFrom(other);
}

void ServerRecord::afterRead() {
  preference = int32_t(intValueById(kTagIdPref));
  failedCalls = intValueById(kTagIdHistory);
  // After every read, ping is 0 in both tag and field, and users and files read 0 whatever the
  // source held.
  const uint32_t zero = 0;
  setById(kTagIdPing, &zero);
  ping = 0;
  set(kUsersTag, &zero, kTagInt);
  set(kFilesTag, &zero, kTagInt);
}

bool ServerRecord::setAddress(const char* dotted, uint32_t newPort) {
  port = newPort;
  // port is stored even when the text does not parse and the call returns false.
  address = tz_parse_dotted(dotted);
  return address != 0;
}

char* ServerRecord::displayName(char* buffer, int size) const {
  const SpecialTag* nameTag = specialTag(kTagIdName);
  MetaTag* tag = nameTag != nullptr ? findTag(nameTag->name) : nullptr;
  // A Name tag of another type, or one with empty text, falls back to the address.
  if (tag != nullptr && tag->type == kTagString) {
    const char* text = static_cast<MetaTagString*>(tag)->value.text();
    if (text != nullptr && text[0] != '\0') {
      tag->toText(buffer, size);
      return buffer;
    }
  }
  return tz_format_dotted(address, buffer);
}

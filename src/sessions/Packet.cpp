// Framing of TCP messages; see Packet.h.
//
// Receiving: the payload buffer starts small and doubles only when the bytes
// that arrived have filled it, up to the announced length, so a peer that
// announces much and sends little costs no more memory than it sent.
// Sending: while the header is not out yet, the header goes out in one write
// together with the first part of the payload. Writing a lone 5-byte header
// and then the payload would let Nagle's algorithm hold the payload back until
// the peer acknowledges the header, which a peer delaying its acknowledgements
// turns into a pause of tens of milliseconds on every small message.
#include "sessions/Packet.h"

#include <cstring>

#include "network/tz_socket.h"
#include "tzmin/file/tz_memory_file.h"
#include "tzmin/memory/tz_malloc.h"

namespace {

// The buffer a payload starts with on the receive side.
const uint32_t kFirstReceiveBytes = 16 * 1024;
// The send stream grows by this step when written past its end.
const uint32_t kGrowStep = 1024;
// How much of the payload goes out together with the header.
const uint32_t kCoalesceBytes = 16 * 1024;

uint32_t readLength(const uint8_t* header) {
  return uint32_t(header[1]) | uint32_t(header[2]) << 8 | uint32_t(header[3]) << 16 |
         uint32_t(header[4]) << 24;
}

}  // namespace

Packet::Packet()
    : header{}, headerDone(0), length(0), bodyDone(0), body(nullptr), receiving(nullptr), capacity(0) {}

Packet::Packet(uint32_t size) : Packet() {
  void* block = tz_malloc(size);
  memset(block, 0, size);
  body = new tz_memory_file(block, size, kGrowStep);
  setLength(size);
}

Packet::~Packet() { reset(); }

void Packet::setLength(uint32_t value) {
  length = value;
  header[0] = kMarker;
  header[1] = static_cast<uint8_t>(value);
  header[2] = static_cast<uint8_t>(value >> 8);
  header[3] = static_cast<uint8_t>(value >> 16);
  header[4] = static_cast<uint8_t>(value >> 24);
}

uint8_t* Packet::buffer() const { return body ? body->data() : receiving; }

const uint8_t* Packet::payload() const { return buffer(); }

uint32_t Packet::bufferCapacity() const { return body ? body->capacity() : capacity; }

void Packet::fixLength() {
  if (body) setLength(body->tell());
}

void Packet::reset() {
  if (body) {
    tz_free(body->data());
    delete body;
    body = nullptr;
  }
  tz_free(receiving);
  receiving = nullptr;
  capacity = 0;
  memset(header, 0, sizeof(header));
  headerDone = 0;
  length = 0;
  bodyDone = 0;
}

Packet* Packet::clone() const {
  Packet* copy = new Packet(length);
  if (length) memcpy(copy->body->data(), buffer(), length);
  return copy;
}

void Packet::growReceiveBuffer() {
  uint32_t wanted = capacity == 0 ? kFirstReceiveBytes : capacity * 2;
  if (wanted > length || wanted < capacity) wanted = length;
  receiving = static_cast<uint8_t*>(tz_realloc(receiving, wanted));
  capacity = wanted;
}

int Packet::read(tz_socket* socket, int* count) {
  *count = 0;
  if (headerDone < kHeaderSize) {
    int n = socket->read(header + headerDone, kHeaderSize - headerDone);
    if (n < 0) return kFailed;
    if (n == 0) return kPending;
    headerDone += n;
    *count += n;
    if (headerDone < kHeaderSize) return kPending;
    if (header[0] != kMarker) return kFailed;
    length = readLength(header);
    // A payload of 0 bytes could never complete (the type byte is part of it),
    // and one beyond the bound is refused rather than collected.
    if (length == 0 || length > kMaxPayload) return kFailed;
  }
  if (body) return kFinished;  // complete already; reset before the next message
  if (bodyDone == capacity) growReceiveBuffer();
  int n = socket->read(receiving + bodyDone, static_cast<int>(capacity - bodyDone));
  if (n < 0) return kFailed;
  if (n == 0) return kPending;
  bodyDone += n;
  *count += n;
  if (bodyDone < length) return kPending;
  // Complete: the payload becomes the body stream, positioned at the type byte.
  body = new tz_memory_file(receiving, length, 0);
  receiving = nullptr;
  capacity = 0;
  return kFinished;
}

int Packet::write(tz_socket* socket, int* count) {
  *count = 0;
  const uint8_t* data = buffer();
  if (headerDone < kHeaderSize) {
    // The rest of the header and the first part of the payload in one write.
    uint8_t first[kHeaderSize + kCoalesceBytes];
    uint32_t headerRest = kHeaderSize - headerDone;
    uint32_t bodyPart = length - bodyDone;
    if (bodyPart > kCoalesceBytes) bodyPart = kCoalesceBytes;
    memcpy(first, header + headerDone, headerRest);
    if (bodyPart) memcpy(first + headerRest, data + bodyDone, bodyPart);
    int n = socket->write(first, static_cast<int>(headerRest + bodyPart));
    if (n < 0) return kFailed;
    if (n == 0) return kPending;
    *count += n;
    uint32_t headerMoved = static_cast<uint32_t>(n) < headerRest ? n : headerRest;
    headerDone += headerMoved;
    bodyDone += n - headerMoved;
    if (headerDone < kHeaderSize) return kPending;
  }
  if (bodyDone < length) {
    int n = socket->write(data + bodyDone, static_cast<int>(length - bodyDone));
    if (n < 0) return kFailed;
    if (n == 0) return kPending;
    bodyDone += n;
    *count += n;
  }
  return bodyDone < length ? kPending : kFinished;
}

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

#include <zlib.h>

#include <algorithm>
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

Packet::~Packet() {
  reset();
  dropAhead();
}

void Packet::onSent() {}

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
  arrivedCompressed_ = false;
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

void Packet::dropAhead() {
  tz_free(ahead);
  ahead = nullptr;
  aheadLength = 0;
  aheadPos = 0;
}

void Packet::keepAhead(const uint8_t* from, uint32_t count) {
  if (count == 0) {
    dropAhead();
  } else if (ahead != nullptr && from >= ahead && from < ahead + aheadLength) {
    aheadPos = static_cast<uint32_t>(from - ahead);
  } else {
    // Taken from a read's stage: only a peer that sends its next message
    // before the reply to the last one gets here.
    dropAhead();
    ahead = static_cast<uint8_t*>(tz_malloc(count));
    memcpy(ahead, from, count);
    aheadLength = count;
  }
}

int Packet::read(tz_socket* socket, int* count) {
  *count = 0;
  // The bytes at hand: those read ahead before, else, at the start of a
  // message, those of one read of up to kReadAhead.
  uint8_t stage[kReadAhead];
  const uint8_t* at = ahead + aheadPos;
  uint32_t left = aheadLength - aheadPos;
  bool staged = false;
  if (headerDone < kHeaderSize) {
    // Twice at most: the bytes read ahead may end within the header.
    while (headerDone < kHeaderSize && !staged) {
      if (left == 0) {
        dropAhead();  // all taken
        int n = socket->read(stage, static_cast<int>(sizeof(stage)));
        if (n < 0) return kFailed;
        if (n == 0) return kPending;
        *count += n;
        at = stage;
        left = static_cast<uint32_t>(n);
        staged = true;
      }
      uint32_t part = std::min(left, static_cast<uint32_t>(kHeaderSize - headerDone));
      memcpy(header + headerDone, at, part);
      headerDone += part;
      at += part;
      left -= part;
    }
    if (headerDone < kHeaderSize) return kPending;  // the stage is all taken
    if (header[0] != kMarker && !(acceptCompressed && header[0] == kCompressedMarker)) {
      dropAhead();
      return kFailed;
    }
    length = readLength(header);
    // A payload of 0 bytes could never complete (the type byte is part of it),
    // and one beyond the bound is refused rather than collected.
    if (length == 0) {
      dropAhead();
      return kFailed;
    }
    if (length > maxPayload || length > kMaxPayload) {
      lengthRefused = true;
      dropAhead();
      return kFailed;
    }
  }
  if (body) {  // complete already; reset before the next message
    keepAhead(at, left);
    return kFinished;
  }
  while (left > 0 && bodyDone < length) {
    if (bodyDone == capacity) growReceiveBuffer();
    uint32_t part = std::min(left, capacity - bodyDone);
    memcpy(receiving + bodyDone, at, part);
    bodyDone += part;
    at += part;
    left -= part;
  }
  keepAhead(at, left);
  if (bodyDone < length && left == 0) {
    // The rest straight into the payload buffer: a read that cannot pass
    // the message's end.
    if (bodyDone == capacity) growReceiveBuffer();
    int n = socket->read(receiving + bodyDone, static_cast<int>(capacity - bodyDone));
    if (n < 0) return kFailed;
    bodyDone += n;
    *count += n;
  }
  if (bodyDone < length) return kPending;
  if (header[0] == kCompressedMarker && !inflatePayload()) return kFailed;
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

bool Packet::inflatePayload() {
  // The message grows into a buffer that starts at a few times the frame and
  // doubles, never past maxPayload: a small frame that inflates without end
  // costs no more than a plain message of maxPayload bytes would.
  const uint32_t limit = std::min(maxPayload, kMaxPayload);
  if (length < 2) {
    inflateRefused = InflateRefusal::kCorrupt;
    return false;
  }
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) {
    inflateRefused = InflateRefusal::kCorrupt;
    return false;
  }
  uint32_t size = std::min(limit, std::max<uint32_t>(4096, length * 4));
  uint8_t* message = static_cast<uint8_t*>(tz_malloc(size));
  message[0] = receiving[0];  // the type travels uncompressed
  stream.next_in = receiving + 1;
  stream.avail_in = length - 1;
  uint32_t produced = 1;
  int result = Z_OK;
  while (true) {
    stream.next_out = message + produced;
    stream.avail_out = size - produced;
    result = inflate(&stream, Z_NO_FLUSH);
    produced = size - stream.avail_out;
    if (result != Z_OK) break;
    if (stream.avail_out != 0) {  // input used up before the stream's end
      result = Z_DATA_ERROR;
      break;
    }
    if (size == limit) {
      // Full at the bound: the stream must end exactly here.
      uint8_t probe;
      stream.next_out = &probe;
      stream.avail_out = 1;
      result = inflate(&stream, Z_NO_FLUSH);
      if (result == Z_STREAM_END && stream.avail_out == 1) break;
      // A byte past the bound makes the message too large; a stream that gives none is cut
      // short or damaged.
      const bool beyond = stream.avail_out == 0;
      inflateEnd(&stream);
      tz_free(message);
      inflateRefused = beyond ? InflateRefusal::kTooLarge : InflateRefusal::kCorrupt;
      return false;
    }
    size = size > limit / 2 ? limit : size * 2;
    message = static_cast<uint8_t*>(tz_realloc(message, size));
  }
  const bool whole = result == Z_STREAM_END && stream.avail_in == 0;
  inflateEnd(&stream);
  if (!whole) {
    tz_free(message);
    inflateRefused = InflateRefusal::kCorrupt;
    return false;
  }
  tz_free(receiving);
  receiving = message;
  capacity = size;
  setLength(produced);
  bodyDone = produced;
  arrivedCompressed_ = true;
  return true;
}

bool Packet::compress() {
  if (body == nullptr || headerDone != 0 || compressed() || length < kCompressFrom) return false;
  const uint8_t* message = body->data();
  // The fastest level: a result page then costs about a third of the CPU of the default level,
  // for frames some 10% larger (measured in bench/micro/CompressionBench).
  uLongf packed = compressBound(length - 1);
  uint8_t* frame = static_cast<uint8_t*>(tz_malloc(packed + 1));
  frame[0] = message[0];
  if (compress2(frame + 1, &packed, message + 1, length - 1, Z_BEST_SPEED) != Z_OK || packed + 1 >= length) {
    tz_free(frame);
    return false;
  }
  tz_free(body->data());
  delete body;
  const uint32_t frameLength = static_cast<uint32_t>(packed + 1);
  body = new tz_memory_file(frame, frameLength, kGrowStep);
  setLength(frameLength);
  header[0] = kCompressedMarker;
  return true;
}

// One framed TCP message: the marker byte 0xE3, the payload length (unsigned
// 32-bit little-endian) and the payload, whose first byte is the message type.
// A compressed frame has the marker 0xD4 instead: its payload is the type byte
// followed by a zlib stream (RFC 1950) that inflates to the rest of the
// message; only peers that were granted compression exchange them.
// read and write move a packet through a non-blocking socket piece by piece
// across readiness cycles. A packet belongs to one thread at a time (the
// worker serving its connection, or the sender until it is queued).
#pragma once

#include <cstdint>

class tz_memory_file;
class tz_socket;

class Packet {
 public:
  // The protocol marker, byte 0 of every header.
  static constexpr uint8_t kMarker = 0xE3;
  // The marker of a compressed frame.
  static constexpr uint8_t kCompressedMarker = 0xD4;
  static constexpr int kHeaderSize = 5;
  // The largest payload a peer may announce; a larger length closes the
  // connection. The biggest message a client sends is its offer of shared
  // files: a record of a file takes some 100 to 300 bytes on the wire, so an
  // offer of 20,000 files stays well below this bound, while one peer cannot
  // make the server hold more than this for its message.
  static constexpr uint32_t kMaxPayload = 8u * 1024 * 1024;

  // Results of read and write.
  static constexpr int kPending = 0;   // not finished; go on at the next readiness
  static constexpr int kFinished = 1;  // the whole message moved
  static constexpr int kFailed = 2;    // the peer closed, the socket failed or the header is bad

  // An empty packet to receive into.
  Packet();
  // A packet to send: a zeroed payload buffer of size bytes, length size,
  // header 0xE3 and size. The sender writes the type and the fields into body
  // (which grows in steps of 1024 bytes when written past its end).
  explicit Packet(uint32_t size);
  Packet(const Packet&) = delete;
  Packet& operator=(const Packet&) = delete;

  // Frees the payload buffer.
  virtual ~Packet();
  // Writes the rest of the header and the payload. *count receives the bytes
  // moved by this call. kFinished once the last payload byte has gone out.
  virtual int write(tz_socket* socket, int* count);
  // Called by the sending connection's worker once the packet has gone out
  // completely, just before it is deleted. Nothing here; a reply after which
  // the connection is to close (a refused version) closes it here, so that
  // the peer does receive it.
  virtual void onSent();

  // Reads the rest of the header, then a piece of the payload. *count receives
  // the bytes moved from the socket. kFailed for a closed peer, a marker other
  // than 0xE3, a length of 0 or above maxPayload (lengthRefused is set then).
  // kFinished when the payload is complete: body then reads the payload from
  // its first byte (the type).
  // A message's first read takes up to kReadAhead bytes at once, so that a
  // small message comes in one call; bytes past its end (the start of the
  // messages that follow) are kept for the next read, which takes them
  // before the socket (hasReadAhead). At most two reads of the socket a call.
  int read(tz_socket* socket, int* count);
  // The most bytes a message's first read takes.
  static constexpr uint32_t kReadAhead = 2048;
  // True when a read took bytes of the next message: the next read finds
  // them without the socket being readable.
  bool hasReadAhead() const { return aheadPos < aheadLength; }
  // Sets length (and header bytes 1 to 4) to the bytes written into body, that
  // is body's position. For messages whose size is known only after writing.
  void fixLength();
  // Frees the buffer and sets headerDone, length, bodyDone and the header to 0.
  // Bytes read ahead stay: they are the next message's.
  void reset();
  // A new packet (the caller owns it) with the same length and a copy of the
  // payload, ready to be sent.
  Packet* clone() const;

  // Sending side, before the first byte goes out: replaces the payload by its
  // compressed frame when that is smaller; payloads below kCompressFrom stay
  // as they are (their frames would hardly shrink). True when compressed.
  bool compress();
  static constexpr uint32_t kCompressFrom = 128;
  // True when the header's marker is that of a compressed frame (send side:
  // compress took; receive side: the message arrived compressed).
  bool compressed() const { return arrivedCompressed_ || header[0] == kCompressedMarker; }

  // Why read refused a compressed frame (kept by reset, like lengthRefused).
  enum class InflateRefusal : uint8_t {
    kNone,
    kTooLarge,  // it inflates beyond maxPayload
    kCorrupt,   // not one whole zlib stream, or bytes after its end
  };

  // The payload bytes (length of them), or null when there is no buffer.
  const uint8_t* payload() const;
  // Bytes of buffer held for the payload so far (receive side: grows with the
  // bytes that arrive, not with the announced length).
  uint32_t bufferCapacity() const;

  // The largest payload read accepts (at most kMaxPayload); kept by reset.
  // Its owner lowers it while a smaller bound applies (a message before login).
  uint32_t maxPayload = kMaxPayload;
  // Set when read refused a header for announcing more than maxPayload. Kept
  // by reset: the connection closes on that refusal, and its owner may still
  // want to know why.
  bool lengthRefused = false;
  // Whether read takes compressed frames (kept by reset); a 0xD4 marker is
  // refused like any other unknown one while this is false. A compressed
  // message must inflate to at most maxPayload bytes.
  bool acceptCompressed = false;
  InflateRefusal inflateRefused = InflateRefusal::kNone;

  uint8_t header[kHeaderSize];  // as it travels: marker, then length little-endian
  int32_t headerDone;           // header bytes read or written so far (0 to 5)
  uint32_t length;              // payload length
  uint32_t bodyDone;            // payload bytes read or written so far
  // Owned: the stream over the payload buffer, or null. On the receive side it
  // exists once the payload is complete; the buffer it shows is owned by the
  // packet and freed by reset and the destructor.
  tz_memory_file* body;

 private:
  void setLength(uint32_t value);
  // Payload buffer: body's buffer when body exists, else the one being filled.
  uint8_t* buffer() const;
  // Makes room for more payload bytes as they arrive: doubles the buffer, at
  // most to length.
  void growReceiveBuffer();

  // Keeps the bytes at hand that the message did not take: from (the
  // read-ahead buffer itself, or a read's stage) and count.
  void keepAhead(const uint8_t* from, uint32_t count);
  void dropAhead();
  // Replaces the complete compressed payload in receiving by the message it
  // inflates to. False (inflateRefused set) for one that cannot be taken.
  bool inflatePayload();

  uint8_t* receiving;  // owned: payload buffer while it is being received
  uint32_t capacity;   // bytes of receiving
  // Owned: bytes read past the end of a message, aheadPos to aheadLength
  // not taken yet; null when none.
  uint8_t* ahead = nullptr;
  uint32_t aheadLength = 0;
  uint32_t aheadPos = 0;
  // Receive side: the message in body came as a compressed frame.
  bool arrivedCompressed_ = false;
};

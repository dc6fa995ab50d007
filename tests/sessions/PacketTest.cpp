// Framing: assembling messages from a stream piece by piece, refusing bad
// headers, and writing packets out whole.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <zlib.h>

#include <memory>
#include <thread>

#include "network/tz_socket.h"
#include "sessions/Packet.h"
#include "sessions/SessionTestSupport.h"
#include "tzmin/file/tz_memory_file.h"

namespace {

class PacketTest : public ::testing::Test {
 protected:
  // The fixture's socket takes ownership of pair.local, and the ASSERT ends the test before a null
  // socket could be used.
  void SetUp() override {
    pair = makeStreamPair();
    ASSERT_NE(nullptr, pair.local);
    socket.reset(pair.local);
  }
  // Only the peer end is closed here, because the local end belongs to socket and goes with it.
  void TearDown() override { closePeer(pair); }

  // One read call; the bytes it moved go to moved.
  int readOnce() {
    int count = 0;
    int result = packet.read(socket.get(), &count);
    moved += count;
    return result;
  }
  // The text covers packet.length bytes and starts with the type byte: a frame of type 0x16 with
  // "abc" gives length 4 and "\x16abc".
  std::string payloadText() const {
    return std::string(reinterpret_cast<const char*>(packet.payload()), packet.length);
  }

  StreamPair pair;
  std::unique_ptr<tz_socket> socket;
  Packet packet;
  int moved = 0;
};

// Every byte before the last leaves the packet pending, whether it falls in the header or the
// payload, and only the final byte finishes it. moved ends at 5 header bytes plus 4 payload bytes,
// which is 9.
TEST_F(PacketTest, HeaderArrivingOneByteAtATimeIsAssembled) {
  std::string message = frame(0x16, "abc");
  for (size_t i = 0; i + 1 < message.size(); i++) {
    writeAll(pair.peer, message.substr(i, 1));
    EXPECT_EQ(Packet::kPending, readOnce()) << "after byte " << i;
  }
  writeAll(pair.peer, message.substr(message.size() - 1));
  ASSERT_EQ(Packet::kFinished, readOnce());
  EXPECT_EQ(int(message.size()), moved);
  EXPECT_EQ(4u, packet.length);
  // body reads from the start of the payload, so its first byte is the type.
  EXPECT_EQ(0x16, packet.body->read_8());
  EXPECT_EQ("\x16" "abc", payloadText());
}

TEST_F(PacketTest, TwoMessagesInOneSegmentAreReadOneAfterTheOther) {
  writeAll(pair.peer, frame(0x14) + frame(0x15, "xy"));
  ASSERT_EQ(Packet::kFinished, readOnce());
  EXPECT_EQ("\x14", payloadText());
  // reset clears the first message, yet the second still comes out whole on the next read. This
  // holds whether its bytes are still on the socket or were already read ahead.
  packet.reset();
  ASSERT_EQ(Packet::kFinished, readOnce());
  EXPECT_EQ("\x15xy", payloadText());
}

// A socket that counts its reads.
class CountingSocket : public tz_socket {
 public:
  // Every call goes through to tz_socket::read. The only change is the count of calls.
  explicit CountingSocket(int handle) : tz_socket(handle, TZ_SOCKET_TCP) {}
  int read(void* buffer, int count) override {
    reads++;
    return tz_socket::read(buffer, count);
  }
  int reads = 0;
};

TEST_F(PacketTest, SmallMessageTakesOneReadAndKeepsWhatFollowsForTheNext) {
  // releaseHandle moves the descriptor out of the fixture's socket, so only counting reads from
  // it.
  CountingSocket counting(socket->releaseHandle());
  std::string next = frame(0x1C, "next");
  // The written bytes are a frame with a 17-byte payload (type plus 16 'd') followed by the first
  // 3 bytes of the next frame's header.
  writeAll(pair.peer, frame(0x19, std::string(16, 'd')) + next.substr(0, 3));
  int count = 0;
  ASSERT_EQ(Packet::kFinished, packet.read(&counting, &count));
  EXPECT_EQ(1, counting.reads);
  // A single read takes all that is waiting: 5 header bytes, 17 payload bytes and 3 bytes of the
  // next header, 25 in all.
  EXPECT_EQ(int(5 + 17 + 3), count);
  EXPECT_EQ("\x19" + std::string(16, 'd'), payloadText());
  EXPECT_TRUE(packet.hasReadAhead());
  packet.reset();
  // The next header begins with the bytes read ahead and ends on the socket.
  writeAll(pair.peer, next.substr(3));
  // The 3 bytes read ahead supply the start of the header, so the rest of the header and the
  // "\x1Cnext" payload need just one more socket read.
  ASSERT_EQ(Packet::kFinished, packet.read(&counting, &count));
  EXPECT_EQ("\x1Cnext", payloadText());
  EXPECT_FALSE(packet.hasReadAhead());
  EXPECT_EQ(2, counting.reads);
}

// The first four bytes leave the read pending, so the header is judged only once all 5 of its
// bytes are in.
TEST_F(PacketTest, WrongMarkerFailsAtTheFifthByte) {
  std::string bad = header(1, 0xE4);
  for (int i = 0; i < 4; i++) {
    writeAll(pair.peer, bad.substr(i, 1));
    EXPECT_EQ(Packet::kPending, readOnce());
  }
  writeAll(pair.peer, bad.substr(4, 1));
  EXPECT_EQ(Packet::kFailed, readOnce());
}

TEST_F(PacketTest, RefusedLengthsFail) {
  // The three lengths are 0, one past kMaxPayload and the largest uint32. All are refused from the
  // header alone, before the trailing "xx" matters.
  for (uint32_t length : {0u, Packet::kMaxPayload + 1, 0xFFFFFFFFu}) {
    SCOPED_TRACE(length);
    packet.reset();
    writeAll(pair.peer, header(length) + "xx");
    EXPECT_EQ(Packet::kFailed, readOnce());
    // Drop what is left of this case before the next.
    char sink[16];
    // MSG_DONTWAIT makes recv return -1 once nothing is left, so the drain never blocks and the
    // next case starts on an empty stream.
    while (recv(socket->descriptor(), sink, sizeof(sink), MSG_DONTWAIT) > 0) {
    }
  }
}

TEST_F(PacketTest, ALoweredBoundRefusesLongerHeadersAndSaysSo) {
  // With maxPayload at 100, a type byte plus 99 bytes (100 in all) is taken, which shows the bound
  // is inclusive.
  packet.maxPayload = 100;
  writeAll(pair.peer, frame(0x01, std::string(99, 'a')));
  ASSERT_EQ(Packet::kFinished, readOnce()) << "exactly the bound";
  EXPECT_FALSE(packet.lengthRefused);
  packet.reset();
  // reset clears the message but keeps the lowered bound, so the next header is judged by 100 too.
  EXPECT_EQ(100u, packet.maxPayload) << "kept by reset";
  writeAll(pair.peer, header(101) + "x");
  EXPECT_EQ(Packet::kFailed, readOnce());
  EXPECT_TRUE(packet.lengthRefused);
  // The header announcing 101 is refused before any buffer is made for its payload.
  EXPECT_EQ(0u, packet.bufferCapacity()) << "nothing allocated for it";
}

TEST_F(PacketTest, AnnouncedLengthIsNotAllocatedBeforeItArrives) {
  // The header announces the full kMaxPayload, but only 100 payload bytes follow.
  writeAll(pair.peer, header(Packet::kMaxPayload) + std::string(100, 'a'));
  EXPECT_EQ(Packet::kPending, readOnce());
  // All 105 bytes that arrived were taken, 5 of header and 100 of payload. The buffer stays within
  // 64 KiB, so it grows with the bytes received rather than with the announced length.
  EXPECT_EQ(105, moved);
  EXPECT_LE(packet.bufferCapacity(), 64u * 1024);
}

TEST_F(PacketTest, LargePayloadIsAssembledAsItArrives) {
  std::string fields(3 * 1024 * 1024 + 17, '\0');
  // The pattern i*7 varies from byte to byte, so a lost or misplaced chunk shows in the final
  // comparison.
  for (size_t i = 0; i < fields.size(); i++) fields[i] = char(i * 7);
  std::string message = frame(0x15, fields);
  std::thread writer([&] { writeAll(pair.peer, message); });
  int result = Packet::kPending;
  // A writer thread fills the stream while this loop polls, sleeping 100 µs between pending reads.
  // The loop is capped at a million rounds.
  for (int i = 0; i < 1000000 && result == Packet::kPending; i++) {
    result = readOnce();
    if (result == Packet::kPending) usleep(100);
  }
  writer.join();
  ASSERT_EQ(Packet::kFinished, result);
  EXPECT_EQ("\x15" + fields, payloadText());
}

TEST_F(PacketTest, ReadFromAClosedPeerFails) {
  // The header promises 10 bytes that never come. Once the peer has closed, the read fails instead
  // of staying pending.
  writeAll(pair.peer, header(10));
  closePeer(pair);
  EXPECT_EQ(Packet::kFailed, readOnce());
}

TEST_F(PacketTest, WrittenPacketArrivesWithItsHeader) {
  // Packet(4) sizes the payload at 4 bytes. The write sends 5 header bytes plus these 4, which is
  // 9.
  Packet out(4);
  out.body->write_8(0x40);
  out.body->write_8(1);
  out.body->write_8(2);
  out.body->write_8(3);
  int count = 0;
  ASSERT_EQ(Packet::kFinished, out.write(socket.get(), &count));
  EXPECT_EQ(9, count);
  std::string payload;
  ASSERT_TRUE(readMessage(pair.peer, &payload));
  EXPECT_EQ(std::string("\x40\x01\x02\x03", 4), payload);
}

TEST_F(PacketTest, FixLengthCutsToWhatWasWrittenAndGrowsPastTheEstimate) {
  Packet small(100);
  small.body->write_8(0x38);
  // fixLength sets length to the bytes actually written, here 1 of the estimated 100, and writes a
  // header equal to header(1).
  small.fixLength();
  EXPECT_EQ(1u, small.length);
  EXPECT_EQ(header(1), std::string(reinterpret_cast<char*>(small.header), 5));

  Packet grown(2);
  // The 3000 writes go past the estimate of 2. The body grows to hold them, and fixLength records
  // all 3000.
  for (int i = 0; i < 3000; i++) grown.body->write_8(uint8_t(i));
  grown.fixLength();
  EXPECT_EQ(3000u, grown.length);
  int count = 0;
  ASSERT_EQ(Packet::kFinished, grown.write(socket.get(), &count));
  std::string payload;
  ASSERT_TRUE(readMessage(pair.peer, &payload));
  ASSERT_EQ(3000u, payload.size());
  EXPECT_EQ(char(2999 & 0xFF), payload[2999]);
}

TEST_F(PacketTest, CloneCopiesThePayloadAndResetEmpties) {
  Packet original(3);
  original.body->write("abc", 3);
  std::unique_ptr<Packet> copy(original.clone());
  EXPECT_EQ(3u, copy->length);
  EXPECT_EQ(0, memcmp(copy->payload(), "abc", 3));
  // The copy has its own buffer, so resetting the original leaves it intact.
  EXPECT_NE(copy->payload(), original.payload());
  original.reset();
  EXPECT_EQ(0u, original.length);
  EXPECT_EQ(0, original.headerDone);
  EXPECT_EQ(nullptr, original.payload());
  // After reset, the header is 5 zero bytes and headerDone is 0, so the packet can assemble a
  // fresh frame.
  EXPECT_EQ(std::string(5, '\0'), std::string(reinterpret_cast<char*>(original.header), 5));
}

TEST_F(PacketTest, WriteIntoAFullSocketGoesOnWhenThereIsRoom) {
  int small = 4096;
  // A 4096-byte send buffer keeps the 2 MiB packet from leaving in one call. The first write
  // returns pending while no reader drains the peer.
  setsockopt(socket->descriptor(), SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
  const uint32_t size = 2 * 1024 * 1024;
  Packet big(size);
  for (uint32_t i = 0; i < size; i++) big.body->write_8(uint8_t(i * 13));
  int count = 0;
  EXPECT_EQ(Packet::kPending, big.write(socket.get(), &count));
  std::string payload;
  std::thread reader([&] { readMessage(pair.peer, &payload, 30000); });
  int result = Packet::kPending;
  for (int i = 0; i < 1000000 && result == Packet::kPending; i++) {
    // Each call carries on from where the last one stopped, until the reader thread has drained
    // everything.
    result = big.write(socket.get(), &count);
    if (result == Packet::kPending) usleep(100);
  }
  reader.join();
  ASSERT_EQ(Packet::kFinished, result);
  ASSERT_EQ(size, payload.size());
  EXPECT_EQ(0, memcmp(big.payload(), payload.data(), size));
}

TEST_F(PacketTest, WriteToAClosedPeerFails) {
  closePeer(pair);
  Packet out(1);
  int count = 0;
  EXPECT_EQ(Packet::kFailed, out.write(socket.get(), &count));
}

// A compressed frame: 0xD4, the length, the type, then stream (the zlib form of fields unless
// given).
std::string compressedFrame(uint8_t type, const std::string& fields) {
  // compressBound gives room for the worst case. compress lowers packed to the real size, and
  // resize trims the string to it.
  uLongf packed = compressBound(fields.size());
  std::string stream(packed, '\0');
  compress(reinterpret_cast<Bytef*>(&stream[0]), &packed, reinterpret_cast<const Bytef*>(fields.data()), fields.size());
  stream.resize(packed);
  // The length counts the type byte plus the stream, so it is stream.size() + 1.
  return header(uint32_t(stream.size() + 1), Packet::kCompressedMarker) + char(type) + stream;
}

TEST_F(PacketTest, CompressedPacketShrinksAndInflatesToTheSameMessage) {
  std::string fields;
  // The 400 pieces repeat seven texts, which compresses well enough to end below a quarter of the
  // original size.
  for (int i = 0; i < 400; i++) fields += "result number " + std::to_string(i % 7) + "; ";
  Packet out(uint32_t(fields.size() + 1));
  out.body->write_8(0x33);
  out.body->write(fields.data(), uint32_t(fields.size()));
  ASSERT_TRUE(out.compress());
  EXPECT_TRUE(out.compressed());
  EXPECT_LT(out.length, fields.size() / 4);
  EXPECT_FALSE(out.compress()) << "only once";
  int count = 0;
  ASSERT_EQ(Packet::kFinished, out.write(socket.get(), &count));
  // The peer's side of the pair reads what this socket wrote.
  std::unique_ptr<tz_socket> peer(new tz_socket(pair.peer, TZ_SOCKET_TCP));
  pair.peer = -1;
  Packet in;
  // Without acceptCompressed, a compressed frame fails, as the next test shows.
  in.acceptCompressed = true;
  int result = Packet::kPending;
  for (int i = 0; i < 1000 && result == Packet::kPending; i++) result = in.read(peer.get(), &count);
  ASSERT_EQ(Packet::kFinished, result);
  EXPECT_TRUE(in.compressed());
  // After inflating, the payload is the type byte plus the fields, while compressed() still
  // reports the frame's form.
  EXPECT_EQ("\x33" + fields, std::string(reinterpret_cast<const char*>(in.payload()), in.length));
  EXPECT_EQ(0x33, in.body->read_8());

  Packet small(20);
  small.body->write_8(0x38);
  // With only one byte written, compress declines, and the header keeps the plain marker.
  EXPECT_FALSE(small.compress()) << "too small to gain";
  EXPECT_EQ(Packet::kMarker, small.header[0]);
}

TEST_F(PacketTest, CompressedFramesAreRefusedUnlessAccepted) {
  writeAll(pair.peer, compressedFrame(0x15, std::string(300, 'z')));
  EXPECT_EQ(Packet::kFailed, readOnce());
  // inflateRefused stays kNone, because the frame is refused before anything is inflated.
  EXPECT_EQ(Packet::InflateRefusal::kNone, packet.inflateRefused);
}

// Frames that inflate beyond the bound or are no whole zlib stream fail and say why; exactly the
// bound is taken.
TEST_F(PacketTest, CompressedFramesThatCannotBeTakenFailWithTheirReason) {
  // The type byte plus 199 bytes inflate to exactly 200, which is the bound each case sets.
  const std::string good = compressedFrame(0x15, std::string(199, 'a'));
  std::string wrongSum = good;
  // Flipping a bit of the last byte spoils the stream's trailing Adler-32 check.
  wrongSum.back() = char(wrongSum.back() ^ 1);
  auto relength = [](std::string frame) {
    // relength rewrites the header length to the frame's size less its 5 header bytes, so the
    // header matches a shortened or lengthened body.
    const std::string fixed = header(uint32_t(frame.size() - 5), Packet::kCompressedMarker);
    return fixed + frame.substr(5);
  };
  struct Case {
    const char* name;
    std::string frame;
    int result;
    Packet::InflateRefusal refusal;
  } cases[] = {
      {"exactly the bound", good, Packet::kFinished, Packet::InflateRefusal::kNone},
      {"one past the bound", compressedFrame(0x15, std::string(200, 'a')), Packet::kFailed,
       Packet::InflateRefusal::kTooLarge},
      {"far past the bound", compressedFrame(0x15, std::string(100000, 'a')), Packet::kFailed,
       Packet::InflateRefusal::kTooLarge},
      {"not zlib", header(6, Packet::kCompressedMarker) + "\x15" "hello", Packet::kFailed,
       Packet::InflateRefusal::kCorrupt},
      {"type only", header(1, Packet::kCompressedMarker) + "\x15", Packet::kFailed,
       Packet::InflateRefusal::kCorrupt},
      {"cut short", relength(good.substr(0, good.size() - 3)), Packet::kFailed, Packet::InflateRefusal::kCorrupt},
      {"wrong checksum", wrongSum, Packet::kFailed, Packet::InflateRefusal::kCorrupt},
      {"bytes after the stream", relength(good + "xx"), Packet::kFailed, Packet::InflateRefusal::kCorrupt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Packet in;
    in.acceptCompressed = true;
    // A fresh Packet per case with the bound at 200. The 200 counts the type byte, as the 200u
    // expected on success shows.
    in.maxPayload = 200;
    writeAll(pair.peer, c.frame);
    int count = 0;
    int result = Packet::kPending;
    for (int i = 0; i < 1000 && result == Packet::kPending; i++) result = in.read(socket.get(), &count);
    EXPECT_EQ(c.result, result);
    EXPECT_EQ(c.refusal, in.inflateRefused);
    if (result == Packet::kFinished) {
      EXPECT_EQ(200u, in.length);
    }
    char sink[4096];
    // The drain discards bytes left from a failed case, so they cannot run into the next frame.
    while (recv(socket->descriptor(), sink, sizeof(sink), MSG_DONTWAIT) > 0) {
    }
  }
}

}  // namespace

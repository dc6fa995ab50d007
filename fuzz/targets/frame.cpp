// Framing of what a client sends, with compressed frames accepted: the input (after one control
// byte) is the stream, read message by message through a memory socket. Every message read is at
// most the bound long, whether it came plain or inflated; a frame refused says why.
//
// Control byte: bits 0-3, the most bytes one socket read moves (0: no limit); bits 4-7, the
// bound on a message: 64 bytes times 2 to that power.
#include "sessions/Packet.h"
#include "support/FuzzProcess.h"
#include "support/MemorySocket.h"
#include "tzmin/file/tz_memory_file.h"

using namespace fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setUpProcess();
  if (size < 1) return 0;
  const uint8_t control = data[0];
  MemoryStreamSocket socket(data + 1, size - 1, ipv4(127, 0, 0, 2), 40000, control & 0x0F);
  Packet packet;
  packet.acceptCompressed = true;
  packet.maxPayload = 64u << (control >> 4);
  // Every read that does not fail moves a byte or finishes a message held ahead; the bound only
  // guards the harness.
  for (size_t runs = 4 * size + 64; runs > 0; runs--) {
    int moved = 0;
    const int result = packet.read(&socket, &moved);
    if (result == Packet::kFailed) {
      require(packet.inflateRefused == Packet::InflateRefusal::kNone || packet.header[0] == Packet::kCompressedMarker,
              "a plain frame was refused as a compressed one");
      break;
    }
    if (result == Packet::kFinished) {
      require(packet.length >= 1 && packet.length <= packet.maxPayload, "a message beyond the bound was taken");
      require(packet.body != nullptr && packet.body->read_8() == packet.payload()[0], "the type is not first");
      packet.reset();
    } else if (moved == 0 && !packet.hasReadAhead()) {
      break;
    }
  }
  return 0;
}

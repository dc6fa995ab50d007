// UDP endpoints (see UDPDoor.h).
#include "servernet/UDPDoor.h"

#include <exception>
#include <memory>

#include "network/tz_net_address.h"
#include "network/tz_net_protocol.h"
#include "network/tz_socket.h"
#include "servernet/ServerAddress.h"
#include "servernet/UdpBudget.h"
#include "sessions/socketpool.h"
#include "tzmin/file/tz_memory_file.h"
#include "tzmin/memory/tz_malloc.h"
#include "tzmin/tz_err.h"
#include "tzmin/tz_log_sink.h"

// Static so that it can run in the member initializer list, before Connection is built; a null
// result leaves the door without a socket, which isOpen reports and joinPool respects.
tz_socket* UDPDoor::openSocket(tz_net_protocol* net, int port, int timeoutMs, socketpool* pool) {
  tz_socket* socket = nullptr;
  // Port 0 would bind a port of the system's choice, which no peer knows.
  if (net != nullptr && port >= 1 && port <= 0xFFFF) {
    socket = net->listen(port, timeoutMs, TZ_SOCKET_UDP, nullptr);
  }
  if (socket == nullptr) {
    (pool != nullptr ? pool->log() : tz_default_log()).print("ERROR: couldn't create UDPDoor\n");
    return nullptr;
  }
  // Non-blocking, so readFrom in doTask returns at once when nothing is waiting and the loop ends
  // instead of holding the worker.
  socket->setBlocking(false);
  return socket;
}

UDPDoor::UDPDoor(socketpool* pool, tz_net_protocol* net, int port, int timeoutMs)
    : Connection(openSocket(net, port, timeoutMs, pool), pool),
      from(nullptr),
      request(nullptr),
      reply(nullptr),
      requestBuffer(static_cast<uint8_t*>(tz_malloc(kBufferSize))),
      replyBuffer(static_cast<uint8_t*>(tz_malloc(kBufferSize))) {
  // The reply stream is fixed over replyBuffer for the door's lifetime; the request stream is made
  // per datagram in handleOne, over only its received bytes.
  reply = new tz_memory_file(replyBuffer, kBufferSize, 0);
  pollKind_ = PollKind::kDatagram;
}

UDPDoor::~UDPDoor() {
  delete from;
  delete reply;
  tz_free(requestBuffer);
  tz_free(replyBuffer);
}

// A door whose socket failed to open is never added, so the pool never polls or runs it.
void UDPDoor::joinPool() {
  if (socket != nullptr && pool != nullptr) pool->add(this);
}

void UDPDoor::handleDatagram() {}

// The stream spans only size bytes of requestBuffer, so any read past the datagram raises; reply
// is rewound so every handler writes its answer from byte 0.
void UDPDoor::handleOne(uint32_t size, tz_net_address* sender) {
  from = sender;
  tz_memory_file datagram(requestBuffer, size, 0);
  request = &datagram;
  reply->seek(0);
  try {
    handleDatagram();
  } catch (const tz_err&) {
    // A field past the datagram's end, or a reply past the reply buffer: this datagram is
    // dropped; the next ones are handled as usual.
    log().printVerbose("*** Exception in UDPDoor\n");
  } catch (const std::exception&) {
    log().printVerbose("*** Exception in UDPDoor\n");
  }
  // request pointed at a stack stream that dies on return, and from is freed here, so sendReply
  // and fromText only mean something during handleDatagram.
  request = nullptr;
  delete from;
  from = nullptr;
}

void UDPDoor::doTask(socketpool* pool) {
  tz_lock_guard guard(lock);
  if (closing) {
    if (pool) pool->remove(this);
    return;
  }
  // At most kMaxDatagramsPerRun per run: with 300 waiting, 256 are handled now and 44 in a later
  // run.
  for (int i = 0; socket != nullptr && i < kMaxDatagramsPerRun; i++) {
    tz_net_address* sender = nullptr;
    int size = socket->readFrom(requestBuffer, int(kBufferSize), &sender);
    // Nothing waiting or a read error ends the run; a sender may still have been allocated, so it
    // is deleted.
    if (size <= 0 || sender == nullptr) {
      delete sender;
      break;
    }
    handleOne(uint32_t(size), sender);
  }
  finishTask(pool);
}

void UDPDoor::sendWithinBudget(const void* data, uint32_t count, const tz_net_address* to) {
  if (socket == nullptr || to == nullptr) return;
  // The budget is keyed by the IPv4 address alone and counts bytes; a refusal drops the datagram
  // without sending anything, and UdpBudget counts the drop.
  if (budget_ != nullptr && budget_->take(serverAddressOf(*to), count) != UdpBudget::Verdict::kSend) return;
  socket->writeTo(data, int(count), to);
}

void UDPDoor::sendDatagram(const void* data, uint32_t count) { sendWithinBudget(data, count, from); }

void UDPDoor::sendDatagramTo(const void* data, uint32_t count, uint32_t address, uint16_t port) {
  // Port 0 names no peer, so nothing is sent.
  if (port == 0) return;
  std::unique_ptr<tz_net_address> to(newNetAddress(address, port));
  sendWithinBudget(data, count, to.get());
}

void UDPDoor::sendReply(uint32_t length) {
  // A length beyond the buffer would read past replyBuffer, so such a reply is dropped.
  if (length > kBufferSize) return;
  sendDatagram(replyBuffer, length);
}

void UDPDoor::sendReplyTo(uint32_t length, uint32_t address, uint16_t port) {
  if (length > kBufferSize) return;
  sendDatagramTo(replyBuffer, length, address, port);
}

char* UDPDoor::fromText(char* text) const {
  // With no current sender, this formats address 0.
  return tz_format_dotted(from != nullptr ? serverAddressOf(*from) : 0, text);
}

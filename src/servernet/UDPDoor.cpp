// UDP endpoints (see UDPDoor.h).
#include "servernet/UDPDoor.h"

#include <exception>
#include <memory>

#include "network/tz_net_address.h"
#include "network/tz_net_protocol.h"
#include "network/tz_socket.h"
#include "servernet/ServerAddress.h"
#include "sessions/socketpool.h"
#include "tzmin/file/tz_memory_file.h"
#include "tzmin/memory/tz_malloc.h"
#include "tzmin/tz_err.h"
#include "tzmin/tz_log_sink.h"

tz_socket* UDPDoor::openSocket(int port, int timeoutMs, socketpool* pool) {
  tz_socket* socket = nullptr;
  // Port 0 would bind a port of the system's choice, which no peer knows.
  if (socketLayer != nullptr && port >= 1 && port <= 0xFFFF) {
    socket = socketLayer->listen(port, timeoutMs, TZ_SOCKET_UDP, nullptr);
  }
  if (socket == nullptr) {
    (pool != nullptr ? pool->log() : tz_default_log()).print("ERROR: couldn't create UDPDoor\n");
    return nullptr;
  }
  socket->setBlocking(false);
  return socket;
}

UDPDoor::UDPDoor(socketpool* pool, int port, int timeoutMs)
    : Connection(openSocket(port, timeoutMs, pool), pool),
      from(nullptr),
      request(nullptr),
      reply(nullptr),
      requestBuffer(static_cast<uint8_t*>(tz_malloc(kBufferSize))),
      replyBuffer(static_cast<uint8_t*>(tz_malloc(kBufferSize))) {
  reply = new tz_memory_file(replyBuffer, kBufferSize, 0);
}

UDPDoor::~UDPDoor() {
  delete from;
  delete reply;
  tz_free(requestBuffer);
  tz_free(replyBuffer);
}

void UDPDoor::joinPool() {
  if (socket != nullptr && pool != nullptr) pool->add(this);
}

bool UDPDoor::pollReady() {
  if (busy) return false;
  if (closing) {
    busy = true;
    return true;
  }
  readiness = 0;
  if (socket && pool && pool->socketSet()) {
    readiness = socket->readyIn(pool->socketSet(), kReadable | kErrorBit);
  }
  if (readiness & (kReadable | kErrorBit)) {
    busy = true;
    return true;
  }
  return false;
}

void UDPDoor::handleDatagram() {}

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
  for (int i = 0; socket != nullptr && i < kMaxDatagramsPerRun; i++) {
    tz_net_address* sender = nullptr;
    int size = socket->readFrom(requestBuffer, int(kBufferSize), &sender);
    if (size <= 0 || sender == nullptr) {
      delete sender;
      break;
    }
    handleOne(uint32_t(size), sender);
  }
  finishTask(pool);
}

void UDPDoor::sendDatagram(const void* data, uint32_t count) {
  if (socket != nullptr && from != nullptr) socket->writeTo(data, int(count), from);
}

void UDPDoor::sendReply(uint32_t length) {
  if (length > kBufferSize) return;
  sendDatagram(replyBuffer, length);
}

char* UDPDoor::fromText(char* text) const {
  return formatServerAddress(from != nullptr ? serverAddressOf(*from) : 0, text);
}

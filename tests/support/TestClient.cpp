// A client of the server for black-box tests (see TestClient.h).
#include "support/TestClient.h"

#include <zlib.h>

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <stdexcept>

namespace {

// No message of the server comes near this; a larger length means the stream
// is not framed as it should be.
const uint32_t kMaxLength = 16u * 1024 * 1024;
// Status messages kept for waitFor at most.
const size_t kMaxStatuses = 256;

long long nowMs() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

sockaddr_in socketAddress(const std::string& dotted, uint16_t port) {
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  // Accepts only dotted IPv4 text; anything else throws.
  if (inet_pton(AF_INET, dotted.c_str(), &address.sin_addr) != 1) {
    throw std::invalid_argument("not a dotted address: " + dotted);
  }
  return address;
}

}  // namespace

TestClient::TestClient(const std::string& address) : address_(address) {
  sockaddr_in own = socketAddress(address, 0);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&own.sin_addr.s_addr);
  expectedId_ = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | uint32_t(bytes[3]) << 24;

  // Non-blocking so acceptTestConnections can accept until nothing is pending, without waiting.
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  socklen_t size = sizeof own;
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&own), size) != 0 || listen(listener_, 16) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&own), &size) != 0) {
    throw std::runtime_error("cannot listen on " + address);
  }
  announcedPort_ = ntohs(own.sin_port);
}

TestClient::~TestClient() {
  disconnect();
  stopListening();
}

void TestClient::stopListening() {
  if (listener_ >= 0) close(listener_);
  listener_ = -1;
}

bool TestClient::connect(uint16_t serverPort) {
  disconnect();
  // Each connect first drops any earlier connection along with its buffered bytes and messages.
  connection_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connection_ < 0) return false;
  // Bound to the client's own address with port 0, so the server sees the connection come from
  // that address.
  sockaddr_in own = socketAddress(address_, 0);
  sockaddr_in server = socketAddress("127.0.0.1", serverPort);
  // A send that the server never takes fails after this time instead of hanging the test.
  struct timeval limit = {kTimeoutMs / 1000, 0};
  setsockopt(connection_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (bind(connection_, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0 ||
      ::connect(connection_, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
    disconnect();
    return false;
  }
  // Clears ended_ left from an earlier connection so that pump reads again.
  ended_ = false;
  return true;
}

void TestClient::disconnect() {
  if (connection_ >= 0) close(connection_);
  connection_ = -1;
  inbound_.clear();
  queue_.clear();
  statuses_.clear();
}

// True only when connecting, sending the login, an id equal to expectedId_ and then a server
// message all succeed, each wait using the default time limit.
bool TestClient::logIn(uint16_t serverPort, uint32_t version) {
  Message id;
  return connect(serverPort) && login(version) && waitFor(msg::kYourId, &id) &&
         WireReader(id.fields).u32() == expectedId_ && waitFor(msg::kServerMessage, nullptr);
}

bool TestClient::sendBytes(const std::string& bytes) {
  if (connection_ < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL makes a closed peer fail the send instead of raising SIGPIPE; a send cut short
    // by SO_SNDTIMEO also ends in false.
    ssize_t n = ::send(connection_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string TestClient::frame(uint8_t type, const std::string& fields) {
  // A frame is a marker byte, a 32-bit length counting the type byte and the fields, the type,
  // then the fields: three field bytes give a length of 4.
  return WireWriter().u8(0xE3).u32(static_cast<uint32_t>(fields.size() + 1)).u8(type).raw(fields).bytes();
}

std::string TestClient::compressedFrame(uint8_t type, const std::string& fields) {
  // compressBound leaves room for the worst case, and the buffer is then cut to the size compress
  // reports.
  uLongf packed = compressBound(fields.size());
  std::string stream(packed, '\0');
  compress(reinterpret_cast<Bytef*>(&stream[0]), &packed, reinterpret_cast<const Bytef*>(fields.data()), fields.size());
  stream.resize(packed);
  // The type byte stays uncompressed; the length counts it plus the compressed bytes.
  return WireWriter().u8(0xD4).u32(static_cast<uint32_t>(stream.size() + 1)).u8(type).raw(stream).bytes();
}

bool TestClient::send(uint8_t type, const std::string& fields) { return sendBytes(frame(type, fields)); }

TestRecord TestClient::loginRecord(int64_t version, const std::string& name) const {
  TestRecord record;
  // The hash is derived from the client's id, and the announced port is the listener's.
  record.hash = fileHash(expectedId_, 0xC1);
  record.port = announcedPort_;
  record.addString(tagname::kName, name);
  // A negative version leaves the version tag out.
  if (version >= 0) record.addInt(tagname::kVersion, static_cast<uint32_t>(version));
  return record;
}

bool TestClient::callback(uint32_t targetId) { return send(msg::kCallbackRequest, WireWriter().u32(targetId).bytes()); }

// Hands out messages in arrival order; status messages are kept apart and never come out here.
bool TestClient::next(Message* out, int timeoutMs) {
  long long deadline = nowMs() + timeoutMs;
  for (;;) {
    if (!queue_.empty()) {
      if (out != nullptr) *out = queue_.front();
      queue_.pop_front();
      return true;
    }
    long long left = deadline - nowMs();
    // pump blocks for up to the time left; false from it means the connection ended or failed.
    if (left <= 0 || !pump(static_cast<int>(left))) return false;
  }
}

bool TestClient::waitFor(uint8_t type, Message* out, int timeoutMs) {
  long long deadline = nowMs() + timeoutMs;
  // Status messages are searched in their own bounded queue, every other type in the main one.
  std::deque<Message>& queue = type == msg::kServerStatus ? statuses_ : queue_;
  for (;;) {
    // The oldest message of the type is taken; the others keep their places for later calls.
    for (auto it = queue.begin(); it != queue.end(); ++it) {
      if (it->type != type) continue;
      if (out != nullptr) *out = *it;
      queue.erase(it);
      return true;
    }
    long long left = deadline - nowMs();
    if (left <= 0 || !pump(static_cast<int>(left))) return false;
  }
}

size_t TestClient::dropStatuses() {
  size_t dropped = statuses_.size();
  statuses_.clear();
  return dropped;
}

bool TestClient::waitForClose(int timeoutMs) {
  long long deadline = nowMs() + timeoutMs;
  while (!ended_) {
    long long left = deadline - nowMs();
    // A pump that fails because the connection ended still counts as a close.
    if (left <= 0 || (!pump(static_cast<int>(left)) && !ended_)) return false;
  }
  return true;
}

bool TestClient::pump(int ms) {
  if (connection_ < 0 || ended_) return false;
  // The listener is polled as well, so connections to it are counted during any wait.
  struct pollfd ready[2] = {{connection_, POLLIN, 0}, {listener_, POLLIN, 0}};
  int n = poll(ready, listener_ >= 0 ? 2 : 1, ms);
  if (n < 0 && errno != EINTR) {
    ended_ = true;
    return false;
  }
  if (n <= 0) return true;
  if (listener_ >= 0 && (ready[1].revents & POLLIN)) acceptTestConnections();
  if (ready[0].revents == 0) return true;

  char buffer[65536];
  // MSG_DONTWAIT keeps the read from blocking if readiness turned out to be only a hangup or an
  // error.
  ssize_t got = recv(connection_, buffer, sizeof buffer, MSG_DONTWAIT);
  if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return true;
  if (got <= 0) {
    ended_ = true;
    return false;
  }
  inbound_.append(buffer, static_cast<size_t>(got));
  // takeMessages sets ended_ on a stream it cannot frame, hence the check afterwards.
  takeMessages();
  return !ended_;
}

void TestClient::acceptTestConnections() {
  // Bounded: the backlog holds at most a few pending connections.
  for (int i = 0; i < 64; ++i) {
    // The listener is non-blocking, so accept fails once nothing is pending, which ends the loop.
    int accepted = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted < 0) return;
    // Connections are closed at once; only their count is kept.
    close(accepted);
    testConnections_++;
  }
}

// Inflates the fields of a compressed frame in place; false when they are no whole zlib stream
// of at most kMaxLength bytes.
static bool inflateFields(Message* message) {
  // All of kMaxLength is reserved up front, and uncompress fails when the output would not fit.
  std::string out(kMaxLength, '\0');
  uLongf size = out.size();
  if (uncompress(reinterpret_cast<Bytef*>(&out[0]), &size, reinterpret_cast<const Bytef*>(message->fields.data()),
                 message->fields.size()) != Z_OK) {
    return false;
  }
  out.resize(size);
  message->fields = out;
  message->compressed = true;
  return true;
}

void TestClient::takeMessages() {
  for (;;) {
    // The header is the marker and the 32-bit length, 5 bytes in all; with fewer buffered the
    // reader is not ok and the loop waits for more.
    WireReader header(inbound_.substr(0, 5));
    uint8_t marker = header.u8();
    uint32_t length = header.u32();
    if (!header.ok()) return;
    // An unknown marker, a zero length (no room for the type) or a length above kMaxLength ends
    // the stream, since nothing after it could be framed.
    if ((marker != 0xE3 && marker != 0xD4) || length == 0 || length > kMaxLength) {
      ended_ = true;
      return;
    }
    // Waits until the whole frame is buffered: the type byte plus length - 1 field bytes.
    if (inbound_.size() - 5 < length) return;
    Message message;
    message.type = static_cast<uint8_t>(inbound_[5]);
    message.fields = inbound_.substr(6, length - 1);
    if (marker == 0xD4 && !inflateFields(&message)) {
      ended_ = true;
      return;
    }
    if (message.type != msg::kServerStatus) {
      queue_.push_back(message);
    } else {
      // Bounded for a client that never takes them: the newest stay.
      if (statuses_.size() >= kMaxStatuses) statuses_.pop_front();
      statuses_.push_back(message);
    }
    // The frame is removed only once it has been taken, so a partial frame stays for the next
    // pump.
    inbound_.erase(0, 5 + length);
  }
}

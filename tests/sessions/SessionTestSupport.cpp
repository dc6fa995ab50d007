// Helpers of the sessions tests; see SessionTestSupport.h.
#include "sessions/SessionTestSupport.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "network/tz_socket.h"
#include "sessions/socketpool.h"
#include "tzmin/file/tz_memory_file.h"
#include "tzmin/threads/tz_init_class.h"
#include "tzmin/threads/tz_time.h"
#include "tzmin/tz_log_sink.h"

namespace {

// Keeps every message as the server's logger would print it with verbose
// output on: a line end after a line, the others as they are.
class CapturedLog : public tz_log_sink {
 public:
  // Several threads may log at once, so each write appends under the same mutex that loggedText
  // and clearLog take; only a kLine message gets a line end after it.
  void write(tz_log_kind kind, const char* text) override {
    std::lock_guard<std::mutex> hold(mutex);
    this->text += text;
    if (kind == tz_log_kind::kLine) this->text += '\n';
  }
  std::mutex mutex;
  std::string text;  // guarded by mutex
};

// The one capture for the whole process: every test reads the same text, so a test that compares
// the log calls clearLog first.
CapturedLog captured;

// The support library and the captured log as the default log (the pools of
// the tests are made without a log of their own), for the whole test program.
class SessionEnvironment : public ::testing::Environment {
 public:
  // Google Test runs this once before the first test; the support library is set up before the
  // captured log becomes the default.
  void SetUp() override {
    tz_init_all();
    tz_set_default_log(&captured);
  }
  void TearDown() override { tz_uninit_all(); }
};

// The namespace-scope initializer registers the environment before main runs the tests; Google
// Test owns the object and deletes it.
const ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new SessionEnvironment);

// The unsigned subtraction stays right when the tick count wraps: start 0xFFFFFF00 and now
// 0x00000064 give spent 0x164 (356), so a 1000 ms limit leaves 644. Once spent reaches the limit
// it returns 0, and poll then returns at once.
int remainingMs(uint32_t start, int timeoutMs) {
  uint32_t spent = tz_tick_count() - start;
  return spent >= uint32_t(timeoutMs) ? 0 : int(timeoutMs - spent);
}

}  // namespace

// Only these three pointers are set; every other field keeps the ClientDoorSetup default.
std::shared_ptr<ClientDoorSetup> connectionSetup(ClientRegistry* clients, FileIndex* files, tz_net_protocol* net) {
  auto setup = std::make_shared<ClientDoorSetup>();
  setup->clients = clients;
  setup->files = files;
  setup->net = net;
  return setup;
}

std::string loggedText() {
  std::lock_guard<std::mutex> hold(captured.mutex);
  return captured.text;
}

void clearLog() {
  std::lock_guard<std::mutex> hold(captured.mutex);
  captured.text.clear();
}

// If socketpair fails, local stays null and peer stays -1, which callers such as
// addEchoConnections check. Only local is made non-blocking.
StreamPair makeStreamPair() {
  int fds[2];
  StreamPair pair;
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return pair;
  pair.local = new tz_socket(fds[0], TZ_SOCKET_TCP);
  pair.local->setBlocking(false);
  pair.peer = fds[1];
  return pair;
}

// If socket fails, fd is -1, connect is skipped and the -1 is returned as is.
int connectLoopback(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Setting peer to -1 makes a second call do nothing, so a test that already closed a peer can
// still leave it to TearDown.
void closePeer(StreamPair& pair) {
  if (pair.peer >= 0) close(pair.peer);
  pair.peer = -1;
}

// The marker comes first, then the length, least significant byte first: length 0x102 gives
// marker, 02, 01, 00, 00.
std::string header(uint32_t length, uint8_t marker) {
  std::string bytes(1, char(marker));
  for (int i = 0; i < 4; i++) bytes += char((length >> (8 * i)) & 0xFF);
  return bytes;
}

// The length counts the type byte, so frame(0x20) with no fields is E3 01 00 00 00 20.
std::string frame(uint8_t type, const std::string& fields) {
  return header(uint32_t(1 + fields.size())) + char(type) + fields;
}

// It stops without reporting on an error or a zero-byte send. MSG_NOSIGNAL keeps a closed peer
// from raising SIGPIPE.
void writeAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += size_t(n);
  }
}

// The time limit covers the whole read, not each poll. Each recv asks only for the bytes still
// missing, so bytes that belong to a following message stay in the socket.
bool readExactly(int fd, size_t count, std::string* out, int timeoutMs) {
  out->clear();
  uint32_t start = tz_tick_count();
  char buffer[65536];
  while (out->size() < count) {
    pollfd one = {fd, POLLIN, 0};
    if (poll(&one, 1, remainingMs(start, timeoutMs)) <= 0) return false;
    size_t want = count - out->size();
    if (want > sizeof(buffer)) want = sizeof(buffer);
    ssize_t n = recv(fd, buffer, want, 0);
    if (n <= 0) return false;
    out->append(buffer, size_t(n));
  }
  return true;
}

// A wrong marker fails at once. Each of the two reads gets the full timeoutMs, so a slow message
// can take up to twice that.
bool readMessage(int fd, std::string* payload, int timeoutMs) {
  std::string head;
  if (!readExactly(fd, 5, &head, timeoutMs) || uint8_t(head[0]) != 0xE3) return false;
  uint32_t length = 0;
  for (int i = 0; i < 4; i++) length |= uint32_t(uint8_t(head[1 + i])) << (8 * i);
  return readExactly(fd, length, payload, timeoutMs);
}

// End of stream (0) or a reset (-1) counts; a data byte makes it false, and that byte is consumed.
bool seesCloseWithoutData(int fd, int timeoutMs) {
  pollfd one = {fd, POLLIN, 0};
  if (poll(&one, 1, timeoutMs) <= 0) return false;
  char byte;
  return recv(fd, &byte, 1, 0) <= 0;
}

// done() is checked before each cycle, so a condition that already holds runs no cycle; after
// maxCycles cycles one last check decides.
bool cycleUntil(socketpool& pool, const std::function<bool()>& done, int maxCycles) {
  for (int i = 0; i < maxCycles; i++) {
    if (done()) return true;
    pool.runOnce();
  }
  return done();
}

// The last check after the time runs out still counts a condition that came true at the very end.
bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
  uint32_t start = tz_tick_count();
  while (!done()) {
    if (remainingMs(start, timeoutMs) == 0) return done();
    usleep(1000);
  }
  return true;
}

RecordingConnection::RecordingConnection(tz_socket* socket, socketpool* pool, std::atomic<int>* deaths,
                                         bool echo)
    : Connection(socket, pool), echo(echo), deaths(deaths) {}

// The count lets a test see the moment the pool actually deletes the connection.
RecordingConnection::~RecordingConnection() {
  if (deaths) (*deaths)++;
}

bool RecordingConnection::handleFirstMessage(uint8_t type, tz_file* payload) {
  firstMessages++;
  return Connection::handleFirstMessage(type, payload);
}

// The payload is read to its end before Connection's handler is called. The echo reply holds the
// type byte and the fields.
bool RecordingConnection::handleMessage(uint8_t type, tz_file* payload) {
  std::string message(1, char(type));
  char buffer[4096];
  int n;
  while ((n = payload->read(buffer, sizeof(buffer))) > 0) message.append(buffer, size_t(n));
  handled.push_back(message);
  Connection::handleMessage(type, payload);
  if (type == kAskCloseType) requestClose();
  if (echo) {
    Packet* reply = new Packet(uint32_t(message.size()));
    reply->body->write(message.data(), int(message.size()));
    send(reply);
  }
  // Only kCloseType gives false; kAskCloseType only requests closing and still gives true.
  return type != kCloseType;
}

// Helpers of the sessions tests: the process set-up (support library, a default
// log whose messages the tests read), the setup of client connections, stream
// socket pairs, framed messages, and a connection that records what it handles.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sessions/ClientDoorSetup.h"
#include "sessions/Connection.h"

class socketpool;
class tz_socket;

// A client connection setup with the defaults whose connections join clients, offer to files
// (null: no index) and test logins through net (null: no test); all borrowed, outliving every
// connection made from it.
std::shared_ptr<ClientDoorSetup> connectionSetup(ClientRegistry* clients, FileIndex* files = nullptr,
                                                 tz_net_protocol* net = nullptr);

// Everything logged since the last clear, as the logger would print it with
// verbose output on (a line end after each line).
std::string loggedText();
void clearLog();

// A connected pair of stream sockets: `local` is a non-blocking tz_socket for
// the code under test (the caller owns it until a connection takes it), `peer`
// a plain blocking descriptor for the test to talk through.
struct StreamPair {
  tz_socket* local = nullptr;
  int peer = -1;
};
StreamPair makeStreamPair();
void closePeer(StreamPair& pair);

// A blocking TCP connection from 127.0.0.1 to 127.0.0.1:port; -1 on failure.
int connectLoopback(uint16_t port);

// 0xE3, the payload length (little-endian), then type and fields.
std::string frame(uint8_t type, const std::string& fields = std::string());
// The 5-byte header alone for a payload length.
std::string header(uint32_t length, uint8_t marker = 0xE3);
// Writes all bytes to a descriptor (blocking).
void writeAll(int fd, const std::string& bytes);
// Reads exactly count bytes within timeoutMs; false on end of stream or time-out.
bool readExactly(int fd, size_t count, std::string* out, int timeoutMs = 10000);
// Reads one framed message; its payload (type first) into *payload.
bool readMessage(int fd, std::string* payload, int timeoutMs = 10000);
// True when the peer sees the end of the stream (or a reset) within timeoutMs
// without any byte before it.
bool seesCloseWithoutData(int fd, int timeoutMs = 10000);

// Runs pool cycles on the calling thread until done() or maxCycles.
bool cycleUntil(socketpool& pool, const std::function<bool()>& done, int maxCycles = 100);
// Polls done() every millisecond until it holds or timeoutMs passed.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 20000);

// A connection that records the messages it handles (type and the payload
// after the type byte), reports it through Connection's handler (the unknown
// message line) and counts its destruction. With echo it answers each message
// with a copy of it. A message of type kCloseType returns false; one of type
// kAskCloseType asks for closing during the run (as the console does).
class RecordingConnection : public Connection {
 public:
  static constexpr uint8_t kCloseType = 0x18;
  static constexpr uint8_t kAskCloseType = 0x19;

  RecordingConnection(tz_socket* socket, socketpool* pool, std::atomic<int>* deaths = nullptr,
                      bool echo = false);
  ~RecordingConnection() override;
  bool handleMessage(uint8_t type, tz_file* payload) override;
  bool handleFirstMessage(uint8_t type, tz_file* payload) override;

  // Written by the worker in doTask; read by the test after the run.
  std::vector<std::string> handled;  // type byte + fields
  int firstMessages = 0;
  bool echo;  // set before the connection is served

 private:
  std::atomic<int>* deaths;
};

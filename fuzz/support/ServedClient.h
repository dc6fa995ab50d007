// A client connection served as a worker serves it, without a pool: each serve is one doTask with
// the socket readable and writable.
#pragma once

#include "sessions/ClientConnection.h"
#include "support/FuzzProcess.h"
#include "support/MemorySocket.h"

namespace fuzz {

class ServedClient : public ClientConnection {
 public:
  // Takes ownership of socket; offers go to files (borrowed; may be null).
  ServedClient(MemoryStreamSocket* socket, FileIndex* files) : ClientConnection(socket, nullptr, clientSetup(files)) {}
  // One doTask. False when the connection asked to be removed (busy then stays set).
  bool serve() {
    readiness = kReadable | kWritable;
    busy = true;
    doTask(nullptr);
    return !busy;
  }
};

}  // namespace fuzz

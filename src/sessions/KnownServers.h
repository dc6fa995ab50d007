// The list of known servers as the client protocol sends it (0x32): what a client connection
// needs of the server list, which the server-network layer above keeps (ServerList). Its
// operations take the list's own lock; any thread.
#pragma once

class tz_file;

class KnownServers {
 public:
  KnownServers() = default;
  KnownServers(const KnownServers&) = delete;
  KnownServers& operator=(const KnownServers&) = delete;
  virtual ~KnownServers() = default;

  // The number of known servers (it may change at any moment).
  virtual int count() const = 0;
  // The number of servers listed (at most 230) as one byte, then the address (32-bit) and TCP
  // port (16-bit) of each. Raises tz_err when the stream does not take every byte.
  virtual void writeAddresses(tz_file* stream) = 0;
};

// The record of one server of the network: its address, TCP port and call counters in front of
// the tags of Meta (name, description, ping, history, pref, users, files ...). The server's own
// record (the settings) is one too. Network form (the record handed to clients): 16 bytes of
// zeros, address, port, tags. Disk form (an element of the server list file): address, port,
// tags, with the failed calls kept in the history tag.
// No lock of its own: a record in the server list is changed only under the list's lock.
#pragma once

#include <cstdint>

#include "records/Meta.h"

class ServerRecord : public Meta {
 public:
  // The leading bytes of the network form, which every reader skips.
  static constexpr uint32_t kSkippedBytes = 16;
  // Bytes in front of the tags in the network form.
  static constexpr uint32_t kNetworkHeadSize = kSkippedBytes + 6;

  ServerRecord() = default;

  // Reads never raise: short input or a bad tag gives false
  // (the caller drops the record); a successful read ends with the after-read step.
  bool toNetwork(tz_file* stream) override;
  bool fromNetwork(tz_file* stream) override;
  // Sets the history tag to failedCalls first (so the record changes: hold the list's lock).
  bool toDisk(tz_file* stream) override;
  bool fromDisk(tz_file* stream) override;
  // The size of the network form: the tags' size + 22.
  uint32_t byteSize() override;
  ~ServerRecord() override = default;
  // Copies the fields when other is a ServerRecord, then the tags (Meta::copyFrom).
  void copyFrom(const Meta* other) override;

  // Stores port and parses address from the dotted text (0 when it does not give four
  // numbers); true when the address is not 0.
  bool setAddress(const char* dotted, uint32_t port);
  // True when this record denotes the server at address and TCP port.
  bool isServer(uint32_t otherAddress, uint32_t otherPort) const {
    return address == otherAddress && port == otherPort;
  }
  // The text of the Name tag, or the address in dotted form when there is none (or it is
  // empty); written into buffer (size >= 16), which is returned.
  char* displayName(char* buffer, int size) const;

  int32_t ping = 1;          // mirrors tag 12 (ping); never measured
  uint32_t failedCalls = 0;  // announcements sent since the server last answered; tag 13 on disk
  int32_t preference = 0;    // from tag 14 (pref); not used otherwise
  uint32_t address = 0;      // IPv4, first dotted number in the least significant byte
  uint32_t port = 0;         // TCP port (16 bits used); the UDP port is port + 4

 private:
  // The fields in front of the tags (with the 16 leading bytes in the network form). False when
  // the stream does not take or give them.
  bool writeHead(tz_file* stream, bool network);
  bool readHead(tz_file* stream, bool network);
  // After a disk or network read: preference and failedCalls from their tags, and the ping,
  // "users" and "files" tags set to 0 (added when absent).
  void afterRead();
};

// One client that offers a file: its client ID and port, as its offer gave them. Plain value; held
// by the file index's entries under the index's table lock.
#pragma once

#include <cstdint>

// IDs up to this value are low IDs: clients that cannot be reached from outside.
constexpr uint32_t kMaxLowId = 0xFFFFFF;

inline bool isHighId(uint32_t clientId) { return clientId > kMaxLowId; }

struct Source {
  uint32_t clientId;
  uint16_t port;
};

class LinkedList;

// Unlinks and frees every source of clientId in a list of Source*; returns how many there were.
int removeSources(LinkedList* sources, uint32_t clientId);

// Whether a list of Source* holds clientId with port.
bool hasSource(const LinkedList* sources, uint32_t clientId, uint32_t port);

// Frees every source of a list of Source* and empties it.
void freeSources(LinkedList* sources);

// Questions the black-box tests ask a server's UDP door: its list of servers (0xA4), and whether
// a given server has come into it. Loopback only.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class UdpPeer;

// 127.0.0.1 as the server stores it (first number in the low byte).
const uint32_t kLoopbackServer = 0x0100007F;

// The servers (address, TCP port) of a 0xA1 answer without sender; false when it is none.
bool readServerList(const std::string& answer, std::vector<std::pair<uint32_t, uint16_t>>* servers);
// Asks the door at udpPort for its list (0xA4) from peer; false when no answer came in 5 s.
bool askServerList(uint16_t udpPort, UdpPeer& peer, std::vector<std::pair<uint32_t, uint16_t>>* servers);
// Asks the door at udpPort for its list until it names 127.0.0.1 at tcpPort, for at most 60 s.
bool comesToList(uint16_t udpPort, uint16_t tcpPort, UdpPeer& peer);

// Counters of the connections refused before or at login, by kind. The client
// door's gate and the client connections raise them; the server reads them
// (metrics, console) from any thread. Each field only ever grows.
#pragma once

#include <atomic>
#include <cstdint>

struct LoginRefusals {
  // Closed because the login was not complete within the deadline.
  std::atomic<uint64_t> deadlinePassed{0};
  // Closed because the first message announced more than the bound.
  std::atomic<uint64_t> firstMessageTooLarge{0};
  // Closed at accept: their address already had the most connections
  // waiting to log in.
  std::atomic<uint64_t> addressWaitingFull{0};
  // Logins whose version was refused (0x05, then closed).
  std::atomic<uint64_t> versionRefused{0};
};

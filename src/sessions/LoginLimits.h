// The bounds on a client connection before it has logged in. Filled by the
// server from its settings and handed to the client door, which hands it on to
// every connection it makes. Logged-in clients are not bound by it.
#pragma once

#include <cstdint>

struct LoginLimits {
  // How long a connection has, from its accept, to complete its login (the
  // reachability test included); after that it is closed. Also bounds how
  // long a client whose version was refused may take to read the refusal.
  uint32_t deadlineMs = 30000;
  // The largest first message (the login) a connection may announce; a login
  // record is a few hundred bytes, so this leaves ample room while a silent
  // crowd cannot make the server hold megabytes each.
  uint32_t maxFirstMessage = 64 * 1024;
  // How many connections of one source address may wait to log in at once;
  // a further one is closed as soon as it is accepted.
  uint32_t maxWaitingPerAddress = 8;
};

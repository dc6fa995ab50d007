// The server's console: the command shell with every operator command
// registered (?, q, vc, vf, vo, vs, m, g, wel, test, free, ip, d). The
// commands read the server's global objects (client registry, file index,
// server list, settings) under their locks and print through the printer of
// the session they run for: the console on the main thread, or a client of the
// control socket on its own thread, several at once.
#pragma once

#include "server/CommandShell.h"

class ServerShell : public CommandShell {
 public:
  // Registers the commands; attach a printer and an input before use.
  ServerShell();
};

// The server's console shell. serverMain attaches the
// logger and the console input to it.
extern ServerShell shell;

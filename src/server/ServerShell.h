// The server's console: the command shell with every operator command
// registered (?, q, vc, vf, vo, vs, m, g, wel, test, free, ip, d). The
// commands read the server's objects and settings given in the setup (client
// registry, file index, server list) under their locks and print through the
// printer of the session they run for: the console on the main thread, or a
// client of the control socket on its own thread, several at once.
#pragma once

#include "server/CommandShell.h"
#include "server/ServerObjects.h"

class ServerSettings;

// What the commands read and change; borrowed, and must outlive the shell.
struct ShellSetup {
  ServerObjects objects;
  // vo shows them, wel reads and changes the welcome lines (under their lock).
  ServerSettings* settings = nullptr;
};

class ServerShell : public CommandShell {
 public:
  // Registers the commands; attach a printer and an input before use.
  explicit ServerShell(const ShellSetup& setup);

  const ShellSetup& setup() const { return setup_; }

 private:
  const ShellSetup setup_;
};

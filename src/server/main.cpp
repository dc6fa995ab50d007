// Process entry of tessarin-server: console set-up, then serverMain inside the
// handler for the support library's errors. The exit status is always 1.
#include <cstdio>

#include "server/ConsoleStream.h"
#include "server/ProcessControl.h"
#include "server/ServerMain.h"
#include "tzmin/tz_err.h"

int main(int argc, char** argv) {
  // Before anything opens a file: no later file may become standard input.
  ensureStandardDescriptors();

  consoleStream.isConsole = true;
  setbuf(stdout, nullptr);
  tz_set_warning_handler(tz_warning_box);
  tz_set_alert_handler(tz_alert_box);
  outputStream = &consoleStream;
  // q at the console, SIGTERM and SIGINT all lead to the same shutdown.
  installStopSignals();

  try {
    serverMain(argc, argv);
  } catch (const tz_err& e) {
    tz_report_unrecoverable(e);
  }
  return 1;
}

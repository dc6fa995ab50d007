// Process entry of tessarin-server: the command line, console set-up, then
// serverMain inside the handler for the support library's errors. The exit
// status is 1 after a normal quit and 2 after an unrecoverable error (or a bad
// command line), so that a service manager restarts the server only when it
// failed.
#include <cstdio>
#include <exception>

#include "server/CommandLine.h"
#include "server/ConsoleStream.h"
#include "server/ProcessControl.h"
#include "server/ServerMain.h"
#include "tzmin/tz_err.h"

namespace {
const int kQuitStatus = 1;
const int kErrorStatus = 2;
}  // namespace

int main(int argc, char** argv) {
  // Before anything opens a file: no later file may become standard input.
  ensureStandardDescriptors();

  int status = runCommandLine(parseCommandLine(argc, argv));
  if (status >= 0) return status;

  // The support library's output (tz_log and its errors) from here on; released when main
  // returns, after the last error has been reported on it.
  ConsoleStream consoleStream;
  consoleStream.isConsole = true;
  setbuf(stdout, nullptr);
  // The library's warnings keep the default handler: they go to its log,
  // "tessarin.log" with logFile=true.
  tz_set_alert_handler(tz_alert_box);
  tz_set_output_stream(&consoleStream);
  // q at the console, SIGTERM and SIGINT all lead to the same shutdown;
  // SIGHUP reopens the log files.
  installStopSignals();

  try {
    serverMain(argc, argv);
  } catch (const tz_err& e) {
    tz_report_unrecoverable(e);
    return kErrorStatus;
  } catch (const std::exception& e) {
    // Not the support library's: reported the same way rather than aborting.
    fprintf(stderr, "Unrecoverable error\n%s\n", e.what());
    return kErrorStatus;
  }
  return kQuitStatus;
}

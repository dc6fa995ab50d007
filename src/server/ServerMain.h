// The server's main routine: start-up, serving until the operator quits (or a
// stop signal arrives), and the orderly shutdown. Runs on the main thread.
#pragma once

// The arguments are read before (CommandLine.h); here they are not used.
// Errors of the support library (tz_err) leave it; the entry routine reports
// them. Returns 1 after an orderly shutdown.
int serverMain(int argc, char** argv);

// The server's main routine: start-up, serving until the operator quits (or a
// stop signal arrives), and the orderly shutdown. Runs on the main thread.
#pragma once

// Arguments are ignored: the server has no command-line options. Errors of the
// support library (tz_err) leave it; the entry routine reports them.
int serverMain(int argc, char** argv);

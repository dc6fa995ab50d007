// The command line of tessarin-server: which action the process takes, read
// before anything else happens. Without arguments the server serves from the
// working folder it was started in. Arguments that do not start with "-" are
// ignored; an unknown option is an error, so that a mistyped option never
// starts a server with settings other than the operator meant.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

struct CommandLine {
  enum class Action {
    kServe,    // start the server
    kVersion,  // print the version line, exit 0
    kHelp,     // print the usage, exit 0
    kCheck,    // check "tessarin.ini", exit 0 or 2
    kControl,  // send console commands to a running server, exit 0 or 2
    kUsage,    // a bad argument: error and usage on stderr, exit 2
  };
  Action action = Action::kServe;
  // --dir: the working folder to enter before anything is read or written
  // (empty: stay where started).
  std::string folder;
  // kControl: the socket (empty: from "tessarin.ini") and the command's words
  // (none: command lines from standard input).
  std::string controlPath;
  std::vector<std::string> controlWords;
  // kUsage: what was wrong, as one line.
  std::string error;
};

// Reads argv[1..argc-1]. A bad argument wins over --help and --version;
// --help wins over --version; either wins over --check and --control.
// Everything after --control belongs to it: an optional PATH (an argument
// with a "/" in it), then the command's words, whatever they start with.
CommandLine parseCommandLine(int argc, char** argv);

// "tessarin-server 16.38.2": the program and its version.
std::string versionLine();

// The options, one a line.
void printUsage(FILE* out);

// Runs the actions that end the process before serving (all but kServe) and
// enters the --dir folder. Returns the exit status when the process is to end
// now, or -1 when it is to serve.
int runCommandLine(const CommandLine& line);

// The command line (see CommandLine.h).
#include "server/CommandLine.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "server/ConfigCheck.h"
#include "server/ControlClient.h"
#include "server/ServerSettings.h"

namespace {
// The exit status for every argument or folder error, the 2 that printUsage promises.
const int kUsageStatus = 2;
}

CommandLine parseCommandLine(int argc, char** argv) {
  CommandLine line;
  bool help = false, version = false, check = false, control = false;
  // The loop stops at the first error, so the reported line names only the first bad argument and
  // later arguments are never looked at.
  for (int i = 1; i < argc && line.error.empty(); ++i) {
    std::string argument = argv[i];
    // Tested before the "-" filter so that everything after --control is taken as it stands:
    // "--control --help" sends the command "--help" and never prints the help.
    if (argument == "--control" || argument.compare(0, 10, "--control=") == 0) {
      control = true;
      // "--control=/run/t/control" carries its path after the ten characters of "--control="; a
      // bare "--control=" has none and goes on to the next-argument test like "--control".
      if (argument.size() > 10) {
        line.controlPath = argument.substr(10);
      } else if (i + 1 < argc && strchr(argv[i + 1], '/') != nullptr) {
        line.controlPath = argv[++i];
      }
      for (++i; i < argc; ++i) line.controlWords.push_back(argv[i]);
      break;
    }
    if (argument.empty() || argument[0] != '-') continue;
    if (argument == "--help" || argument == "-h") {
      help = true;
    } else if (argument == "--version") {
      version = true;
    } else if (argument == "--check") {
      check = true;
    } else if (argument == "--dir") {
      // An empty next argument counts as missing, so "--dir ''" is a usage error here instead of a
      // failed chdir later.
      if (i + 1 >= argc || argv[i + 1][0] == '\0') {
        line.error = "--dir needs a folder";
      } else {
        line.folder = argv[++i];
      }
    } else if (argument.compare(0, 6, "--dir=") == 0 && argument.size() > 6) {
      line.folder = argument.substr(6);
    } else {
      line.error = "unknown option " + argument;
    }
  }
  // The flags are gathered first and ranked only here, so their order on the line does not matter:
  // "--version --help" prints the help.
  if (!line.error.empty()) {
    line.action = CommandLine::Action::kUsage;
  } else if (help) {
    line.action = CommandLine::Action::kHelp;
  } else if (version) {
    line.action = CommandLine::Action::kVersion;
  } else if (check) {
    line.action = CommandLine::Action::kCheck;
  } else if (control) {
    line.action = CommandLine::Action::kControl;
  }
  return line;
}

std::string versionLine() {
  ServerSettings defaults;
  return "tessarin-server " + std::to_string(versionMajor) + "." + std::to_string(defaults.versionMinor) + ".2";
}

void printUsage(FILE* out) {
  fprintf(out,
          "Usage: tessarin-server [--dir DIR] [--check]\n"
          "       tessarin-server [--dir DIR] --control [PATH] [COMMAND...]\n"
          "       tessarin-server --help | --version\n"
          "Serves clients on TCP port 4661 (UDP port + 4) with the settings of \"tessarin.ini\"\n"
          "in the working folder; console commands come from standard input ('?' lists them).\n"
          "\n"
          "  --dir DIR   use DIR as the working folder (settings, logs, server list)\n"
          "  --check     read \"tessarin.ini\", print every setting and every problem, and exit:\n"
          "              0 when the server would read it as written, 2 otherwise\n"
          "  --control [PATH] [COMMAND...]\n"
          "              send a console command to the running server at the control socket\n"
          "              PATH (default: controlSocket of \"tessarin.ini\" in the working folder,\n"
          "              or /run/tessarin/control without that file) and print its answer;\n"
          "              without COMMAND, send each line of standard input. Exit status 0,\n"
          "              or 2 when the socket is missing, refuses, or does not answer\n"
          "  --help      print this help and exit\n"
          "  --version   print the version and exit\n"
          "\n"
          "Exit status: 1 after a normal quit (q, SIGTERM, SIGINT), 2 after an error.\n"
          "SIGHUP reopens \"log\" and \"tessarin.log\" (for log rotation).\n");
}

int runCommandLine(const CommandLine& line) {
  switch (line.action) {
    case CommandLine::Action::kUsage:
      fprintf(stderr, "tessarin-server: %s\n", line.error.c_str());
      printUsage(stderr);
      return kUsageStatus;
    case CommandLine::Action::kHelp:
      printUsage(stdout);
      return 0;
    case CommandLine::Action::kVersion:
      printf("%s\n", versionLine().c_str());
      return 0;
    // These three need the working folder, so they fall through to the chdir below; the others
    // have already ended without entering --dir.
    case CommandLine::Action::kCheck:
    case CommandLine::Action::kControl:
    case CommandLine::Action::kServe:
      break;
  }
  // The folder is entered before any settings file is looked up, so --check and --control read
  // tessarin.ini from it, and a serving process keeps it as its working folder.
  if (!line.folder.empty() && chdir(line.folder.c_str()) != 0) {
    fprintf(stderr, "tessarin-server: cannot use %s as the working folder: %s\n", line.folder.c_str(),
            strerror(errno));
    return kUsageStatus;
  }
  if (line.action == CommandLine::Action::kCheck) return checkConfiguration(stdout);
  if (line.action == CommandLine::Action::kControl) {
    std::string path = line.controlPath;
    std::string error;
    // An explicit PATH skips the settings file; only a missing one is looked up.
    if (path.empty() && !defaultControlPath(&path, &error)) {
      fprintf(stderr, "tessarin-server: %s\n", error.c_str());
      return kUsageStatus;
    }
    return runControlClient(path, line.controlWords, stdin, stdout, stderr);
  }
  // Only kServe gets here, and the caller goes on to serve in the folder just entered.
  return -1;
}

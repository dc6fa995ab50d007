// The interim console commands (see InterimConsole.h).
#include "server/InterimConsole.h"

#include <cstdio>
#include <cstring>

#include "server/ConsoleInput.h"
#include "server/ConsolePrinter.h"

InterimConsole::InterimConsole(ConsolePrinter& out, ConsoleInput& input) : out_(out), input_(input) {}

bool InterimConsole::readCommand() {
  // The prompt goes straight to the console, never into the file "log".
  fputs("> ", stdout);
  char line[255];
  if (input_.readLine(line, sizeof line) != ConsoleRead::kLine) return false;
  dispatch(line);
  return true;
}

void InterimConsole::dispatch(const char* line) {
  // The command word lies between delimiters; "q" is compared exactly.
  const char* delimiters = " ,\t\n\"";
  const char* word = line + strspn(line, delimiters);
  if (strcspn(word, delimiters) == 1 && word[0] == 'q') {
    if (askYesNo("Are you sure you want to exit")) running = false;
    return;
  }
  out_.printLine("Unrecognized command. type ? for help\n");
}

bool InterimConsole::askYesNo(const char* question) {
  out_.printLine("%s?(y or n): ", question);
  char answer[82];
  if (input_.readLine(answer, sizeof answer) != ConsoleRead::kLine) return false;
  return answer[0] == 'y' || answer[0] == 'Y';
}

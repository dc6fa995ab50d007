// The console command interpreter (see CommandShell.h).
#include "server/CommandShell.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "server/ConsoleInput.h"
#include "server/ConsolePrinter.h"

const char CommandShell::kDelimiters[] = " ,\t\n\"";

CommandShell::CommandShell() : prompt("> ") {}

// The table owns each ConsoleCommand, so every one is deleted before the list is cleared and no
// pointer to freed memory is left in it.
CommandShell::~CommandShell() {
  tz_link* cursor = nullptr;
  while (ConsoleCommand* command = static_cast<ConsoleCommand*>(commands.next(cursor))) delete command;
  commands.clear();
}

// The session base's virtual destructor is defined once here, out of line.
CommandSession::~CommandSession() {}

void CommandShell::unrecognized(const char*, CommandSession& session) {
  session.out().printLine("Unrecognized command. type ? for help\n");
}

void CommandShell::attach(ConsolePrinter* out, ConsoleInput* input) {
  out_ = out;
  input_ = input;
}

void CommandShell::addCommand(const char* name, CommandHandler handler) {
  ConsoleCommand* command = new ConsoleCommand;
  command->name = tz_string(name);
  command->handler = handler;
  commands.append(command);
}

bool CommandShell::readCommand() {
  // Straight to the console: the prompt is neither logged nor filed.
  fputs(prompt.text(), stdout);
  // Flushed so the prompt shows before the read blocks, even when standard output is buffered.
  fflush(stdout);
  // ConsoleInput drops the rest of a line longer than the buffer, so the tail
  // of an overlong line never runs as a command of its own.
  char line[kLineSize];
  // Anything but a whole line (end of input, a stop) ends the console loop through the false
  // return.
  if (input_->readLine(line, sizeof line) != ConsoleRead::kLine) return false;
  dispatch(line);
  return true;
}

void CommandShell::dispatch(const char* line, CommandSession& session) {
  const char* start;
  int length;
  if (findWord(line, 0, &start, &length)) {
    tz_link* cursor = nullptr;
    while (ConsoleCommand* command = static_cast<ConsoleCommand*>(commands.next(cursor))) {
      const char* name = command->name.text();
      // The name must match the whole word in length as well as bytes, so "k" never runs "kick";
      // the first command registered under a name shadows any later one.
      if (static_cast<int>(strlen(name)) == length && memcmp(name, start, length) == 0) {
        command->handler(*this, session, line);
        return;
      }
    }
  }
  unrecognized(line, session);
}

bool CommandShell::ConsoleSession::askYesNo(const char* question) {
  out().printLine("%s?(y or n): ", question);
  char answer[kAnswerSize];
  if (shell_->input_->readLine(answer, sizeof answer) != ConsoleRead::kLine) return false;
  // Only the first character counts: "yes" and "Y" confirm, an empty line or "no" does not.
  return answer[0] == 'y' || answer[0] == 'Y';
}

bool CommandShell::ConsoleSession::confirmQuit() { return askYesNo("Are you sure you want to exit"); }

bool CommandShell::findWord(const char* line, int index, const char** start, int* length) {
  const char* p = line;
  for (int i = 0;; ++i) {
    // Runs of delimiters count as one separator, so "kick,  12" splits into "kick" and "12" and
    // leading blanks never give an empty word.
    p += strspn(p, kDelimiters);
    if (*p == '\0') return false;
    size_t span = strcspn(p, kDelimiters);
    if (i == index) {
      *start = p;
      *length = static_cast<int>(span);
      return true;
    }
    p += span;
  }
}

const char* CommandShell::textAfterWord(const char* line, int index) {
  const char* start;
  int length;
  if (!findWord(line, index, &start, &length)) return nullptr;
  const char* after = start + length;
  // The one character after the word is its delimiter and is skipped: for "say hi there", word 0
  // gives "hi there", while "say " gives null because nothing follows the blank.
  if (*after == '\0' || after[1] == '\0') return nullptr;
  return after + 1;
}

bool CommandShell::numberArgument(const char* line, int* value) {
  const char* start;
  int length;
  if (!findWord(line, 1, &start, &length)) return false;
  char word[kLineSize];
  // A longer word is cut to 254 characters, which the buffer holds with its terminator.
  if (length >= static_cast<int>(sizeof word)) length = sizeof word - 1;
  memcpy(word, start, length);
  word[length] = '\0';
  // atoi's conversion, without its undefined overflow: the number's low 32
  // bits, so that 4294967295 and -1 both give the ID 0xFFFFFFFF.
  *value = static_cast<int>(static_cast<uint32_t>(strtoll(word, nullptr, 10)));
  return true;
}

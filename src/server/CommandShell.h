// The console command interpreter: a table of named commands, the prompt, the
// line reader and the dispatch of a line to the command its first word names.
// ServerShell (ServerShell.h) registers the server's commands. A shell is used
// by one thread (the main thread), one command at a time.
#pragma once

#include "tzmin/LinkedList.h"
#include "tzmin/string/tz_string.h"

class CommandShell;
class ConsoleInput;
class ConsolePrinter;

// A command's handler: gets the shell and the whole line, command word included.
typedef void (*CommandHandler)(CommandShell* shell, const char* line);

struct ConsoleCommand {
  tz_string name;
  CommandHandler handler;
};

class CommandShell {
 public:
  // The characters that separate the words of a command line.
  static const char kDelimiters[];
  // The longest command line kept (the rest of a longer line is dropped).
  static const int kLineSize = 255;
  // The longest answer kept by askYesNo.
  static const int kAnswerSize = 82;

  // No output or input attached yet: attach before reading or dispatching.
  CommandShell();
  CommandShell(const CommandShell&) = delete;
  CommandShell& operator=(const CommandShell&) = delete;
  // Deletes the registered commands.
  virtual ~CommandShell();

  // Virtual operation: a line whose first word names no command, or that has
  // no word: "Unrecognized command. type ? for help\n".
  virtual void unrecognized(const char* line);

  // out and input are borrowed and must outlive their use by the shell.
  void attach(ConsolePrinter* out, ConsoleInput* input);

  // Prints the prompt straight to standard output (never into the file log),
  // reads one line and dispatches it. False when no line came (the input
  // ended or a stop was requested).
  bool readCommand();
  // Runs the first command whose name equals the line's first word exactly
  // (case-sensitive, in registration order), else unrecognized.
  void dispatch(const char* line);
  // Prints "<question>?(y or n): " and reads an answer: true when it starts
  // with y or Y. The end of input or a stop counts as no.
  bool askYesNo(const char* question);

  // Appends a command to the table.
  void addCommand(const char* name, CommandHandler handler);

  // The printer commands write through. REQUIRES: attached.
  ConsolePrinter& out() const { return *out_; }

  // Word number index (0 is the command word) of line, split at kDelimiters:
  // its start and length, or false when the line has fewer words.
  static bool findWord(const char* line, int index, const char** start, int* length);
  // The text after word number index and the one delimiter that follows it;
  // null when the line ends there (no text at all).
  static const char* textAfterWord(const char* line, int index);
  // The second word converted like atoi (0 for a word that is no number);
  // false when there is no second word.
  static bool numberArgument(const char* line, int* value);

  LinkedList commands;  // ConsoleCommand*, owned; in registration order
  tz_string prompt;     // "> "
  bool running = true;  // false once the operator has confirmed q

 private:
  ConsolePrinter* out_ = nullptr;  // borrowed
  ConsoleInput* input_ = nullptr;  // borrowed
};

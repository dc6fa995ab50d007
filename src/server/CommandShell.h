// The console command interpreter: a table of named commands, the prompt, the
// line reader and the dispatch of a line to the command its first word names.
// ServerShell (ServerShell.h) registers the server's commands.
// Threads: the table is filled before any thread uses the shell and never
// changes afterwards, so dispatch with a session of its own may run on any
// thread, several at once (the control socket's clients). The console session
// (attach, readCommand, askYesNo, out, running) belongs to the main thread.
#pragma once

#include "server/CommandSession.h"
#include "tzmin/LinkedList.h"
#include "tzmin/string/tz_string.h"

class CommandShell;
class ConsoleInput;
class ConsolePrinter;

// A command's handler: gets the shell, the session it runs for (where its
// output goes) and the whole line, command word included.
typedef void (*CommandHandler)(CommandShell& shell, CommandSession& session, const char* line);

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
  virtual void unrecognized(const char* line, CommandSession& session);

  // The console session's printer and input; both borrowed and must outlive
  // their use by the shell.
  void attach(ConsolePrinter* out, ConsoleInput* input);

  // Prints the prompt straight to standard output (never into the file log),
  // reads one line and dispatches it. False when no line came (the input
  // ended or a stop was requested).
  bool readCommand();
  // Runs the first command whose name equals the line's first word exactly
  // (case-sensitive, in registration order), else unrecognized, for session.
  // Any thread; one command at a time per session.
  void dispatch(const char* line, CommandSession& session);
  // The same for the console.
  void dispatch(const char* line) { dispatch(line, console_); }
  // Prints "<question>?(y or n): " at the console and reads an answer: true
  // when it starts with y or Y. The end of input or a stop counts as no.
  bool askYesNo(const char* question) { return console_.askYesNo(question); }

  // Appends a command to the table. REQUIRES: before the shell is shared.
  void addCommand(const char* name, CommandHandler handler);

  // The console's printer. REQUIRES: attached.
  ConsolePrinter& out() const { return *out_; }
  // The session of the console at standard input.
  CommandSession& console() { return console_; }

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
  // False once the operator has confirmed q. Written by the console session
  // only (main thread), read by the main thread's loop.
  bool running = true;

 private:
  // The console: the attached printer, answers read from the attached input.
  class ConsoleSession : public CommandSession {
   public:
    explicit ConsoleSession(CommandShell* shell) : shell_(shell) {}
    ConsolePrinter& out() override { return *shell_->out_; }
    bool askYesNo(const char* question) override;
    bool confirmQuit() override;

   private:
    CommandShell* shell_;  // the owner
  };

  ConsolePrinter* out_ = nullptr;  // borrowed
  ConsoleInput* input_ = nullptr;  // borrowed
  ConsoleSession console_{this};
};

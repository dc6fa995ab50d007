// The console commands the server understands until the full command shell
// (ServerShell) takes over: "q" with its confirmation; any other line is
// unrecognized. Main thread only.
#pragma once

class ConsolePrinter;
class ConsoleInput;

class InterimConsole {
 public:
  // out and input are borrowed.
  InterimConsole(ConsolePrinter& out, ConsoleInput& input);
  InterimConsole(const InterimConsole&) = delete;
  InterimConsole& operator=(const InterimConsole&) = delete;

  // Prints the prompt, reads one line and carries it out. Returns false when
  // no line came (end of input, or a stop was requested).
  bool readCommand();
  // The line handling of readCommand.
  void dispatch(const char* line);
  // Prints "<question>?(y or n): " and reads a line: true when it starts with
  // y or Y. The end of input or a stop counts as no.
  bool askYesNo(const char* question);

  // True until the operator has confirmed q.
  bool running = true;

 private:
  ConsolePrinter& out_;
  ConsoleInput& input_;
};

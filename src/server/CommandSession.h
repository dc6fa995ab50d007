// Where one console command runs: the printer its output goes to, the
// operator it may ask a question, and whether it may stop the server. The
// console at standard input is one session (CommandShell's own); each client
// of the control socket is another (ControlSession.h). The commands are the
// same for all: a session only says where their words go. A session is used
// by one thread at a time; different sessions run commands at the same time.
#pragma once

class ConsolePrinter;

class CommandSession {
 public:
  CommandSession() = default;
  CommandSession(const CommandSession&) = delete;
  CommandSession& operator=(const CommandSession&) = delete;
  virtual ~CommandSession();

  // The printer a command writes through.
  virtual ConsolePrinter& out() = 0;
  // Prints "<question>?(y or n): " and reads an answer: true when it starts
  // with y or Y. False when no answer can come (the end of input, a stop, a
  // session that cannot ask).
  virtual bool askYesNo(const char* question) = 0;
  // True when the operator of this session confirmed that the server is to
  // stop; a session that may not stop the server says why and returns false.
  virtual bool confirmQuit() = 0;
  // True once nobody reads the output any more (a control client that went
  // away): a long listing may stop early. The console is always read.
  virtual bool gone() const { return false; }
};

// A client of the server's control socket for black-box tests and benches: it
// sends command lines and reads the answers as the socket frames them (lines,
// a "." alone after each answer, ". text" for the server's own words, answer
// lines starting with "." sent with one more). Every read has a time limit.
// One thread uses a link.
//
//   ControlLink link;
//   ASSERT_TRUE(link.connect(server.folder().file("control")));
//   std::vector<std::string> answer;
//   ASSERT_TRUE(link.ask("g", &answer));
#pragma once

#include <string>
#include <vector>

class ControlLink {
 public:
  static constexpr int kTimeoutMs = 30000;

  ControlLink() = default;
  ~ControlLink();
  ControlLink(const ControlLink&) = delete;
  ControlLink& operator=(const ControlLink&) = delete;

  // Connects to the socket at path; false when it cannot.
  bool connect(const std::string& path);
  void close();
  bool connected() const { return fd_ >= 0; }

  // Sends bytes as they are; false when they could not all be written.
  bool sendRaw(const std::string& bytes);
  // Sends line and a line end, then reads the answer's lines into *answer
  // (without the framing). False when no whole answer came in time; *notice
  // (when not null) then gets what the server said of itself, if anything.
  bool ask(const std::string& line, std::vector<std::string>* answer, std::string* notice = nullptr,
           int timeoutMs = kTimeoutMs);
  // Reads the next line as it travels (framing included); false when none
  // came in time or the connection ended first.
  bool readLine(std::string* line, int timeoutMs = kTimeoutMs);
  // Waits for the server to close the connection, reading (and dropping)
  // what comes; true when it closed in time.
  bool waitForClose(int timeoutMs = kTimeoutMs);

 private:
  int fd_ = -1;
  std::string pending_;  // received, not yet a whole line
  bool ended_ = false;
};

// The control socket's client (see ControlClient.h).
#include "server/ControlClient.h"

#include <errno.h>
#include <unistd.h>

#include <cstring>

#include "network/tz_unix_socket.h"
#include "server/IniFile.h"

namespace {

const int kFailed = 2;
const char kServicePath[] = "/run/tessarin/control";

// One connection to the server and the bytes read from it but not yet used.
class Connection {
 public:
  Connection(const std::string& path, FILE* output, FILE* errors, int timeoutMs)
      : path_(path), output_(output), errors_(errors), timeoutMs_(timeoutMs) {}
  ~Connection() { disconnect(); }

  // Connects; false after the line that says why.
  bool connect() {
    disconnect();
    fd_ = tz_unix_connect(path_);
    if (fd_ >= 0) return true;
    int error = errno;
    if (error == ENOENT) {
      fail("no control socket at " + path_ + " (is the server running, with controlSocket set?)");
    } else if (error == EACCES || error == EPERM) {
      fail("refused: no permission to use " + path_ + " (root, the server's user or the socket's group may)");
    } else if (error == ECONNREFUSED) {
      fail("no server listens at " + path_);
    } else {
      fail("cannot connect to " + path_ + ": " + strerror(error));
    }
    return false;
  }

  // True when the server closed the connection or said something between
  // answers (it closes idle clients): a new connection is then needed.
  bool closedMeanwhile() {
    if (fd_ < 0) return true;
    return tz_wait_fd(fd_, false, 0, -1) == tz_wait_result::kReady;
  }

  // Sends one command line and prints its answer; false after a line that
  // says why when no whole answer came.
  bool ask(const std::string& line) {
    std::string sent = line + "\n";
    // A server that refuses the client says why and closes at once, perhaps
    // before the line arrives: what it said is read whether the write went
    // through or not.
    bool delivered = tz_unix_write_all(fd_, sent.data(), sent.size(), timeoutMs_, -1);
    for (;;) {
      size_t end = pending_.find('\n');
      if (end != std::string::npos) {
        std::string got = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        if (got == ".") return true;
        if (got.compare(0, 2, ". ") == 0) {
          fail(got.substr(2));
          return false;
        }
        if (got.compare(0, 1, ".") == 0) got.erase(0, 1);
        fputs(got.c_str(), output_);
        fputc('\n', output_);
        continue;
      }
      tz_wait_result waited = tz_wait_fd(fd_, false, timeoutMs_, -1);
      if (waited == tz_wait_result::kTimedOut) {
        fail("timed out: no answer for " + std::to_string(timeoutMs_ / 1000) + " s");
        return false;
      }
      char chunk[4096];
      long got = waited == tz_wait_result::kReady ? tz_unix_read(fd_, chunk, sizeof chunk) : 0;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      if (got <= 0) {
        fail(delivered ? "the server closed the connection before the end of the answer"
                       : "the server closed the connection");
        return false;
      }
      pending_.append(chunk, static_cast<size_t>(got));
    }
  }

 private:
  void disconnect() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    pending_.clear();
  }
  void fail(const std::string& why) {
    fflush(output_);
    fprintf(errors_, "tessarin-server: %s\n", why.c_str());
  }

  std::string path_;
  FILE* output_;
  FILE* errors_;
  int timeoutMs_;
  int fd_ = -1;
  std::string pending_;
};

// One line of input without its line end; false at the end of input.
bool readLine(FILE* input, std::string* line) {
  line->clear();
  int c;
  while ((c = fgetc(input)) != EOF && c != '\n') *line += static_cast<char>(c);
  if (c == EOF && line->empty()) return false;
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

}  // namespace

bool defaultControlPath(std::string* path, std::string* error) {
  IniFile ini;
  if (!ini.open("tessarin.ini")) {
    *path = kServicePath;
    return true;
  }
  const IniEntry* entry = ini.find("server", "controlSocket");
  if (!entry || entry->value.empty()) {
    *error = "tessarin.ini here sets no controlSocket: give the socket's path (--control PATH COMMAND)";
    return false;
  }
  *path = entry->value;
  return true;
}

int runControlClient(const std::string& path, const std::vector<std::string>& words, FILE* input, FILE* output,
                     FILE* errors, int timeoutMs) {
  Connection server(path, output, errors, timeoutMs);
  if (!server.connect()) return kFailed;
  if (!words.empty()) {
    std::string line;
    for (const std::string& word : words) line += (line.empty() ? "" : " ") + word;
    return server.ask(line) ? 0 : kFailed;
  }
  const bool terminal = isatty(fileno(input));
  std::string line;
  for (;;) {
    if (terminal) {
      fputs("> ", output);
      fflush(output);
    }
    if (!readLine(input, &line)) break;
    // The server closes a client that stays silent; a person may well pause longer.
    if (server.closedMeanwhile() && !server.connect()) return kFailed;
    if (!server.ask(line)) return kFailed;
    fflush(output);
  }
  if (terminal) fputc('\n', output);
  return 0;
}

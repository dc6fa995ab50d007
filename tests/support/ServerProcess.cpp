// The server under test as a child process (see ServerProcess.h).
#include "support/ServerProcess.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

// Monotonic milliseconds, so deadlines do not move when the wall clock changes.
long long nowMs() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

}  // namespace

// Without a path given by the build, the bare name is used.
std::string ServerProcess::defaultBinary() {
#ifdef TESSARIN_SERVER_BINARY
  return TESSARIN_SERVER_BINARY;
#else
  return "tessarin-server";
#endif
}

ServerProcess::ServerProcess(const std::string& binary) : binary_(binary) {
  // Writing to a server that has already ended must fail, not end the test.
  ::signal(SIGPIPE, SIG_IGN);
}

// A server still running is killed and reaped; the pipe ends are closed whether or not it ran.
ServerProcess::~ServerProcess() {
  if (pid_ > 0 && !exited_) {
    ::kill(pid_, SIGKILL);
    int ignored;
    waitpid(pid_, &ignored, 0);
  }
  if (input_ >= 0) close(input_);
  if (output_ >= 0) close(output_);
}

void ServerProcess::start(Stdin input) {
  if (pid_ > 0 && !exited_) throw std::runtime_error("server already started");
  // A new run: its output is read from a new pipe, and waits start after the
  // lines of the previous run (which stay for output()).
  if (input_ >= 0) close(input_);
  if (output_ >= 0) close(output_);
  input_ = output_ = -1;
  // An unfinished last line of the previous run becomes a line of its own, and nextLine_ moves
  // past every old line so waits see only the new run.
  if (!partial_.empty()) lines_.push_back(partial_);
  partial_.clear();
  nextLine_ = lines_.size();
  exited_ = false;
  status_ = 0;
  // The environment with HOME replaced, made before the fork.
  std::vector<std::string> environment;
  // Copied before fork because building strings and vectors allocates, which the child must not do
  // before exec; HOME is the only variable replaced.
  for (char** entry = environ; *entry; ++entry) {
    if (strncmp(*entry, "HOME=", 5) != 0) environment.push_back(*entry);
  }
  environment.push_back("HOME=" + home_.path());
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(&entry[0]);
  envp.push_back(nullptr);

  // in stays {-1, -1} unless a pipe is asked for, which is what the checks after fork rely on.
  int in[2] = {-1, -1};
  int out[2];
  if (input == Stdin::kPipe && pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // O_CLOEXEC keeps these ends from leaking into the executed server; the copies dup2 makes on 0,
  // 1 and 2 do not carry the flag.
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  int devNull = input == Stdin::kDevNull ? open("/dev/null", O_RDONLY | O_CLOEXEC) : -1;
  // The argument vector is made before fork: the child may only exec.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(binary_.c_str()));
  for (const std::string& argument : arguments_) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // Built before fork for the same reason; the child applies it only when a limit was set.
  struct rlimit files = {static_cast<rlim_t>(openFileLimit_), static_cast<rlim_t>(openFileLimit_)};

  pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    // Only async-signal-safe calls from here to exec.
    if (chdir(folder_.path().c_str()) != 0) _exit(126);
    if (input == Stdin::kPipe) dup2(in[0], 0);
    if (input == Stdin::kDevNull) dup2(devNull, 0);
    if (input == Stdin::kClosed) close(0);
    dup2(out[1], 1);
    // Standard output and error share one pipe, so their lines interleave in the order they were
    // written.
    dup2(out[1], 2);
    if (openFileLimit_ > 0 && setrlimit(RLIMIT_NOFILE, &files) != 0) _exit(125);
    execve(binary_.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  pid_ = child;
  if (in[0] >= 0) close(in[0]);
  input_ = in[1];
  // The parent must drop its copy of the write end, or the read end would never report the end of
  // output after the server ends.
  close(out[1]);
  output_ = out[0];
  if (devNull >= 0) close(devNull);
}

void ServerProcess::kill() {
  if (pid_ <= 0 || exited_) return;
  ::kill(pid_, SIGKILL);
  waitForExit(nullptr);
}

// Loops until the whole line is written; with SIGPIPE ignored, a closed pipe makes write fail and
// the rest is silently dropped.
void ServerProcess::sendLine(const std::string& text) {
  if (input_ < 0) return;
  std::string line = text + "\n";
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = write(input_, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void ServerProcess::closeStdin() {
  if (input_ >= 0) close(input_);
  input_ = -1;
}

void ServerProcess::signal(int signalNumber) {
  if (pid_ > 0 && !exited_) ::kill(pid_, signalNumber);
}

// Waits up to ms for output and does at most one read of up to 4096 bytes; it returns true on
// timeout or interruption, and false at end of pipe or on error, after keeping any unfinished last
// line.
bool ServerProcess::pump(int ms) {
  if (output_ < 0) return false;
  struct pollfd ready = {output_, POLLIN, 0};
  int n = poll(&ready, 1, ms);
  if (n <= 0) return true;
  char buffer[4096];
  ssize_t got = read(output_, buffer, sizeof buffer);
  if (got < 0 && errno == EINTR) return true;
  if (got <= 0) {
    close(output_);
    output_ = -1;
    if (!partial_.empty()) lines_.push_back(partial_);
    partial_.clear();
    return false;
  }
  partial_.append(buffer, static_cast<size_t>(got));
  size_t lf;
  // Every complete line is split off; whatever follows the last line feed stays in partial_.
  while ((lf = partial_.find('\n')) != std::string::npos) {
    lines_.push_back(partial_.substr(0, lf));
    partial_.erase(0, lf + 1);
  }
  return true;
}

std::string ServerProcess::withoutPrompts(const std::string& line) {
  size_t start = 0;
  while (line.compare(start, 2, "> ") == 0) start += 2;
  return line.substr(start);
}

int ServerProcess::waitFor(const std::vector<std::string>& texts, bool whole, int timeoutMs) {
  long long deadline = nowMs() + timeoutMs;
  for (;;) {
    // Lines already read are checked first; nextLine_ moves past each one, so a line that matches
    // nothing is never looked at again.
    while (nextLine_ < lines_.size()) {
      std::string line = withoutPrompts(lines_[nextLine_++]);
      for (size_t i = 0; i < texts.size(); ++i) {
        // The first matching text wins: with texts {"a", "ab"}, the line "ab" gives 0.
        if (whole ? line == texts[i] : line.find(texts[i]) != std::string::npos) {
          lastMatch_ = line;
          return static_cast<int>(i);
        }
      }
    }
    long long left = deadline - nowMs();
    if (left <= 0) return -1;
    // Reads in slices of at most 100 ms so the deadline keeps being checked; gives up once the
    // output has ended and no unread line is left.
    if (!pump(static_cast<int>(left < 100 ? left : 100)) && nextLine_ == lines_.size()) return -1;
  }
}

bool ServerProcess::waitForLine(const std::string& text, int timeoutMs) {
  return waitFor({text}, true, timeoutMs) == 0;
}

bool ServerProcess::waitForLineContaining(const std::string& text, int timeoutMs) {
  return waitFor({text}, false, timeoutMs) == 0;
}

int ServerProcess::waitForLineContainingAny(const std::vector<std::string>& texts, int timeoutMs) {
  return waitFor(texts, false, timeoutMs);
}

bool ServerProcess::waitForExit(int* status, int timeoutMs) {
  long long deadline = nowMs() + timeoutMs;
  while (!exited_) {
    int raw;
    pid_t done = pid_ > 0 ? waitpid(pid_, &raw, WNOHANG) : -1;
    if (done < 0) return false;
    if (done == pid_) {
      exited_ = true;
      // A signal ending gives 128 plus its number, so SIGKILL (9) gives 137.
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      break;
    }
    long long left = deadline - nowMs();
    if (left <= 0) return false;
    // Keep reading its output: a full pipe would stop the server from ending.
    if (!pump(static_cast<int>(left < 20 ? left : 20))) {
      struct timespec pause = {0, 20 * 1000000};
      nanosleep(&pause, nullptr);
    }
  }
  // The rest of its output, up to the end of the pipe (bounded in time).
  long long drainUntil = nowMs() + 5000;
  // After the exit, output may still sit in the pipe; reading goes on until the pipe ends or 5
  // seconds pass.
  while (output_ >= 0 && nowMs() < drainUntil && pump(50)) {
  }
  if (status) *status = status_;
  return true;
}

bool ServerProcess::running() {
  if (exited_ || pid_ <= 0) return false;
  int raw;
  pid_t done = waitpid(pid_, &raw, WNOHANG);
  if (done == pid_) {
    exited_ = true;
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  }
  return !exited_;
}

std::string ServerProcess::output() const {
  std::string all;
  for (const std::string& line : lines_) all += line + "\n";
  // The unfinished last line is appended without a line end.
  return all + partial_;
}

// Keeps the -1 defaults when the switch counts cannot be read before or after, or the state cannot
// be read at some look.
ServerProcess::ThreadWatch ServerProcess::watchMainThread(int looks, int everyMs) {
  ThreadWatch watch;
  long switchesBefore = mainThreadSwitches();
  if (switchesBefore < 0) return watch;
  int asleep = 0;
  for (int look = 0; look < looks; ++look) {
    // pump spaces the looks while output is open; after it has ended, a sleep of the same length
    // does.
    if (!pump(everyMs)) {
      struct timespec pause = {0, everyMs * 1000000L};
      nanosleep(&pause, nullptr);
    }
    char state = mainThreadState();
    if (state == '\0') return watch;
    // Only the state 'S' counts as asleep.
    if (state == 'S') ++asleep;
  }
  long switchesAfter = mainThreadSwitches();
  if (switchesAfter < 0) return watch;
  watch.asleep = asleep;
  watch.switches = switchesAfter - switchesBefore;
  return watch;
}

std::string ServerProcess::mainThreadFile(const char* name) const {
  if (pid_ <= 0) return "";
  // A process's main thread has a thread id equal to the process id, so task/<pid> is its folder.
  std::ifstream in("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/" + name);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

char ServerProcess::mainThreadState() const {
  std::string stat = mainThreadFile("stat");
  // The state is the first field after the command name, which ends with the last ")".
  size_t close = stat.rfind(')');
  // The command name may itself hold ')' or spaces, so the search starts from the last ')'; the
  // state letter comes two characters later, past a space: "12 (a) b) S ..." gives 'S'.
  return close == std::string::npos || close + 2 >= stat.size() ? '\0' : stat[close + 2];
}

long ServerProcess::mainThreadSwitches() const {
  std::istringstream status(mainThreadFile("status"));
  long total = 0;
  int found = 0;
  for (std::string line; std::getline(status, line);) {
    // Both lines must be found, or the result is -1; their two counts are summed.
    for (const char* key : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"}) {
      if (line.compare(0, strlen(key), key) == 0) {
        total += std::stol(line.substr(strlen(key)));
        ++found;
      }
    }
  }
  return found == 2 ? total : -1;
}

// Test helpers for the real proxies; see ProxyProcess.h.
#include "network/ProxyProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "support/TempFolder.h"

namespace {

sockaddr_in loopback(uint16_t port) {
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

bool accepts(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(port);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return ok;
}

}  // namespace

// Binding port 0 makes the system pick a free port, read back with getsockname; the socket is
// closed before returning, so another process could take the port before the caller binds it.
uint16_t freeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(0);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

std::string findProgram(const std::string& name) {
  for (const char* folder : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/", "/usr/local/sbin/", "/usr/local/bin/"}) {
    std::string path = folder + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

ProxyProcess::~ProxyProcess() { stop(); }

void ProxyProcess::stop() {
  // child is cleared before signalling, so a second stop, such as the one in the destructor, does
  // nothing.
  if (child <= 0) return;
  pid_t ending = child;
  child = -1;
  kill(ending, SIGTERM);
  // Up to 100 checks 50 ms apart, 5 s in all, for the child to exit on SIGTERM before SIGKILL and
  // a blocking reap.
  for (int i = 0; i < 100; i++) {
    if (waitpid(ending, nullptr, WNOHANG) == ending) return;
    usleep(50 * 1000);
  }
  kill(ending, SIGKILL);
  waitpid(ending, nullptr, 0);
}

bool ProxyProcess::start(const std::vector<std::string>& argv, uint16_t port, const std::string& logPath) {
  // The pointer array is built before fork, so the child only redirects output and calls execv;
  // the pointers stay valid because argv outlives the call.
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  child = fork();
  if (child < 0) return false;
  if (child == 0) {
    // Standard output and error both go to the log, created owner-only and truncated on each
    // start.
    int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (log >= 0) {
      dup2(log, 1);
      dup2(log, 2);
    }
    execv(args[0], args.data());
    // Reached only when execv fails; _exit skips the atexit handlers and stdio buffers copied from
    // the parent.
    _exit(127);
  }
  // Up to 10 s for the proxy to listen; it usually takes milliseconds.
  for (int i = 0; i < 200; i++) {
    if (accepts(port)) return true;
    // A child that already exited is reaped and cleared, so stop will not signal its pid.
    if (waitpid(child, nullptr, WNOHANG) == child) {
      child = -1;
      return false;
    }
    usleep(50 * 1000);
  }
  // On time-out child stays set, so stop or the destructor still ends it.
  return false;
}

EchoServer::EchoServer() {
  listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(0);
  bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  ::listen(listener, 16);
  socklen_t length = sizeof(address);
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  thread = std::thread([this] { run(); });
}

EchoServer::~EchoServer() {
  stopping = true;
  thread.join();
  close(listener);
}

void EchoServer::run() {
  std::vector<pollfd> fds = {{listener, POLLIN, 0}};
  // The 120 s deadline ends the thread even if stopping is never set.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!stopping && std::chrono::steady_clock::now() < deadline) {
    if (poll(fds.data(), fds.size(), 50) <= 0) continue;
    // The walk runs from the end, so erasing index i leaves the entries still to visit in place,
    // and sockets pushed during the walk are first seen at the next poll.
    for (size_t i = fds.size(); i-- > 0;) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == listener) {
        int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) fds.push_back({fd, POLLIN, 0});
        continue;
      }
      char buffer[4096];
      ssize_t n = recv(fds[i].fd, buffer, sizeof(buffer), 0);
      if (n <= 0) {
        close(fds[i].fd);
        fds.erase(fds.begin() + i);
      } else {
        // MSG_NOSIGNAL keeps a client that has gone away from raising SIGPIPE.
        send(fds[i].fd, buffer, n, MSG_NOSIGNAL);
      }
    }
  }
  // Starts at 1 because fds[0] is the listener, which the destructor closes after the join.
  for (size_t i = 1; i < fds.size(); i++) close(fds[i].fd);
}

bool startDanteProxy(ProxyProcess& process, const TempFolder& folder, uint16_t* port, std::string* why) {
  std::string program = findProgram("danted");
  if (program.empty()) {
    *why = "danted is not installed (Debian package dante-server)";
    return false;
  }
  if (*port == 0) *port = freeLoopbackPort();
  // The proxy listens and connects out only on loopback, asks no authentication, and gets an
  // unprivileged user line only when run as root.
  std::string config =
      "logoutput: stderr\n"
      "internal: 127.0.0.1 port = " + std::to_string(*port) + "\n"
      "external: 127.0.0.1\n"
      "clientmethod: none\n"
      "socksmethod: none\n" +
      std::string(geteuid() == 0 ? "user.unprivileged: nobody\n" : "") +
      "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
      "socks pass { from: 0.0.0.0/0 to: 0.0.0.0/0 command: connect bind bindreply }\n";
  folder.write("danted.conf", config);
  // On failure the log is read into *why so the test output shows what the proxy printed.
  if (!process.start({program, "-f", folder.file("danted.conf"), "-p", folder.file("danted.pid")}, *port,
                     folder.file("danted.log"))) {
    *why = "danted did not start: " + folder.read("danted.log");
    return false;
  }
  return true;
}

bool realProxyRequired() {
  const char* ci = getenv("CI");
  // Only the exact strings "true" and "1" count; any other value, or none, lets tests skip.
  return ci != nullptr && (strcmp(ci, "true") == 0 || strcmp(ci, "1") == 0);
}

// Peers that misbehave on purpose (see HostilePeers.h).
#include "HostilePeers.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

sockaddr_in loopback(const std::string& dotted, uint16_t port) {
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (inet_pton(AF_INET, dotted.c_str(), &address.sin_addr) != 1)
    throw std::invalid_argument("not a dotted address: " + dotted);
  return address;
}

// The words of one line.
std::vector<std::string> wordsOf(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  std::string word;
  while (in >> word) words.push_back(word);
  return words;
}

}  // namespace

UnansweredPort::UnansweredPort(const std::string& address) {
  sockaddr_in own = loopback(address, 0);
  socklen_t size = sizeof own;
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&own), size) != 0 || listen(listener_, 0) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&own), &size) != 0) {
    closeAll();
    throw std::runtime_error("cannot listen on " + address);
  }
  port_ = ntohs(own.sin_port);
  address_ = own.sin_addr.s_addr;
  // The filler's handshake completes at once (the queue had room); from then
  // on the queue is full.
  filler_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (filler_ < 0 || connect(filler_, reinterpret_cast<sockaddr*>(&own), size) != 0) {
    closeAll();
    throw std::runtime_error("cannot fill the accept queue on " + address);
  }
}

UnansweredPort::~UnansweredPort() { closeAll(); }

void UnansweredPort::closeAll() {
  if (filler_ >= 0) close(filler_);
  if (listener_ >= 0) close(listener_);
  filler_ = listener_ = -1;
}

void UnansweredPort::answerFromNowOn() {
  // The filler is queued already: accept does not block. Bounded anyway.
  pollfd ready = {listener_, POLLIN, 0};
  if (poll(&ready, 1, 10000) != 1) return;
  int accepted = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (accepted >= 0) close(accepted);
}

int UnansweredPort::connectsUnderWay(const std::vector<const UnansweredPort*>& ports) {
  std::set<std::pair<uint32_t, uint16_t>> wanted;
  for (const UnansweredPort* port : ports) wanted.insert({port->address_, port->port_});
  // Lines of /proc/net/tcp: "sl local_address rem_address st ...", addresses
  // as "AAAAAAAA:PPPP" in hexadecimal (the address as the 32-bit number it is
  // in memory, the port in host order); state 02 is SYN_SENT.
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // the heading
  int count = 0;
  while (std::getline(in, line)) {
    std::vector<std::string> words = wordsOf(line);
    if (words.size() < 4 || words[3] != "02") continue;
    const std::string& remote = words[2];
    size_t colon = remote.find(':');
    if (colon == std::string::npos) continue;
    uint32_t address = static_cast<uint32_t>(std::stoul(remote.substr(0, colon), nullptr, 16));
    uint16_t port = static_cast<uint16_t>(std::stoul(remote.substr(colon + 1), nullptr, 16));
    if (wanted.count({address, port})) count++;
  }
  return count;
}

std::string hostileAddress(int block, int n) {
  return "127." + std::to_string(block) + "." + std::to_string(n / 250) + "." + std::to_string(n % 250 + 1);
}

long long listenOverflows() {
  // Pairs of lines: "TcpExt: Name1 Name2 ..." then "TcpExt: value1 value2 ...".
  std::ifstream in("/proc/net/netstat");
  std::string names, values;
  while (std::getline(in, names) && std::getline(in, values)) {
    std::vector<std::string> keys = wordsOf(names);
    std::vector<std::string> counts = wordsOf(values);
    if (keys.empty() || keys[0] != "TcpExt:" || keys.size() != counts.size()) continue;
    for (size_t i = 1; i < keys.size(); ++i) {
      if (keys[i] == "ListenOverflows") return std::stoll(counts[i]);
    }
  }
  return -1;
}

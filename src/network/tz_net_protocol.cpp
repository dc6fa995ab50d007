// The protocol object and the socket layer's start-up module; see
// tz_net_protocol.h.
#include "network/tz_net_protocol.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "network/tz_proxy_socket.h"
#include "tzmin/threads/tz_init_class.h"

namespace {

// The socket layer's start-up module (level 9, after the thread layer). POSIX
// sockets need no start-up; what the layer does want process-wide is that a
// write to a dead peer never ends the process, so SIGPIPE is ignored while
// the layer is up (sends also pass MSG_NOSIGNAL; this covers any other write
// to a socket). A disposition that someone else chose is left alone.
class tz_network_module : public tz_init_class {
 public:
  int level() override { return 9; }
  void init() override {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction previous = {};
    if (sigaction(SIGPIPE, nullptr, &previous) == 0 && previous.sa_handler == SIG_DFL) {
      changed = sigaction(SIGPIPE, &ignore, nullptr) == 0;
    }
  }
  void uninit() override {
    if (!changed) return;
    struct sigaction restore = {};
    restore.sa_handler = SIG_DFL;
    sigemptyset(&restore.sa_mask);
    sigaction(SIGPIPE, &restore, nullptr);
    changed = false;
  }

 private:
  bool changed = false;
};

tz_network_module networkModule;

// Longest name handed to a resolver.
const size_t kMaxNameLength = 255;

}  // namespace

tz_net_protocol::tz_net_protocol() : disabled(false) {}

tz_net_protocol::~tz_net_protocol() {}

const char* tz_net_protocol::name() { return "TCP/IP"; }

tz_socket_set* tz_net_protocol::createSocketSet() { return new tz_socket_set(); }

tz_net_address* tz_net_protocol::resolveHere(const char* name) {
  if (!name) return nullptr;
  char text[kMaxNameLength + 1];
  strncpy(text, name, kMaxNameLength);
  text[kMaxNameLength] = 0;

  // inet_addr takes the dotted forms (also "10.1" or hexadecimal parts) and
  // gives INADDR_NONE for 255.255.255.255, which then goes to the resolver.
  in_addr_t numeric = inet_addr(text);
  if (numeric != INADDR_NONE) return new tz_net_address(numeric, 0);

  addrinfo hints = {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(text, nullptr, &hints, &found) != 0 || !found) return nullptr;
  tz_net_address* address = nullptr;
  for (addrinfo* entry = found; entry; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
      const sockaddr_in* in = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
      address = new tz_net_address(in->sin_addr.s_addr, 0);
      break;
    }
  }
  freeaddrinfo(found);
  return address;
}

tz_net_address* tz_net_protocol::resolve(const tz_string& name) {
  if (disabled) return nullptr;
  uint32_t type = proxyType();
  if (type == TZ_PROXY_SOCKS5 || type == TZ_PROXY_HTTPS) {
    // The proxy resolves the name (a SOCKS5 request carries at most 255 bytes).
    char text[kMaxNameLength + 1];
    strncpy(text, name.c_str(), kMaxNameLength);
    text[kMaxNameLength] = 0;
    return new tz_net_address(tz_string(text), 0);
  }
  return resolveHere(name.c_str());
}

uint32_t tz_net_protocol::proxyFor(int type, tz_net_address** proxyAddress) {
  *proxyAddress = nullptr;
  // Proxies carry TCP connections only: datagrams go out directly.
  if (type != TZ_SOCKET_TCP) return TZ_PROXY_NONE;
  tz_lock_guard guard(settingsLock);
  if (!settings || settings->proxyType == TZ_PROXY_NONE) return TZ_PROXY_NONE;
  if (!settings->proxyAddress) {
    settings->proxyAddress = resolveHere(settings->proxyHost.c_str());
    if (settings->proxyAddress) settings->proxyAddress->setPort(static_cast<uint16_t>(settings->proxyPort));
  }
  if (settings->proxyAddress) *proxyAddress = settings->proxyAddress->clone();
  return settings->proxyType;
}

tz_socket* tz_net_protocol::connect(const tz_net_address* address, int type, bool wait) {
  if (disabled || !address) return nullptr;
  tz_net_address* proxy = nullptr;
  uint32_t via = proxyFor(type, &proxy);
  if (via != TZ_PROXY_NONE && !proxy) return nullptr;

  // Without a proxy, an address that still carries a name (made while a proxy
  // was configured) is resolved here rather than sent to 0.0.0.0.
  tz_net_address* resolved = nullptr;
  if (!proxy && address->name()) {
    resolved = resolveHere(address->name());
    if (!resolved) return nullptr;
    resolved->setPort(address->port());
  }
  const tz_net_address* destination = proxy ? proxy : resolved ? resolved : address;
  tz_socket* socket = new tz_socket(type);
  bool ok = !socket->hasFailed() && socket->connectTo(destination, wait);
  delete resolved;
  delete proxy;
  if (!ok) {
    delete socket;
    return nullptr;
  }
  if (via == TZ_PROXY_NONE) return socket;

  tz_proxy_socket* proxied =
      new tz_proxy_socket(this, socket, tz_proxy_socket::initialState(via), false, address);
  if (wait && proxied->wait(TZ_WRITABLE, kProxyConnectMs) == 0) {
    delete proxied;
    return nullptr;
  }
  return proxied;
}

tz_socket* tz_net_protocol::startProxiedListen(const tz_net_address* peer) {
  if (disabled) return nullptr;
  tz_net_address* proxy = nullptr;
  uint32_t via = proxyFor(TZ_SOCKET_TCP, &proxy);
  if (via == TZ_PROXY_NONE || !proxy) return nullptr;
  tz_socket* socket = new tz_socket(TZ_SOCKET_TCP);
  bool ok = !socket->hasFailed() && socket->connectTo(proxy, false);
  delete proxy;
  if (!ok) {
    delete socket;
    return nullptr;
  }
  return new tz_proxy_socket(this, socket, tz_proxy_socket::initialState(via), true, peer);
}

tz_socket* tz_net_protocol::listen(int port, int timeoutMs, int type, const tz_net_address* peer) {
  if (disabled) return nullptr;
  tz_net_address* proxy = nullptr;
  uint32_t via = proxyFor(type, &proxy);
  delete proxy;
  if (via != TZ_PROXY_NONE) {
    // The proxy listens for us (SOCKS BIND) and relays one connection; port
    // and type do not matter here, the time limit bounds its first reply.
    tz_proxy_socket* proxied = static_cast<tz_proxy_socket*>(startProxiedListen(peer));
    if (!proxied) return nullptr;
    proxied->wait(TZ_READABLE, timeoutMs);
    // A handshake that has already failed (always so for HTTPS) is no
    // listening socket: the caller reports that it cannot listen.
    if (proxied->handshakeState() == tz_proxy_socket::kFailed) {
      delete proxied;
      return nullptr;
    }
    return proxied;
  }

  if (port < 0 || port > 65535) return nullptr;
  tz_socket* socket = new tz_socket(type);
  if (socket->hasFailed() || !socket->bindAndListen(static_cast<uint16_t>(port), kListenBacklog)) {
    delete socket;
    return nullptr;
  }
  return socket;
}

bool tz_net_protocol::localHostInfo(tz_host_info* info) {
  info->clear();
  if (disabled) return false;
  char hostName[256];
  if (gethostname(hostName, sizeof(hostName)) != 0) return false;
  hostName[sizeof(hostName) - 1] = 0;

  // gethostbyname_r: the thread-safe lookup that also gives the aliases. Its
  // buffer grows while the resolver asks for more, up to a bound.
  std::vector<char> buffer(4096);
  hostent entry;
  hostent* found = nullptr;
  int error = 0;
  for (;;) {
    int result = gethostbyname_r(hostName, &entry, buffer.data(), buffer.size(), &found, &error);
    if (result == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (result != 0 || !found) {
      info->name = tz_string(hostName);
      return false;
    }
    break;
  }
  info->name = tz_string(found->h_name);
  for (char** alias = found->h_aliases; alias && *alias; alias++)
    info->aliases.push_back(tz_string(*alias));
  if (found->h_addrtype == AF_INET && found->h_length == 4) {
    for (char** item = found->h_addr_list; item && *item; item++) {
      uint32_t ip;
      memcpy(&ip, *item, 4);
      info->addresses.push_back(new tz_net_address(ip, 0));
    }
  }
  return true;
}

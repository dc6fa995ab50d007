// The socket layer's factory: every outgoing connection, listening socket,
// socket set and name lookup of the server goes through one protocol object,
// which the server makes at start-up and hands to what uses it. With proxy settings, TCP connections and listening
// sockets go through the proxy. Thread-safe: the proxy settings and the
// cached proxy address are guarded by the holder's lock; everything else
// works on the caller's own objects.
#pragma once

#include <sys/socket.h>

#include "network/tz_host_info.h"
#include "network/tz_net_address.h"
#include "network/tz_proxy_holder.h"
#include "network/tz_socket.h"
#include "network/tz_socket_set.h"
#include "tzmin/string/tz_string.h"

class tz_net_protocol : public tz_proxy_holder {
 public:
  tz_net_protocol();

  // "TCP/IP".
  virtual const char* name();
  // A new empty socket set (the caller deletes it).
  virtual tz_socket_set* createSocketSet();
  // A new address for name (the caller deletes it), port 0, or null when the
  // name cannot be resolved or the protocol is disabled. Through a SOCKS5 or
  // HTTPS proxy the address keeps the name for the proxy to resolve.
  virtual tz_net_address* resolve(const tz_string& name);
  // A new socket connected to address (the caller deletes it), or null. With
  // wait, the connect (and a proxy's handshake) completes first; without, the
  // socket is non-blocking and connecting: its wait reports writable once it
  // is connected and the exception bit when that failed.
  virtual tz_socket* connect(const tz_net_address* address, int type, bool wait);
  // Fills info with the local host's name, aliases and IPv4 addresses. False
  // when the host name cannot be resolved (info then holds what was found).
  virtual bool localHostInfo(tz_host_info* info);
  // A new socket bound to port on all local addresses (the caller deletes
  // it), listening with the system's largest backlog for TCP, or null. Through a proxy, a
  // socket on which the proxy accepts one connection from peer (any peer when
  // null); timeoutMs then bounds the proxy's first reply.
  virtual tz_socket* listen(int port, int timeoutMs, int type, const tz_net_address* peer);
  // Through a proxy only: a new listening socket whose BIND (for peer, any
  // when null) has only been started, for an event loop to advance (accept,
  // acceptWants) without waiting. Null without a proxy for TCP, or when the
  // connect to the proxy cannot be started. The caller deletes it.
  tz_socket* startProxiedListen(const tz_net_address* peer);
  ~tz_net_protocol() override;

  // When true, every operation above returns null. Set before other threads
  // use the protocol.
  bool disabled;

  // The backlog of a listening TCP socket: the system's largest (the kernel
  // caps it at its own limit). A small one drops the SYNs of a burst of
  // connects (every client reconnecting after a restart), and each dropped
  // one waits a second or more for its retry.
  static const int kListenBacklog = SOMAXCONN;
  // How long a waiting connect gives a proxy's handshake.
  static const int kProxyConnectMs = 15000;

 private:
  // Resolves name on this host (no proxy): a dotted address directly, else
  // through the system's resolver. New address or null.
  static tz_net_address* resolveHere(const char* name);
  // The proxy to go through for a socket of the type: its type (none for UDP
  // and without settings) and a new copy of its address, resolved once and
  // then kept in the settings; a null address when it cannot be resolved.
  uint32_t proxyFor(int type, tz_net_address** proxyAddress);
};

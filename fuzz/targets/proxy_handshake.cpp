// Replies of a SOCKS proxy to the server's handshake: the input (after a control byte) is all
// that the proxy sends before it stops sending, over a local socket pair. The handshake
// runs as the socket layer runs it, through wait, and a bind's relayed connection is taken with
// accept; the replies' fields are read wherever the proxy puts them.
//
// Control byte: bit 0, SOCKS5 (else SOCKS4); bit 1, bind mode (listen through the proxy); bit 2,
// with a user name and password; bit 3, the target is a name left for the proxy to resolve.
#include <unistd.h>

#include "network/tz_net_address.h"
#include "network/tz_proxy_holder.h"
#include "network/tz_proxy_settings.h"
#include "network/tz_proxy_socket.h"
#include "support/FuzzProcess.h"
#include "support/PairSocket.h"

using namespace fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setUpProcess();
  if (size < 1) return 0;
  uint8_t control = data[0];
  // The proxy's whole answer waits in the socket, then the proxy stops sending (it still takes
  // what the server sends).
  int proxyEnd = -1;
  int serverEnd = pairWithInput(data + 1, size - 1, &proxyEnd);

  tz_proxy_holder holder;
  tz_proxy_settings settings;
  settings.proxyType = control & 1 ? TZ_PROXY_SOCKS5 : TZ_PROXY_SOCKS4;
  if (control & 4) {
    settings.userName = "user";
    settings.password = "secret";
  }
  holder.setSettings(&settings);
  tz_net_address target(ipv4(10, 0, 0, 5), 4662);
  if (control & 8) target.setName("peer.example");
  bool bind = control & 2;
  tz_socket* plain = new tz_socket(serverEnd, TZ_SOCKET_TCP);
  plain->setBlocking(false);
  tz_proxy_socket proxy(&holder, plain, tz_proxy_socket::initialState(settings.proxyType), bind,
                        bind ? nullptr : &target);
  // Each wait ends once the input is used up (the proxy has closed); a few cover both replies.
  for (int i = 0; i < 4; i++) proxy.wait(TZ_READABLE | TZ_WRITABLE | TZ_EXCEPTION, 1000);
  if (bind) {
    tz_socket* relayed = nullptr;
    if (proxy.accept(&relayed)) delete relayed;
    delete proxy.boundAddress();
  }
  close(proxyEnd);
  return 0;
}

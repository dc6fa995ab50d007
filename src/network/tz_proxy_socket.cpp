// The proxy handshake; see tz_proxy_socket.h.
//
// advance does one state after another as long as the socket lets it: a
// message to the proxy goes out in one write or, when the socket takes only
// part of it, in the following ones; a reply is read to its exact length, so
// that no byte relayed after it is taken with it, and a reply that comes in
// pieces is kept until it is whole. wait drives advance, waiting before each
// step with the time left of the caller's limit. A reply that does not arrive
// within the time fails the handshake, except while a bind waits for its
// peer (states 5 and 11): that may take as long as the peer takes, so running
// out of time there only ends this wait. An event loop gives the socket its
// own time limit (the owner closes a handshake that takes too long).
#include "network/tz_proxy_socket.h"

#include <string.h>

#include "network/tz_net_address.h"
#include "network/tz_proxy_holder.h"
#include "network/tz_relayed_socket.h"
#include "tzmin/memory/tz_wipe.h"
#include "tzmin/string/tz_string.h"
#include "tzmin/threads/tz_time.h"

namespace {

const uint8_t kSocks4Version = 4;
const uint8_t kSocks4Granted = 90;
const uint8_t kSocks5Version = 5;
const uint8_t kSocksConnect = 1;
const uint8_t kSocksBind = 2;
const uint8_t kMethodNone = 0;
const uint8_t kMethodPassword = 2;
const uint8_t kPasswordVersion = 1;
const uint8_t kAddressIPv4 = 1;
const uint8_t kAddressName = 3;
const int kMaxName = 255;  // longest host name, user name or password

}  // namespace

tz_proxy_socket::tz_proxy_socket(tz_proxy_holder* protocol, tz_socket* plain, int initialState,
                                 bool bindMode, const tz_net_address* target)
    : tz_socket(plain ? plain->releaseHandle() : -1, TZ_SOCKET_TCP),
      bindMode(bindMode),
      target(target ? target->clone() : new tz_net_address()),
      protocol(protocol),
      bindPort(0),
      state(initialState) {
  delete plain;
  if (handle < 0) state = kFailed;
}

tz_proxy_socket::~tz_proxy_socket() {
  tz_wipe(out, sizeof(out));  // a message still being sent may hold the password
  delete target;
}

int tz_proxy_socket::initialState(uint32_t proxyType) {
  switch (proxyType) {
    case 1:
      return kSocks4Request;
    case 2:
      return kSocks5Offer;
    case 3:
      return kHttpsStart;
    default:
      return kFailed;
  }
}

int tz_proxy_socket::read(void* buffer, int count) {
  return state == kEstablished ? plainRead(buffer, count) : 0;
}

int tz_proxy_socket::write(const void* buffer, int count) {
  return state == kEstablished ? plainWrite(buffer, count) : 0;
}

int tz_proxy_socket::waitMsLeft() const {
  if (waitLimit <= 0) return -1;
  uint32_t spent = tz_tick_count() - waitStart;
  return spent >= static_cast<uint32_t>(waitLimit) ? 0 : static_cast<int>(waitLimit - spent);
}

int tz_proxy_socket::fail() {
  state = kFailed;
  // Nothing of the message (it may hold the password) stays behind.
  tz_wipe(out, sizeof(out));
  outLength = outSent = 0;
  return 0;
}

void tz_proxy_socket::queue(const uint8_t* message, int count) {
  memcpy(out, message, count);
  outLength = count;
  outSent = 0;
}

bool tz_proxy_socket::sendQueued() {
  while (outSent < outLength) {
    int n = plainWrite(out + outSent, outLength - outSent);
    if (n < 0) {
      fail();
      return false;
    }
    if (n == 0) return false;  // the socket takes no more now (or is still connecting)
    outSent += n;
  }
  tz_wipe(out, sizeof(out));
  outLength = outSent = 0;
  return true;
}

bool tz_proxy_socket::receive(int count) {
  while (inGot < count) {
    int n = plainRead(in + inGot, count - inGot);
    if (n < 0) {
      fail();
      return false;
    }
    if (n == 0) return false;
    inGot += n;
  }
  return true;
}

void tz_proxy_socket::takeAddress(const uint8_t* ip, const uint8_t* port) {
  uint32_t address;
  memcpy(&address, ip, 4);
  target->setIp(address);
  target->setPort(static_cast<uint16_t>(port[0] << 8 | port[1]));
  target->setName(nullptr);
}

void tz_proxy_socket::replied(bool peer, int32_t peerState) {
  inGot = 0;
  if (peer) {
    state = kPeerReady;
  } else {
    state = bindMode ? peerState : kEstablished;
  }
}

uint16_t tz_proxy_socket::requestPort() const { return bindMode ? bindPort : target->port(); }

int tz_proxy_socket::socks4Request(uint8_t* b) const {
  const char* name = target->name();
  int nameLength = name ? static_cast<int>(strlen(name)) : 0;
  if (nameLength > kMaxName) return -1;
  uint16_t port = requestPort();
  int n = 0;
  b[n++] = kSocks4Version;
  b[n++] = bindMode ? kSocksBind : kSocksConnect;
  b[n++] = static_cast<uint8_t>(port >> 8);
  b[n++] = static_cast<uint8_t>(port);
  if (name) {
    // 0.0.0.1 tells a SOCKS4A proxy that the name follows the user id.
    const uint8_t marker[4] = {0, 0, 0, 1};
    memcpy(b + n, marker, 4);
  } else {
    uint32_t ip = target->ip();
    memcpy(b + n, &ip, 4);
  }
  n += 4;
  b[n++] = 0;  // empty user id
  if (name) {
    memcpy(b + n, name, nameLength);
    n += nameLength;
    b[n++] = 0;
  }
  return n;
}

int tz_proxy_socket::socks5Request(uint8_t* b) const {
  const char* name = target->name();
  int nameLength = name ? static_cast<int>(strlen(name)) : 0;
  if (nameLength > kMaxName) return -1;
  uint16_t port = requestPort();
  int n = 0;
  b[n++] = kSocks5Version;
  b[n++] = bindMode ? kSocksBind : kSocksConnect;
  b[n++] = 0;
  if (name) {
    b[n++] = kAddressName;
    b[n++] = static_cast<uint8_t>(nameLength);
    memcpy(b + n, name, nameLength);
    n += nameLength;
  } else {
    b[n++] = kAddressIPv4;
    uint32_t ip = target->ip();
    memcpy(b + n, &ip, 4);
    n += 4;
  }
  b[n++] = static_cast<uint8_t>(port >> 8);
  b[n++] = static_cast<uint8_t>(port);
  return n;
}

bool tz_proxy_socket::queueCredentials() {
  tz_string userName, password;
  protocol->credentials(&userName, &password);
  int userLength = userName.length();
  int passwordLength = password.length();
  if (userLength < 1 || passwordLength < 1 || userLength > kMaxName || passwordLength > kMaxName) {
    tz_wipe(&password);
    return false;
  }
  int n = 0;
  out[n++] = kPasswordVersion;
  out[n++] = static_cast<uint8_t>(userLength);
  memcpy(out + n, userName.text(), userLength);
  n += userLength;
  out[n++] = static_cast<uint8_t>(passwordLength);
  memcpy(out + n, password.text(), passwordLength);
  n += passwordLength;
  // The copy of the password does not linger; the one in out is wiped once
  // sent (or when the handshake fails).
  tz_wipe(&password);
  outLength = n;
  outSent = 0;
  return true;
}

int tz_proxy_socket::wants() const {
  if (outSent < outLength) return TZ_WRITABLE;
  switch (state) {
    case kHttpsStart:
    case kSocks4Request:
    case kSocks5Offer:
      return TZ_WRITABLE;  // the connect to the proxy, then the first message
    case kSocks4Reply:
    case kSocks4PeerReply:
    case kSocks5Method:
    case kSocks5AuthReply:
    case kSocks5Reply:
    case kSocks5PeerReply:
      return TZ_READABLE;
    case kSocks5Request:
      return TZ_WRITABLE;
    default:
      return 0;  // established, peer ready or failed
  }
}

int tz_proxy_socket::advance(int ready) {
  uint8_t buffer[10 + kMaxName];
  for (;;) {
    // What was queued goes out first; a write of 0 bytes also covers a
    // connect to the proxy that is still under way.
    if (outSent < outLength && !sendQueued()) break;
    bool peer = peerState();
    switch (state) {
      case kHttpsStart:
        // No HTTPS handshake exists: the proxy is never used.
        return fail();

      case kSocks4Request: {
        int n = socks4Request(buffer);
        if (n < 0) return fail();
        queue(buffer, n);
        state = kSocks4Reply;
        continue;
      }

      case kSocks4Reply:
      case kSocks4PeerReply:
        if (!receive(8)) break;
        if ((in[0] != 0 && in[0] != kSocks4Version) || in[1] != kSocks4Granted) return fail();
        takeAddress(in + 4, in + 2);
        replied(peer, kSocks4PeerReply);
        // A bind's first reply ends the call: its owner may look at the
        // bound address before the peer comes.
        if (state == kSocks4PeerReply) return TZ_READABLE;
        continue;

      case kSocks5Offer: {
        const uint8_t offer[4] = {kSocks5Version, 2, kMethodNone, kMethodPassword};
        queue(offer, 4);
        state = kSocks5Method;
        continue;
      }

      case kSocks5Method:
        if (!receive(2)) break;
        inGot = 0;
        if (in[0] != kSocks5Version) return fail();
        if (in[1] == kMethodNone) {
          state = kSocks5Request;
        } else if (in[1] == kMethodPassword && queueCredentials()) {
          state = kSocks5AuthReply;
        } else {
          return fail();
        }
        continue;

      case kSocks5AuthReply:
        if (!receive(2)) break;
        inGot = 0;
        if (in[0] != kPasswordVersion || in[1] != 0) return fail();
        state = kSocks5Request;
        continue;

      case kSocks5Request: {
        int n = socks5Request(buffer);
        if (n < 0) return fail();
        queue(buffer, n);
        state = kSocks5Reply;
        continue;
      }

      case kSocks5Reply:
      case kSocks5PeerReply:
        // Version, reply code, reserved, address type; only an IPv4 address
        // (type 1) is taken, whose 4 bytes and port then follow.
        if (!receive(4)) break;
        if (in[0] != kSocks5Version || in[1] != 0 || in[3] != kAddressIPv4) return fail();
        if (!receive(10)) break;
        takeAddress(in + 4, in + 8);
        replied(peer, kSocks5PeerReply);
        if (state == kSocks5PeerReply) return TZ_READABLE;
        continue;

      default:
        return 0;  // established, peer ready or failed
    }
    break;
  }
  if (state == kFailed) return 0;
  // Reported in error and still not through: nothing more will come.
  if (ready & TZ_EXCEPTION) return fail();
  return wants();
}

int tz_proxy_socket::wait(int mask, int timeoutMs) {
  waitStart = tz_tick_count();
  waitLimit = timeoutMs;
  if (state == kEstablished) return tz_socket::wait(mask, waitMsLeft());
  if (state == kHttpsStart) {
    // The one step of an HTTPS proxy: wait until writable, then fail.
    tz_socket::wait(TZ_WRITABLE | TZ_EXCEPTION, waitMsLeft());
    fail();
  }
  bool awaitingPeer = peerState();
  int ready = 0;
  for (;;) {
    int next = state == kPeerReady || state == kFailed || state == kEstablished ? 0 : advance(ready);
    if (state == kFailed) return mask & TZ_EXCEPTION;
    if (state == kEstablished) return mask & TZ_WRITABLE;
    if (state == kPeerReady) return mask & TZ_READABLE;
    if (peerState() && !awaitingPeer) return mask & TZ_WRITABLE;  // a bind's first reply
    // The exception bit is always asked for, so that a broken connection
    // ends the step at once instead of looking like a time-out.
    ready = tz_socket::wait(next | TZ_EXCEPTION, waitMsLeft());
    if (ready == 0) {
      if (peerState()) return 0;  // the peer may come later
      fail();
    }
  }
}

int tz_proxy_socket::acceptWants() {
  if (!bindMode || state == kFailed) return 0;
  if (state == kPeerReady) return TZ_READABLE;  // accept hands it over at once
  return wants();
}

int tz_proxy_socket::connectWants() {
  int bits = wants();
  return (bits ? bits : TZ_WRITABLE) | TZ_EXCEPTION;
}

int tz_proxy_socket::connectStep(int ready) {
  if (state != kEstablished && state != kFailed) advance(ready);
  if (state == kEstablished) return TZ_WRITABLE;
  if (state == kFailed) return TZ_EXCEPTION;
  return -1;
}

tz_socket* tz_proxy_socket::handOver() {
  tz_socket* accepted = new tz_relayed_socket(releaseHandle(), target);
  state = kFailed;
  return accepted;
}

bool tz_proxy_socket::accept(tz_socket** out) {
  *out = nullptr;
  if (!bindMode) return false;
  // Everything is tried without waiting: a read or write that finds nothing
  // to do does nothing.
  if (state != kPeerReady && state != kFailed) advance(TZ_READABLE | TZ_WRITABLE);
  if (state != kPeerReady) return false;
  *out = handOver();
  return true;
}

bool tz_proxy_socket::acceptProxied(tz_socket** out, tz_net_address** address) {
  *out = nullptr;
  if (address) *address = nullptr;
  if (!bindMode) return false;
  while (state != kPeerReady && state != kFailed) wait(TZ_READABLE, 0);
  if (state != kPeerReady) return false;
  if (address) *address = target->clone();
  tz_socket* accepted = handOver();
  accepted->setBlocking(true);
  *out = accepted;
  return true;
}

tz_net_address* tz_proxy_socket::boundAddress() { return target->clone(); }

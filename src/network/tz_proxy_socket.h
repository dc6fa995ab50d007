// A socket whose connection goes through a SOCKS proxy. `wait` runs the
// proxy handshake as a state machine over the non-blocking connection to the
// proxy; once the handshake is done (state 14) the socket behaves as a plain
// socket, and until then read and write do nothing (0). In bind mode the proxy
// listens for the server and relays one incoming connection, which
// acceptProxied hands over. One thread at a time uses a proxy socket.
//
// States: 0 HTTPS (fails after its first wait); 3 SOCKS4 request, 4 its reply,
// 5 its second reply (bind: peer connected); 6 SOCKS5 method offer, 7 method
// choice (and user name/password), 8 authentication result, 9 request, 10
// first reply, 11 second reply (bind: peer connected); 12 bind: incoming
// connection ready; 13 failed; 14 established.
#pragma once

#include <stdint.h>

#include "network/tz_socket.h"

class tz_net_address;
class tz_proxy_holder;

class tz_proxy_socket : public tz_socket {
 public:
  enum State {
    kHttpsStart = 0,
    kSocks4Request = 3,
    kSocks4Reply = 4,
    kSocks4PeerReply = 5,
    kSocks5Offer = 6,
    kSocks5Method = 7,
    kSocks5AuthReply = 8,
    kSocks5Request = 9,
    kSocks5Reply = 10,
    kSocks5PeerReply = 11,
    kPeerReady = 12,
    kFailed = 13,
    kEstablished = 14
  };

  // Takes over the descriptor of plain (which is deleted) and keeps a clone of
  // target (0.0.0.0 port 0 when null: any peer, for a bind). protocol gives
  // the user name and password and must outlive the socket.
  tz_proxy_socket(tz_proxy_holder* protocol, tz_socket* plain, int initialState, bool bindMode,
                  const tz_net_address* target);
  ~tz_proxy_socket() override;

  // The first handshake state for a proxy type: 0 HTTPS, 3 SOCKS4, 6 SOCKS5;
  // kFailed for any other.
  static int initialState(uint32_t proxyType);

  // 0 until the handshake is done, then as a plain socket.
  int read(void* buffer, int count) override;
  int write(const void* buffer, int count) override;
  // Runs the handshake until it completes, fails or must wait for the proxy,
  // at most timeoutMs (0 or less: no limit). Returns: the writable bit of the
  // mask after the (first) reply; the readable bit once a bind's peer has
  // connected (and in state 12); the exception bit of the mask once failed;
  // 0 while a bind still waits for its peer when the time runs out; in state
  // 14 the plain socket's wait.
  int wait(int mask, int timeoutMs) override;
  // False: the handshake with the proxy advances only inside wait.
  bool progressesInSet() const override { return false; }
  // For a listening (bind-mode) socket whose owner accepts when it finds it
  // readable: advances the handshake without waiting for the peer, and
  // accepts once the peer has connected (as acceptProxied). False until then.
  bool accept(tz_socket** out) override;

  // Waits (without limit) until the bind's peer has connected, then hands
  // the relayed connection over: *out receives a new blocking TCP socket on
  // the descriptor (the caller deletes it), *address (when not null) a clone
  // of the peer's address as the proxy reported it. The proxy socket then
  // has no descriptor and is in state 13: it serves one connection. False
  // when the handshake failed or the socket is not in bind mode.
  virtual bool acceptProxied(tz_socket** out, tz_net_address** address);
  // A clone of the target (after a bind's first reply: the address on which
  // the proxy listens for the server); the caller deletes it.
  virtual tz_net_address* boundAddress();

  int handshakeState() const { return state; }

 private:
  enum WaitResult { kReady, kTimedOut, kBroken };

  // Milliseconds left of the current wait (-1: no limit).
  int remaining() const;
  WaitResult waitFor(int bit);
  // Reads exactly count bytes within the remaining time.
  bool receive(uint8_t* buffer, int count);
  // One write of the whole message.
  bool sendAll(const uint8_t* buffer, int count);
  // Moves to state 13 and gives the wait result of a failure.
  int fail(int mask);
  // The move after an accepted reply: a bind's second reply (peer) makes the
  // peer ready (the readable bit); a first reply establishes a connection or
  // goes on to peerState in bind mode (the writable bit).
  int replied(int mask, bool peer, int32_t peerState);
  // Copies a reply's IPv4 address and port (network order) into target.
  void takeAddress(const uint8_t* ip, const uint8_t* port);
  // Builds the SOCKS4 or SOCKS5 request into buffer; its length, or -1 when
  // the target name is too long.
  int socks4Request(uint8_t* buffer) const;
  int socks5Request(uint8_t* buffer) const;
  bool sendCredentials();
  uint16_t requestPort() const;

  bool bindMode;
  tz_net_address* target;     // owned
  tz_proxy_holder* protocol;  // borrowed; outlives the socket
  uint16_t bindPort;          // always 0
  int32_t state;
  // The current wait's start and limit (0 or less: none).
  uint32_t waitStart = 0;
  int waitLimit = 0;
};

// An IPv4 address and port, or a host name left for a proxy to resolve.
// A plain value object: not synchronised, used by one thread at a time.
#pragma once

#include <netinet/in.h>
#include <stdint.h>

#include "tzmin/file/tz_printf.h"
#include "tzmin/string/tz_string.h"

class tz_file;

class tz_net_address : public tz_printable {
 public:
  // 0.0.0.0, port 0.
  tz_net_address();
  // ip in network byte order (the four bytes as they travel), port in host order.
  tz_net_address(uint32_t ip, uint16_t port);
  explicit tz_net_address(const sockaddr_in& address);
  // An unresolved address that keeps name (copied) for the proxy; 0.0.0.0.
  tz_net_address(const tz_string& name, uint16_t port);
  tz_net_address(const tz_net_address&) = delete;
  tz_net_address& operator=(const tz_net_address&) = delete;

  // The host name when there is one, else the dotted quad "%d.%d.%d.%d".
  void print(tz_file* stream) const override;
  // A new address with the same IPv4 address, port and host name; the caller
  // deletes it.
  virtual tz_net_address* clone() const;
  virtual void setPort(uint16_t port);
  // Host byte order.
  virtual uint16_t port() const;
  // True when the IPv4 addresses are equal (ports and names are not compared).
  virtual bool sameHost(const tz_net_address* other) const;
  // Writes the 4 address bytes in network order with one write; returns what
  // the write returned.
  virtual int writeIp(tz_file* stream) const;
  // Prints the host name, or the name found by a reverse lookup of the IPv4
  // address; false (nothing printed) when the lookup fails.
  virtual bool printName(tz_file* stream) const;
  ~tz_net_address() override;

  // Network byte order.
  uint32_t ip() const { return address.sin_addr.s_addr; }
  void setIp(uint32_t ip) { address.sin_addr.s_addr = ip; }
  // The name kept for the proxy, or null for a numeric address.
  const char* name() const { return hostName; }
  // Replaces the name (copied; null makes the address numeric).
  void setName(const char* name);
  const sockaddr_in& sockAddr() const { return address; }

 private:
  sockaddr_in address;  // AF_INET; port and address in network order
  char* hostName;       // owned (tz_malloc); null for a numeric address
};

// The counters of the metrics file, counted from start-up: the connections
// refused before or at login, what the server network refused or dropped, the client connections' traffic, the UDP door's
// datagrams and the control socket's clients and refusals. Made by serverMain
// before the socket pool, the doors, the control socket and the maintenance
// task that count into or read them, so it outlives their threads.
#pragma once

#include "server/ControlCounters.h"
#include "servernet/ServerNetCounters.h"
#include "servernet/UdpRequestCounts.h"
#include "sessions/LoginRefusals.h"
#include "sessions/TrafficCounters.h"

struct ServerCounters {
  LoginRefusals login;
  ServerNetCounters serverNet;
  TrafficCounters traffic;
  UdpRequestCounts udp;
  ControlCounters control;
};

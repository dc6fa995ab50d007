// The server's log as the layers below the server see it: a tz_log_sink that hands each message
// to the logger (Logger.h) through the operation its kind names, and drops it while there is no
// logger yet. serverMain hands it down to the socket pool and makes it the default log. Any thread.
#pragma once

#include "tzmin/tz_log_sink.h"

class ServerLog : public tz_log_sink {
 public:
  void write(tz_log_kind kind, const char* text) override;
};

// The server's log: lives for the whole process.
extern ServerLog serverLog;

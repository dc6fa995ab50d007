// The server's log as the layers below the server see it: a tz_log_sink that hands each message
// to the logger (Logger.h) through the operation its kind names. serverMain hands it down to the
// socket pool and makes it the default log. Any thread.
#pragma once

#include "tzmin/tz_log_sink.h"

class Logger;

class ServerLog : public tz_log_sink {
 public:
  // logger is borrowed and must outlive the sink.
  explicit ServerLog(Logger* logger) : logger_(logger) {}
  void write(tz_log_kind kind, const char* text) override;

 private:
  Logger* logger_;
};

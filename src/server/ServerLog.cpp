// The server's log (see ServerLog.h).
#include "server/ServerLog.h"

#include "server/Logger.h"

ServerLog serverLog;

void ServerLog::write(tz_log_kind kind, const char* text) {
  if (logger == nullptr) return;
  switch (kind) {
    case tz_log_kind::kLine:
      logger->printLine("%s", text);
      break;
    case tz_log_kind::kText:
      logger->print("%s", text);
      break;
    case tz_log_kind::kVerbose:
      logger->printVerbose("%s", text);
      break;
  }
}

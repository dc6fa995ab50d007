// The server's log (see ServerLog.h).
#include "server/ServerLog.h"

#include "server/Logger.h"

void ServerLog::write(tz_log_kind kind, const char* text) {
  // Each kind maps to its own logger call; text goes in as the argument of "%s", so a % in it
  // prints as is.
  switch (kind) {
    case tz_log_kind::kLine:
      logger_->printLine("%s", text);
      break;
    case tz_log_kind::kText:
      logger_->print("%s", text);
      break;
    case tz_log_kind::kVerbose:
      logger_->printVerbose("%s", text);
      break;
  }
}

// The server's shared objects (see ServerContext.h).
#include "server/ServerContext.h"

ServerContext::ServerContext(const char* logFile) : logger(settings, logFile), log(&logger) {}

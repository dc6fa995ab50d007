// Another client of the server, logged in and idle, so that user searches find someone and
// callbacks reach someone. It registers in the targets' registry when made and leaves when deleted; what
// is queued for it is dropped with it.
#pragma once

#include <cstdint>

#include "sessions/ClientConnection.h"

namespace fuzz {

class Bystander : public ClientConnection {
 public:
  // Logged in with the client ID id (which no other connection holds).
  explicit Bystander(uint32_t id);
};

}  // namespace fuzz

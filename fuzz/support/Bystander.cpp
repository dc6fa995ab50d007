// A logged-in idle client; see Bystander.h.
#include "support/Bystander.h"

#include "records/SpecialTagTable.h"
#include "sessions/ClientRegistry.h"
#include "support/FuzzProcess.h"
#include "support/MemorySocket.h"

namespace fuzz {

// The socket is a memory stream with no input bytes, its peer the client's own ID at port 4662,
// with no piece limit and no pool to serve it.
Bystander::Bystander(uint32_t id)
    : ClientConnection(new MemoryStreamSocket(nullptr, 0, id, 4662, 0), nullptr, clientSetup(nullptr)) {
  // The ID must be free: if the registry refuses it, require stops the process before anything
  // else is set.
  require(registry().claimId(this, id), "a bystander's ID is taken");
  established = true;
  ClientRegistry::Hold hold(&registry());
  loginRecord.clientId = id;
  loginRecord.port = 4662;
  loginRecord.setById(kTagIdName, "bystander");
  uint32_t version = 60;
  loginRecord.setById(kTagIdVersion, &version);
}

}  // namespace fuzz

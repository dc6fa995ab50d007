// What every fuzz target shares: the process set-up (support library, a default log that formats
// every message and drops it, the settings and server list of a small server), the targets'
// client registry and memory socket layer, and a few helpers. One thread: libFuzzer runs inputs one
// after the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <memory>
#include <vector>

class ClientRegistry;
class FakeNetwork;
class FileIndex;
struct ClientDoorSetup;
class ServerRecord;

namespace fuzz {

typedef std::vector<uint8_t> Bytes;

// Sets the process up once; later calls do nothing. Call first in every LLVMFuzzerTestOneInput.
void setUpProcess();

// The server's own record: a name, a description, an address and the port.
ServerRecord& ownRecord();

// The client registry of the targets' connections: empty again after every input.
ClientRegistry& registry();
// The socket layer of the targets: memory sockets, no network (see FakeNetwork.h).
FakeNetwork& network();

// What the client connections of the targets serve from: the registry, files (borrowed; may be
// null), the socket layer and the settings and server list above, the statistics, and small pages
// (3 results), so that paging (0x21) and its resume positions are reached with small inputs, also
// after the index changed between pages.
std::shared_ptr<const ClientDoorSetup> clientSetup(FileIndex* files);

// Stops the process with a message when condition is false: a broken invariant is a fault, which
// libFuzzer reports with the input that caused it.
void require(bool condition, const char* what);

// Replaces the contents of this process's scratch file with data (readable by its owner only) and
// returns its path. The file lives in a folder of its own under $TMPDIR (else /dev/shm, else /tmp),
// removed at a normal exit; libFuzzer may end the process without one, so run.sh points $TMPDIR
// at a folder that it removes itself.
const char* scratchFile(const uint8_t* data, size_t size);
// The scratch folder itself (for files the code under test writes).
const std::string& scratchFolder();

// The IPv4 address a.b.c.d in network order (the bytes as they travel).
uint32_t ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d);

}  // namespace fuzz

// The fuzz targets' process set-up and helpers; see FuzzProcess.h.
#include "support/FuzzProcess.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "records/ServerRecord.h"
#include "records/SpecialTagTable.h"
#include "server/ServerSettings.h"
#include "server/Statistics.h"
#include "servernet/ServerList.h"
#include "sessions/ClientDoorSetup.h"
#include "sessions/ClientRegistry.h"
#include "support/FakeNetwork.h"
#include "tzmin/memory/tz_malloc.h"
#include "tzmin/threads/tz_init_class.h"
#include "tzmin/tz_log_sink.h"

namespace fuzz {
namespace {

std::string folder;
std::string file;

// The default log formats every message (its cost is part of what is fuzzed) and drops it.
class DroppingLog : public tz_log_sink {
 public:
  void write(tz_log_kind, const char*) override {}
};

// The scratch folder holds only files: the input and what the code under test saved.
void removeScratch() {
  if (folder.empty()) return;
  if (DIR* listing = opendir(folder.c_str())) {
    while (dirent* entry = readdir(listing)) {
      if (entry->d_name[0] != '.') unlink((folder + "/" + entry->d_name).c_str());
    }
    closedir(listing);
  }
  rmdir(folder.c_str());
}

void makeScratch() {
  // Files are written for every input: memory-backed /dev/shm keeps that fast where it exists.
  const char* base = getenv("TMPDIR");
  if (base == nullptr || *base == '\0') base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string pattern = std::string(base) + "/tessarin-fuzz-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  require(mkdtemp(name.data()) != nullptr, "cannot make the scratch folder");
  folder = name.data();
  file = folder + "/input";
  atexit(removeScratch);
}

// The settings, server list and statistics of the targets' server.
ServerSettings& settings() {
  static ServerSettings values;
  return values;
}
ServerList& servers() {
  static ServerList known;
  return known;
}
Statistics& statistics() {
  static Statistics counts;
  return counts;
}

// The server's own record and list as a small server has them: a name, a description, a port,
// two known servers and the version line among the welcome lines.
void setUpServer() {
  ServerSettings& settings = fuzz::settings();
  ServerRecord& own = ownRecord();
  own.setById(kTagIdName, "fuzz server");
  settings.desc = "a server under test";
  own.setById(kTagIdDescription, settings.desc.c_str());
  own.address = ipv4(10, 0, 0, 1);
  own.port = static_cast<uint32_t>(settings.port);
  settings.welcomeLines.append(tz_strdup("server version 16.38.2"));
  settings.welcomeLines.append(tz_strdup("welcome"));
  servers().findOrAdd(ipv4(10, 0, 0, 2), 4661);
  servers().findOrAdd(ipv4(10, 0, 0, 3), 4663);
}

}  // namespace

ServerRecord& ownRecord() {
  static ServerRecord own;
  return own;
}

void setUpProcess() {
  static bool done = false;
  if (done) return;
  done = true;
  tz_init_all();
  static DroppingLog dropping;
  tz_set_default_log(&dropping);
  setUpServer();
  makeScratch();
}

ClientRegistry& registry() {
  static ClientRegistry clients;
  return clients;
}

FakeNetwork& network() {
  static FakeNetwork memory;
  return memory;
}

std::shared_ptr<const ClientDoorSetup> clientSetup(FileIndex* files) {
  auto made = std::make_shared<ClientDoorSetup>();
  made->clients = &registry();
  made->files = files;
  made->net = &network();
  made->maxSearchResults = 3;
  made->minVersion = settings().minVersion;
  made->maxVersion = settings().maxVersion;
  made->welcomeLines = &settings().welcomeLines;
  made->own = &ownRecord();
  made->servers = &servers();
  made->activity = &statistics();
  return made;
}

void require(bool condition, const char* what) {
  if (condition) return;
  fprintf(stderr, "fuzz invariant broken: %s\n", what);
  abort();
}

const char* scratchFile(const uint8_t* data, size_t size) {
  FILE* out = fopen(file.c_str(), "wb");
  require(out != nullptr, "cannot write the scratch file");
  if (size > 0) require(fwrite(data, 1, size, out) == size, "cannot write the scratch file");
  require(fclose(out) == 0, "cannot write the scratch file");
  // Private, as a settings file that holds a password must be.
  chmod(file.c_str(), 0600);
  return file.c_str();
}

const std::string& scratchFolder() { return folder; }

uint32_t ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  uint8_t bytes[4] = {a, b, c, d};
  uint32_t address;
  memcpy(&address, bytes, sizeof address);
  return address;
}

}  // namespace fuzz

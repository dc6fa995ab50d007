// The simulated clients' files (see FileCatalog.h).
#include "loadgen/FileCatalog.h"

#include <algorithm>
#include <random>

namespace {

// A file's type, as clients name it, from its extension.
std::string typeOf(const std::string& extension) {
  if (extension == "mp3" || extension == "ogg") return "Audio";
  if (extension == "avi" || extension == "mkv") return "Video";
  if (extension == "jpg") return "Image";
  if (extension == "pdf") return "Doc";
  return "Pro";
}

}  // namespace

FileCatalog::FileCatalog(const Vocabulary& vocabulary, uint32_t filesPerClient, uint32_t sharedEvery, uint64_t seed)
    : vocabulary_(vocabulary), filesPerClient_(filesPerClient), sharedEvery_(sharedEvery), seed_(seed) {}

std::string FileCatalog::digest(uint32_t client, uint32_t file) const {
  if (isShared(file)) return fileHash(file, 1);
  return fileHash(client * filesPerClient_ + file, 0);
}

TestRecord FileCatalog::record(uint32_t client, uint32_t file) const {
  // A shared file looks the same from every client: its generator depends on
  // the file alone.
  uint64_t owner = isShared(file) ? 0xFFFFFFFFull : client;
  std::mt19937_64 random(seed_ ^ (owner << 32) ^ file ^ 0x9E3779B97F4A7C15ull);
  std::string name = vocabulary_.fileName(random);
  std::string extension = name.substr(name.rfind('.') + 1);
  uint32_t size = static_cast<uint32_t>(100000 + random() % 700000000);
  TestRecord record = fileRecord(digest(client, file), name, size);
  record.addString(tagname::kType, typeOf(extension)).addString(tagname::kFormat, extension);
  return record;
}

std::vector<std::string> FileCatalog::offers(uint32_t client, uint32_t batch) const {
  if (batch == 0) batch = filesPerClient_;
  std::vector<std::string> payloads;
  for (uint32_t first = 0; first < filesPerClient_; first += batch) {
    uint32_t end = std::min(filesPerClient_, first + batch);
    WireWriter out;
    out.u32(end - first);
    for (uint32_t file = first; file < end; ++file) record(client, file).write(out);
    payloads.push_back(out.bytes());
  }
  return payloads;
}

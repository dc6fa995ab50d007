// The simulated clients' files (see FileCatalog.h).
#include "loadgen/FileCatalog.h"

#include <algorithm>
#include <cctype>
#include <random>

namespace {

// A file's type, as clients name it, from its extension.
std::string typeOf(const std::string& extension) {
  // Any extension not listed here, including the whole name when it has no dot, maps to "Pro".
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
  // A shared file's digest depends on the file index alone, so every client offers the same digest
  // for it; a private file uses its global index, e.g. client 2, file 3 with 10 files per client
  // gives fileHash(23, 0).
  if (isShared(file)) return fileHash(file, 1);
  return fileHash(client * filesPerClient_ + file, 0);
}

std::mt19937_64 FileCatalog::generatorOf(uint32_t client, uint32_t file) const {
  // A shared file looks the same from every client: its generator depends on
  // the file alone.
  uint64_t owner = isShared(file) ? 0xFFFFFFFFull : client;
  // The owner fills the high 32 bits and the file index the low bits, so no two (owner, file)
  // pairs share a generator for a given seed.
  return std::mt19937_64(seed_ ^ (owner << 32) ^ file ^ 0x9E3779B97F4A7C15ull);
}

TestRecord FileCatalog::record(uint32_t client, uint32_t file) const {
  std::mt19937_64 random = generatorOf(client, file);
  std::string name = vocabulary_.fileName(random);
  // Without a dot, rfind gives npos and npos + 1 wraps to 0, so the extension is the whole name.
  std::string extension = name.substr(name.rfind('.') + 1);
  // The size is drawn after the name from the same generator, in the range 100000 to 700099999.
  uint32_t size = static_cast<uint32_t>(100000 + random() % 700000000);
  TestRecord record = fileRecord(digest(client, file), name, size);
  record.addString(tagname::kType, typeOf(extension)).addString(tagname::kFormat, extension);
  return record;
}

std::vector<std::string> FileCatalog::offers(uint32_t client, uint32_t batch) const {
  // Payloads hold batch files each plus a shorter last one: 25 files with batch 10 give 10, 10 and
  // 5, each payload led by its count.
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

uint64_t FileCatalog::filesWithWord(const std::string& word, uint32_t clients) const {
  auto isWordOf = [&word](const std::string& text) {
    // Tries every occurrence, e.g. "sun" in "sunset-sun.mp3" fails at 0 (an 's' follows) but
    // matches at 7, between '-' and '.'.
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
      auto cut = [](char c) { return c == ' ' || c == '.' || c == '-' || c == '_'; };
      size_t end = at + word.size();
      if ((at == 0 || cut(text[at - 1])) && (end == text.size() || cut(text[end]))) return true;
    }
    return false;
  };
  uint64_t count = 0;
  for (uint32_t client = 0; client < clients; ++client) {
    for (uint32_t file = 0; file < filesPerClient_; ++file) {
      // A shared file has the same record for every client, so it is counted once, under client 0.
      if (isShared(file) && client > 0) continue;  // counted with client 0
      std::mt19937_64 random = generatorOf(client, file);
      std::string name = vocabulary_.fileName(random);
      // Name and type are lower-cased because word is expected lower-case; the extension is then
      // cut from the lower-cased name.
      for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
      std::string extension = name.substr(name.rfind('.') + 1);
      std::string type = typeOf(extension);
      for (char& c : type) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
      if (isWordOf(name) || isWordOf(type) || isWordOf(extension)) ++count;
    }
  }
  return count;
}

// Inputs of the micro-benchmarks: the load generator's vocabulary and files
// (the same names, spread and digests as bench/loadgen), in the network form
// that the server reads, and as the server's own records and lists.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "loadgen/FileCatalog.h"
#include "loadgen/Vocabulary.h"

class ClientMetaList;
class KeywordIndex;

// The vocabulary of bench/loadgen's defaults (20,000 words, zipf 1.0, seed 1).
const Vocabulary& benchVocabulary();
// Files as bench/loadgen makes them: 1,000 per client, every 50th shared.
const FileCatalog& benchCatalog();

// Turns a catalogue file name into another (for names in other scripts); null keeps the names.
using Rename = std::string (*)(const std::string& name);

// The network form of client's files first to first + count - 1 (one string each), with their
// names passed through rename.
std::vector<std::string> fileRecordBytes(uint32_t client, uint32_t first, uint32_t count, Rename rename = nullptr);
// A new list (owned by the caller, records included) of client's files, read
// from their network form, as an offer hands them to the index; each record
// carries client's ID and port as the server sets them.
ClientMetaList* offerList(uint32_t client, uint32_t first, uint32_t count, Rename rename = nullptr);
// The client ID the server gives bench client (a high ID).
uint32_t benchClientId(uint32_t client);
// Offers clients x filesPerClient files to index (initialised with tableSize).
void fillIndex(KeywordIndex& index, uint32_t clients, uint32_t tableSize, Rename rename = nullptr);
// Removes those clients' files again.
void emptyIndex(KeywordIndex& index, uint32_t clients);

// For each client ID, the index entries that hold one of its sources (Ref: how the index names an
// entry, a slot number or a pointer), so that a client that leaves is taken out of its own files
// without a walk over the whole index. An entry may be listed more than once (a client that
// offers a file under two ports); take() gives each once.
// No lock: used under the file index's table lock.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "index/ListRoom.h"

template <class Ref>
class ClientEntries {
 public:
  // Notes that clientId has a source in entry.
  void add(uint32_t clientId, Ref entry) { appendToList(&entries_[clientId], entry); }
  // The number of entries listed for clientId.
  size_t countOf(uint32_t clientId) const {
    auto found = entries_.find(clientId);
    return found == entries_.end() ? 0 : found->second.size();
  }
  // Forgets clientId and returns its entries, each once (in no particular order).
  std::vector<Ref> take(uint32_t clientId) {
    auto found = entries_.find(clientId);
    if (found == entries_.end()) return {};
    std::vector<Ref> list = std::move(found->second);
    entries_.erase(found);
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    return list;
  }
  // Forgets that clientId has sources in entry (the entry is leaving the index by other means).
  void forget(uint32_t clientId, Ref entry) {
    auto found = entries_.find(clientId);
    if (found == entries_.end()) return;
    std::vector<Ref>& list = found->second;
    list.erase(std::remove(list.begin(), list.end(), entry), list.end());
    if (list.empty()) {
      entries_.erase(found);
    } else {
      trimList(&list);
    }
  }
  // The bytes of the lists (room and the part in use) and of the table's nodes and buckets.
  void addMemory(size_t* room, size_t* used, size_t* table) const {
    for (const auto& client : entries_) {
      *room += client.second.capacity() * sizeof(Ref);
      *used += client.second.size() * sizeof(Ref);
    }
    *table += entries_.size() * (sizeof(typename Table::value_type) + 2 * sizeof(void*)) +
              entries_.bucket_count() * sizeof(void*);
  }

 private:
  typedef std::unordered_map<uint32_t, std::vector<Ref>> Table;
  Table entries_;
};

// The per-client lists of index entries.
#include "index/ClientEntries.h"

#include <algorithm>

// Sorting puts repeated pointers (one client offering a file under two ports) side by side so that
// unique can drop them; the list comes back in pointer order, not arrival order.
std::vector<HashEntry128*> ClientEntries::take(uint32_t clientId) {
  auto found = entries_.find(clientId);
  if (found == entries_.end()) return {};
  std::vector<HashEntry128*> list = std::move(found->second);
  entries_.erase(found);
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  return list;
}

// Every copy of entry goes, and an emptied list leaves the map, so countOf then reports 0.
void ClientEntries::forget(uint32_t clientId, HashEntry128* entry) {
  auto found = entries_.find(clientId);
  if (found == entries_.end()) return;
  std::vector<HashEntry128*>& list = found->second;
  list.erase(std::remove(list.begin(), list.end(), entry), list.end());
  if (list.empty()) entries_.erase(found);
}

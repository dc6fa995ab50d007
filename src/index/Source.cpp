// Walks over lists of sources.
#include "index/Source.h"

#include "tzmin/LinkedList.h"

int removeSources(LinkedList* sources, uint32_t clientId) {
  int removed = 0;
  tz_link* before = nullptr;  // the link before the one looked at
  for (;;) {
    tz_link* at = before;
    Source* source = static_cast<Source*>(sources->next(at));
    if (source == nullptr) break;
    if (source->clientId != clientId) {
      before = at;
      continue;
    }
    // Before is not moved on, so the next pass looks at whatever link now follows it.
    sources->removeAfter(before);
    delete source;
    removed++;
  }
  return removed;
}

bool hasSource(const LinkedList* sources, uint32_t clientId, uint32_t port) {
  tz_link* cursor = nullptr;
  while (const Source* source = static_cast<const Source*>(sources->next(cursor))) {
    // The port is cut to 16 bits as Source stores it, so 70198 matches a stored 4662.
    if (source->clientId == clientId && source->port == static_cast<uint16_t>(port)) return true;
  }
  return false;
}

void freeSources(LinkedList* sources) {
  tz_link* cursor = nullptr;
  while (Source* source = static_cast<Source*>(sources->next(cursor))) delete source;
  sources->clear();
}

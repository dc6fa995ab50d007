// The 23 special tags, whose names travel as one byte (their id). The table is constant data:
// any thread may read it at any time.
#pragma once

#include <cstdint>

// Ids of the special tags.
enum SpecialTagId : int {
  kTagIdName = 1,
  kTagIdSize = 2,
  kTagIdType = 3,
  kTagIdFormat = 4,
  kTagIdCollectionType = 5,
  kTagIdPartPath = 6,
  kTagIdPartHash = 7,
  kTagIdPartTrans = 8,
  kTagIdGapStart = 9,
  kTagIdGapEnd = 10,
  kTagIdDescription = 11,
  kTagIdPing = 12,
  kTagIdHistory = 13,
  kTagIdPref = 14,
  kTagIdPort = 15,
  kTagIdIP = 16,
  kTagIdVersion = 17,
  kTagIdTempFileName = 18,
  kTagIdPriority = 19,
  kTagIdState = 20,
  kTagIdAvailability = 21,
  kTagIdQTime = 22,
  kTagIdParts = 23,
};

constexpr int kSpecialTagCount = 24;  // entry 0 holds no tag

struct SpecialTag {
  uint32_t type;            // the type makeTagById creates
  const char* displayName;  // shown to the operator
  char name[2];             // the one-byte name: the id, then a NUL
};

// The entry for id 1 to 23, or null for any other id.
const SpecialTag* specialTag(int id);

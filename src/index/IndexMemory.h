// What the parts of a file index take, in bytes, as the index counts them: the breakdown of its
// memory per file that the benchmarks print. What the allocator adds on top (rounding to its size
// classes, its own tables) is for the caller to measure. No lock: filled under the index's table
// lock (ScanIndex::memoryUse).
#pragma once

#include <cstddef>

struct IndexMemory {
  size_t files = 0;            // distinct files held
  size_t slots = 0;            // slots made (in use, free or held)
  size_t entries = 0;          // the slot pages of entries
  size_t slices = 0;           // the letter-pair slices beside them
  size_t digestTable = 0;      // the digest table's cells
  size_t freeSlots = 0;        // the list of free slots (its room)
  size_t blocks = 0;           // the stored blocks, as long as they are
  size_t sourceArrays = 0;     // the arrays of files with more than one source
  size_t clientLists = 0;      // the per-client lists of slots: room
  size_t clientListsUsed = 0;  // and the part of it in use
  size_t clientTable = 0;      // their table: nodes and buckets (as the standard library lays them)
  size_t keywordLists = 0;     // keyword lists: how many
  size_t keywordRoom = 0;      // their room
  size_t keywordUsed = 0;      // and the part of it in use
  size_t keywordTable = 0;     // their table: nodes and buckets
  size_t heldSlots = 0;        // the keyword index's held slots and their bits
};

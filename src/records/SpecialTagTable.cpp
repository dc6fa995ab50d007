// The table of special tags.
#include "records/SpecialTagTable.h"

#include <mutex>

#include "records/MetaTag.h"

SpecialTag specialTagTable[kSpecialTagCount];

namespace {

std::once_flag filled;

void fill() {
  struct Row {
    const char* displayName;
    uint32_t type;
  };
  static const Row rows[kSpecialTagCount] = {
      {"", 0},
      {"Name", kTagString},
      {"Size", kTagInt},
      {"Type", kTagString},
      {"Format", kTagString},
      {"Collection Type", kTagString},
      {"Part path", kTagString},
      {"Part Hash", kTagHash},
      {"part trans", kTagInt},
      {"gap start", kTagInt},
      {"gap end", kTagInt},
      {"Description", kTagString},
      {"ping", kTagInt},
      {"history", kTagInt},
      {"pref", kTagInt},
      {"Port", kTagInt},
      {"IP", kTagInt},
      {"Version", kTagInt},
      {"tempFileName", kTagString},
      {"Priority", kTagInt},
      {"state", kTagInt},
      {"Availability", kTagInt},
      {"QTime", kTagInt},
      {"parts", kTagInt},
  };
  for (int id = 1; id < kSpecialTagCount; id++) {
    specialTagTable[id].type = rows[id].type;
    specialTagTable[id].displayName = rows[id].displayName;
    specialTagTable[id].name[0] = char(id);
    specialTagTable[id].name[1] = '\0';
  }
}

}  // namespace

void fillSpecialTagTable() { std::call_once(filled, fill); }

const SpecialTag* specialTag(int id) {
  if (id < 1 || id >= kSpecialTagCount) return nullptr;
  fillSpecialTagTable();
  return &specialTagTable[id];
}

// The table of special tags.
#include "records/SpecialTagTable.h"

#include "records/MetaTag.h"

namespace {

// Indexed by id; entry 0 holds no tag (type 0, display name ""). Constant: built by the
// compiler, so no reader can see it unfilled and no thread writes it.
constexpr SpecialTag kTable[kSpecialTagCount] = {
    {0, "", {0, 0}},
    {kTagString, "Name", {kTagIdName, 0}},
    {kTagInt, "Size", {kTagIdSize, 0}},
    {kTagString, "Type", {kTagIdType, 0}},
    {kTagString, "Format", {kTagIdFormat, 0}},
    {kTagString, "Collection Type", {kTagIdCollectionType, 0}},
    {kTagString, "Part path", {kTagIdPartPath, 0}},
    {kTagHash, "Part Hash", {kTagIdPartHash, 0}},
    {kTagInt, "part trans", {kTagIdPartTrans, 0}},
    {kTagInt, "gap start", {kTagIdGapStart, 0}},
    {kTagInt, "gap end", {kTagIdGapEnd, 0}},
    {kTagString, "Description", {kTagIdDescription, 0}},
    {kTagInt, "ping", {kTagIdPing, 0}},
    {kTagInt, "history", {kTagIdHistory, 0}},
    {kTagInt, "pref", {kTagIdPref, 0}},
    {kTagInt, "Port", {kTagIdPort, 0}},
    {kTagInt, "IP", {kTagIdIP, 0}},
    {kTagInt, "Version", {kTagIdVersion, 0}},
    {kTagString, "tempFileName", {kTagIdTempFileName, 0}},
    {kTagInt, "Priority", {kTagIdPriority, 0}},
    {kTagInt, "state", {kTagIdState, 0}},
    {kTagInt, "Availability", {kTagIdAvailability, 0}},
    {kTagInt, "QTime", {kTagIdQTime, 0}},
    {kTagInt, "parts", {kTagIdParts, 0}},
};

}  // namespace

const SpecialTag* specialTag(int id) {
  if (id < 1 || id >= kSpecialTagCount) return nullptr;
  return &kTable[id];
}

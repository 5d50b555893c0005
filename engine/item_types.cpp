/*
 * Maps an item type number to its group code and its display name. Codes come from a chain of
 * range tests, names from one static table that is filled on first use with every byte
 * complemented. A single later pass flips the bytes back in place, so it has to run before a name
 * is read as text; pointers handed out earlier then show the restored name.
 */
#include "engine/item_types.h"

#include <cstring>

namespace talvor {

// Display names in type order, in plain text; defined in item_type_names.cpp.
extern const char* const kItemTypePlainNames[kItemTypeCount];

namespace {

// Group code by type index.
const char* CodeOf(uint32_t t) {
  // Each test relies on those above having returned, so their order matters: 122 passes the tests
  // for 121 and 123 and gets "" from t <= 126.
  if (t == 0) return "";
  if (t == 1) return "O28";
  if ((t >= 2 && t <= 5) || t == 7 || t == 17 || t == 19 || t == 27) return "R0";
  if (t == 6 || (t >= 8 && t <= 16) || t == 18 || (t >= 20 && t <= 26) || t == 28 || t == 29)
    return "R1";
  if (t <= 42) return "";
  if (t <= 44) return "O1";
  if (t == 45) return "O2";
  if (t <= 47) return "O3";
  if (t <= 67) return "";
  if (t <= 79) return "O5";
  if (t <= 86) return "O6";
  if (t <= 89) return "O7";
  if (t == 90) return "O8";
  if (t == 91) return "O9";
  if (t == 92) return "O10";
  if (t == 93) return "O11";
  if (t == 94) return "O12";
  if (t <= 100) return "O13";
  if (t == 101) return "O14";
  if (t <= 107) return "O15";
  if (t == 108) return "O16";
  if (t <= 114) return "O17";
  if (t <= 116) return "O18";
  if (t <= 118) return "";
  if (t <= 120) return "O19";
  if (t == 121) return "O20";
  if (t == 123) return "O26";
  if (t <= 126) return "";
  if (t == 127) return "O28";
  if (t <= 135) return "O21";
  if (t <= 137) return "O27";
  if (t == 138) return "O29";
  if (t <= 140) return "O24";
  if (t <= 150) return "O22";
  if (t <= 160) return "";
  if (t == 164) return "O6";
  if (t == 165 || t == 194) return "O21";
  if (t == 167) return "O22";
  // Only 161 to 163 are left for t <= 163 here, as 160 and below have returned.
  if (t <= 163 || t == 166 || t == 176 || t == 177) return "O5";
  if (t <= 174) return "O25";
  if (t <= 181) return "";
  if (t <= 193) return "O31";
  if (t == 209 || t >= 212) return "O28";
  return "R0";  // 195-208, 210, 211
}

struct TypeTable {
  char names[kItemTypeCount][kItemTypeNameSize];
  bool restored = false;
  TypeTable() {
    // Keep the names complemented until they are restored.
    for (uint32_t t = 0; t < kItemTypeCount; ++t) {
      std::strncpy(names[t], kItemTypePlainNames[t], kItemTypeNameSize - 1);
      names[t][kItemTypeNameSize - 1] = '\0';
      // The closing zero and the padding flip too, to 0xFF, so the terminator is back only after
      // the restore.
      for (int i = 0; i < kItemTypeNameSize; ++i) names[t][i] = static_cast<char>(~names[t][i]);
    }
  }
};

TypeTable& Table() {
  static TypeTable table;
  return table;
}

}  // namespace

const char* ItemTypeCode(uint32_t type) { return type < kItemTypeCount ? CodeOf(type) : ""; }

const char* ItemTypeName(uint32_t type) {
  return type < kItemTypeCount ? Table().names[type] : "";
}

void RestoreItemTypeNames() {
  TypeTable& table = Table();
  // Complementing twice would invert the names again.
  if (table.restored) return;
  for (auto& name : table.names)
    for (char& c : name) c = static_cast<char>(~c);
  table.restored = true;
}

bool ItemTypeNamesRestored() { return Table().restored; }

}  // namespace talvor

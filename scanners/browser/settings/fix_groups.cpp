// The list of groups comes from the build: one TALVOR_FIX_GROUP_ENTRY line per
// file of scanners/browser/settings/groups/.
#include "scanners/browser/settings/fix_groups.h"

namespace talvor {

#define TALVOR_FIX_GROUP_ENTRY(name) TALVOR_FIX_GROUP(name);
#include "talvor_fix_groups.inc"
#undef TALVOR_FIX_GROUP_ENTRY

const FixGroupRegistry& FixGroups() {
  static const FixGroupRegistry registry = [] {
    FixGroupRegistry group;
#define TALVOR_FIX_GROUP_ENTRY(name) RegisterFixGroup_##name(group);
#include "talvor_fix_groups.inc"
#undef TALVOR_FIX_GROUP_ENTRY
    return group;
  }();
  return registry;
}

}  // namespace talvor

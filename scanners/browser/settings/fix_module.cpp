#include "scanners/browser/settings/fix_module.h"

#include "engine/item_types.h"

namespace talvor {

CFixModule::CFixModule() { RestoreItemTypeNames(); }

}  // namespace talvor

// The engine's objects of static lifetime, defined in one place so that they
// are constructed at load in this order and destroyed at unload in reverse.
#include "engine/statics.h"

#include "engine/engine.h"
#include "library/default_rules.h"
#include "platform/platform.h"
#include "system/paths.h"
#include "system/repair_log.h"

namespace talvor {
namespace {

CEngine g_engine;
CSrvList g_serviceListing;
CModList g_moduleListing;
COtherAutorunScanner g_otherAutoruns;
CRepairLog g_repairLog;
CDefaultRules g_defaultRules;

// The process-attach step runs after the objects above are built.
struct LibraryAttach {
  LibraryAttach() {
    platform::AddInstallListener(&OnLibraryAttach);
    OnLibraryAttach();
  }
} g_attach;

}  // namespace

CEngine& Engine() { return g_engine; }
CSrvList& ServiceListing() { return g_serviceListing; }
CModList& ModuleListing() { return g_moduleListing; }
COtherAutorunScanner& OtherAutoruns() { return g_otherAutoruns; }
CRepairLog& RepairLog() { return g_repairLog; }
CDefaultRules& DefaultRules() { return g_defaultRules; }

void OnLibraryAttach() {
  // The attach always succeeds: a machine that cannot answer leaves the
  // folders empty rather than failing the load.
  try {
    ResetFolderCache();
    // What the other autorun places held belongs to the machine just left.
    g_otherAutoruns.Forget();
    // Without a machine yet this runs again when the default one opens
    // (on first use); until then nothing is read from any machine.
    if (!platform::IsInstalled()) {
      g_repairLog.SetPath(std::string());
      return;
    }
    PrepareSystemFolders();
    g_repairLog.SetPath(EngineFilePath("Kovo.log"));
  } catch (...) {
  }
}

}  // namespace talvor

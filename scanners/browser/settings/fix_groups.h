// How the groups of the browser-settings module plug into it.
//
// Each group is one source file under scanners/browser/settings/groups/. The
// file holds its location table and its checks and ends with
//
//   TALVOR_FIX_GROUP(hosts_file) {
//     group.Add(FixScan::kHostsFile, &ScanHostsFile);
//   }
//
// where the name is the file's own name (hosts_file.cpp). The build lists the
// files it finds in that folder and the module calls each registration once,
// so adding a group needs no other change. When and in which order a sub-
// scanner runs (full scan, scan-mask bit) is the module's business (fix_module.cpp):
// a group only says which sub-scanner it provides.
#pragma once

#include <cstdint>

namespace talvor {

class CFixModule;

// The sub-scanners of the module. Full scan and scan-mask bits refer to these.
enum class FixScan : uint32_t {
  kStartPages,             // start and search pages (R0, R1)
  kHostsFile,              // hosts file (O1)
  kUnsafeHelpers,          // helper objects the plug-in scan does not rate safe (O2)
  kUnsafeToolbars,         // toolbars the plug-in scan does not rate safe (O3)
  kExplorerPolicies,       // O5
  kIePolicies,             // O6
  kRegistryToolPolicies,   // O7
  kContextMenu,            // O8
  kToolbarExtensionsHklm,  // O9 under HKLM
  kToolbarExtensionsHkcu,  // O9 under HKCU
  kWinsockProviders,       // O10
  kAdvancedOptions,        // O11
  kPlugins,                // O12
  kUrlPrefixes,            // O13
  kIeReset,                // O14
  kZones,                  // O15
  kDistributionUnits,      // O16
  kProtocols,              // O18
  kStylesheet,             // O19
  kAppInitDlls,            // O20
  kProtocolCommands,       // O21
  kFileAssociations,       // O22
  kCookies,                // O24
  kAboutUrls,              // O25
  kBrowserLinks,           // O28
  kDesktopNameSpace,       // the desktop name space (argument 0)
  kSharedTaskScheduler,    // O26, extra scans only
  kLegalNotice,            // O27, extra scans only
  kShellExecuteHooks,      // O29, extra scans only
  kUrlSearchHooks,         // the current user's address-bar search hooks
  kBrowserShortcuts,       // the browser-shortcut scan (EngScanBrowser)
  kCount
};

using FixScanner = void (*)(CFixModule& module);
// Run after each repair while the IE-links flag is set.
using FixRepairHook = void (*)(CFixModule& module);

// What the groups registered: at most one scanner per sub-scanner.
class FixGroupRegistry {
 public:
  void Add(FixScan which, FixScanner scanner) { m_scanners[static_cast<uint32_t>(which)] = scanner; }
  void SetShortcutRebuild(FixRepairHook hook) { m_rebuild = hook; }

  FixScanner Scanner(FixScan which) const { return m_scanners[static_cast<uint32_t>(which)]; }
  FixRepairHook ShortcutRebuild() const { return m_rebuild; }

 private:
  FixScanner m_scanners[static_cast<uint32_t>(FixScan::kCount)] = {};
  FixRepairHook m_rebuild = nullptr;
};

// Every group's registration, made once.
const FixGroupRegistry& FixGroups();

}  // namespace talvor

#define TALVOR_FIX_GROUP(name) \
  void RegisterFixGroup_##name(::talvor::FixGroupRegistry& group)

// Rebuild of the system browser's shortcuts.
#include "scanners/shortcuts/shortcut_rebuild.h"

#include <string>

#include "platform/platform.h"
#include "scanners/browser/settings/fix_module.h"
#include "scanners/shortcuts/shell_links.h"
#include "scanners/shortcuts/shortcut_findings.h"
#include "system/paths.h"
#include "system/repair.h"
#include "system/repair_log.h"

namespace talvor {
namespace {

// Replaces shortcuts to the system browser that carry extra arguments with clean ones.
// RebuildBrowserShortcuts walks the Start menus, then Quick Launch, then the desktops.
// ReadShortcut tells whether a link starts the browser and with which arguments; ForceRemove lets
// the helper try first, and an ordinary deletion backs it up. Two counters that start at -1 carry
// the outcome of the Quick Launch and desktop walks to the closing steps, which run after all the
// walks.
constexpr uint32_t kFolderDesktop = 0;
constexpr uint32_t kFolderStartMenu = 11;
constexpr uint32_t kFolderCommonStartMenu = 22;
constexpr uint32_t kFolderCommonDesktop = 25;
constexpr uint32_t kFolderAppData = 26;
const char kQuickLaunch[] = "Microsoft\\Internet Explorer\\Quick Launch\\";

// A shortcut of a walk with what the rebuild reads of it.
struct ReadLink {
  FoundLink found;
  bool systemBrowser = false;
  std::string arguments;  // normalised
};

// The program name may stand anywhere in the target and in any case, so the browser's folder does
// not matter. A link that fails to load leaves *out untouched, so callers test the result before
// they read it.
bool ReadShortcut(const FoundLink& found, ReadLink* out) {
  CShellLinkFile link(found.fullPath);
  if (!link.Loaded()) return false;
  out->found = found;
  out->systemBrowser = ContainsNoCase(link.Target(), "iexplore.exe");
  out->arguments = NormaliseLinkArguments(link.Arguments());
  return true;
}

bool Gone(const std::string& shortPath) { return !FileExists(shortPath); }

// The anti-rootkit helper's removal; "File:" goes to the repair log when it
// took the file away. True when the helper offered its removal.
bool ForceRemove(const std::string& path, const std::string& shortPath) {
  // Presence is noted before the helper runs, so the log gets a line only for a file that was
  // there and then vanished, not for one that never existed.
  const bool present = FileExists(shortPath);
  bool offered = false;
  KillFileWithHelper(EngineWorkFolder() + "\\Karst.dll", path, &offered);
  if (present && Gone(shortPath)) RepairLog().AddFileLine(path, false);
  // An offer is not a success: callers look for the file themselves afterwards.
  return offered;
}

void WriteCleanShortcut(const std::string& browser, const std::string& path) {
  LINK_DESC desc;
  desc.name = "Internet Explorer";
  desc.targetPath = browser;
  CreateShortcut(desc, std::string(), path);
  platform::Get().ShellLinks().NotifyChanged();
}

// True on the NT platform for version 5.0, and for 6.1 with a build other than 7600 and 7100. So
// 6.1 build 7601 skips the rebuild and 6.1 build 7600 gets it.
bool RebuildNotWanted() {
  const platform::OsVersion os = platform::Get().System().GetVersion();
  if (os.platformId != platform::kPlatformNt) return false;
  if (os.major == 5 && os.minor == 0) return true;
  return os.major == 6 && os.minor == 1 && os.build != 7600 && os.build != 7100;
}

}  // namespace

void RebuildBrowserShortcuts(CFixModule& module) {
  // Cleared ahead of the version check, so the flag is down even where the rebuild is skipped.
  module.SetIeLinks(false);
  if (RebuildNotWanted()) return;
  const std::string browser = module.SystemBrowserPath();

  // Start menus: each hijacked shortcut is replaced at its own path.
  for (uint32_t id : {kFolderCommonStartMenu, kFolderStartMenu}) {
    const std::string folder = GetFolder(id);
    if (folder.empty() || browser.empty()) continue;
    WalkLinks(folder, "*.lnk", 1, [&](const FoundLink& found) {
      ReadLink link;
      if (!ReadShortcut(found, &link) || !link.systemBrowser) return;
      if (link.arguments.empty() || link.arguments[0] == '-') return;
      ForceRemove(found.fullPath, found.shortPath);
      if (!Gone(found.shortPath)) DeleteFileOrBoot(found.fullPath);
      // The new link takes the old one's full path, so the menu entry keeps its place and name.
      // While the old file still exists nothing is written over it.
      if (Gone(found.shortPath)) WriteCleanShortcut(browser, found.fullPath);
    });
  }

  // Quick Launch: hijacked shortcuts go; one clean shortcut is written below
  // when every one of them went.
  int quickCount = -1;
  bool quickSeen = false;
  if (!browser.empty()) {
    const std::string folder = GetFolder(kFolderAppData);
    if (!folder.empty())
      WalkLinks(folder + "\\" + kQuickLaunch, "*.lnk", 0, [&](const FoundLink& found) {
        ReadLink link;
        if (!ReadShortcut(found, &link) || !link.systemBrowser || link.arguments.empty()) return;
        // The count rises for each browser link with arguments and falls again once its file has
        // gone. Two links both removed bring it back to -1; one removed and one kept for its '-'
        // argument end at 0, and no clean shortcut follows. quickSeen tells this -1 from that of a
        // folder with no such link.
        ++quickCount;
        quickSeen = true;
        if (link.arguments[0] == '-') return;
        if (ForceRemove(found.shortPath, found.shortPath) && Gone(found.shortPath)) {
          --quickCount;
          return;
        }
        DeleteSpecialFolderFile(kFolderAppData, kQuickLaunch + found.name);
        // A shortcut that survived keeps the count up: no clean one is written.
        if (Gone(found.shortPath)) --quickCount;
      });
  }

  // Desktops, counted together.
  int desktopCount = -1;
  bool desktopSeen = false;
  if (!browser.empty()) {
    for (uint32_t id : {kFolderDesktop, kFolderCommonDesktop}) {
      const std::string folder = GetFolder(id);
      if (folder.empty()) continue;
      WalkLinks(folder, "*.lnk", 0, [&](const FoundLink& found) {
        ReadLink link;
        if (!ReadShortcut(found, &link) || !link.systemBrowser) return;
        // Unlike in Quick Launch, a link without arguments counts here too. One left on either
        // desktop keeps the count above -1, and the icon step at the end is skipped.
        ++desktopCount;
        desktopSeen = true;
        if (link.arguments.empty() || link.arguments[0] == '-') return;
        ForceRemove(found.fullPath, found.shortPath);
        if (FileExists(found.fullPath)) DeleteSpecialFolderFile(id, found.name);
        --desktopCount;
        if (Gone(found.shortPath)) WriteCleanShortcut(browser, found.fullPath);
      });
    }
  }

  if (quickSeen && quickCount == -1 && !browser.empty()) {
    LINK_DESC desc;
    desc.name = "Internet Explorer";
    desc.targetPath = ToLower(browser);
    CreateShortcut(desc, std::string(), std::string());
  }
  if (desktopCount == -1 && desktopSeen) ShowSystemBrowserDesktopIcon();
  platform::Get().ShellLinks().NotifyChanged();
}

}  // namespace talvor

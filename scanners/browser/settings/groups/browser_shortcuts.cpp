// Browser shortcuts and desktop icons whose command lines carry an address
// appended by a hijacker: the shortcut scan behind EngScanBrowser, the
// desktop name-space scan of the settings scans and the rebuild of the
// system browser's shortcuts after a repair.
#include <memory>
#include <string>

#include "engine/hijack_record.h"
#include "scanners/browser/settings/fix_module.h"
#include "scanners/shortcuts/desktop_icons.h"
#include "scanners/shortcuts/shell_links.h"
#include "scanners/shortcuts/shortcut_findings.h"
#include "scanners/shortcuts/shortcut_rebuild.h"
#include "system/paths.h"

namespace talvor {
namespace {

constexpr int32_t kLevel = 3;
constexpr uint32_t kSystemBrowserType = 219;

struct ShortcutFolder {
  uint32_t folderId;
  const char* caption;
  uint32_t depth;  // 0 the folder only, 1 also its direct subfolders
  const char* pattern;
  bool quickLaunch;
};

const ShortcutFolder kShortcutFolders[] = {
    {26, "启动栏快捷方式链接参数", 0, "*.*", true},
    {22, "开始菜单快捷方式链接参数", 1, "*.lnk", false},
    {11, "开始菜单快捷方式链接参数", 1, "*.lnk", false},
    {0, "桌面快捷方式链接参数", 0, "*.lnk", false},
    {25, "桌面快捷方式链接参数", 0, "*.lnk", false},
};

// One folder; 1 when a shortcut of a browser other than the system browser
// gave a finding.
int ScanShortcutFolder(CFixModule& module, const ShortcutFolder& where) {
  int result = 0;
  const std::string folder = LinkScanFolder(where.folderId, where.quickLaunch);
  if (folder.empty()) return 0;
  WalkLinks(folder, where.pattern, where.depth, [&](const FoundLink& found) {
    CShellLinkFile link(found.shortPath);
    if (!link.Loaded()) return;
    const std::string target = link.Target();
    // A link without arguments is clean; one whose arguments are only blanks
    // or control characters still carries something and is listed.
    const std::string stored = link.Arguments();
    if (stored.empty()) return;
    const std::string arguments = NormaliseLinkArguments(stored);
    if (!arguments.empty() && (arguments[0] == '-' || arguments[0] == '/')) return;
    uint32_t type = kSystemBrowserType;
    std::string browserPath;
    if (ContainsNoCase(target, "iexplore.exe")) {
      browserPath = module.SystemBrowserPath();
    } else {
      const BrowserEntry* match = nullptr;
      for (const BrowserEntry& entry : module.Browsers())
        if (EqualsNoCase(entry.path, target)) {
          match = &entry;
          break;
        }
      if (!match) return;
      type = match->type;
      browserPath = match->path;
      result = 1;
    }
    auto finding = std::make_unique<CShortcutArgsFinding>(type, kLevel, found.shortPath, std::string(), 0);
    CopyItemText(finding->m_value, where.caption);
    finding->Finalize();
    FillLinkDetails(module, *finding);
    SetText(finding->m_info->data, arguments);
    SetText(finding->m_info->text4, browserPath);
    module.AddFinding(std::move(finding));
  });
  return result;
}

void ScanBrowserShortcuts(CFixModule& module) {
  int found = ScanDesktopNameSpace(module, 1);
  for (const ShortcutFolder& where : kShortcutFolders)
    if (ScanShortcutFolder(module, where)) found = 1;
  if (found) module.SetIeLinks(true);
}

void ScanDesktopNameSpaceForSettings(CFixModule& module) { ScanDesktopNameSpace(module, 0); }

}  // namespace

TALVOR_FIX_GROUP(browser_shortcuts) {
  group.Add(FixScan::kBrowserShortcuts, &ScanBrowserShortcuts);
  group.Add(FixScan::kDesktopNameSpace, &ScanDesktopNameSpaceForSettings);
  group.SetShortcutRebuild(&RebuildBrowserShortcuts);
}

}  // namespace talvor

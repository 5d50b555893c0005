// The shortcut and desktop-icon findings and their repairs.
#include "scanners/shortcuts/shortcut_findings.h"

#include "engine/hijack_record.h"
#include "engine/item_types.h"
#include "engine/vocabulary.h"
#include "platform/platform.h"
#include "scanners/browser/settings/fix_module.h"
#include "scanners/shortcuts/desktop_icons.h"
#include "scanners/shortcuts/shell_links.h"
#include "system/paths.h"
#include "system/registry.h"
#include "system/repair.h"

namespace talvor {
namespace {

using platform::kHkeyCurrentUser;
using platform::kHkeyLocalMachine;

// Tells the user that choosing the repair restores the item to its default value.
const char kRepairRestore[] = "如果您选择修复此项，我们将此项恢复为默认值";
const char kNameSpace[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Desktop\\NameSpace";
const char kHideIcons[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\HideDesktopIcons\\";
const char kBrowserIconValue[] = "{871C5380-42A0-1069-A2EA-08002B30309D}";
constexpr uint32_t kFolderDesktop = 0;
constexpr uint32_t kFolderAppData = 26;
// Exclusive upper bound for item types: 220 is the last one FillLinkDetails accepts.
constexpr uint32_t kTypeCount = 221;

}  // namespace

// A value of 0 under HideDesktopIcons means the icon is shown. Both subkeys are written because
// the classic and the newer Start menu each read their own, so the icon appears whichever one the
// user has.
void ShowSystemBrowserDesktopIcon() {
  for (const char* panel : {"ClassicStartMenu", "NewStartPanel"})
    WriteDword(kHkeyCurrentUser, std::string(kHideIcons) + panel, kBrowserIconValue, 0);
}

void CShortcutFinding::Unlock() const {
  auto& files = platform::Get().Files();
  platform::FileInfo info;
  if (files.GetInfo(m_data, &info) != platform::kErrorSuccess) return;
  // Other attributes survive: read-only plus archive (0x21) becomes archive (0x20).
  const uint32_t cleared =
      info.attributes & ~(platform::kFileAttributeReadonly | platform::kFileAttributeHidden);
  // Read-only plus hidden (0x03) leaves 0, so the normal attribute is set instead, as Windows uses
  // that one for a file with no others. An unchanged mask skips the write.
  if (cleared != info.attributes)
    files.SetAttributes(m_data, cleared == 0 ? platform::kFileAttributeNormal : cleared);
  // A hijacker may have locked the file against the user.
  GrantFileAccess(m_data);
}

// Shared path of the repairs that edit a link. Unlocking has to come first, since a read-only file
// would refuse the save. The change runs only on a link that loaded, and success means that the
// save worked.
template <typename Change>
bool CShortcutFinding::Rewrite(Change change) const {
  Unlock();
  CShellLinkFile link(m_data);
  if (!link.Loaded()) return false;
  change(link);
  return link.Save();
}

// Replaces only the arguments with the expected ones; target and icon stay as loaded.
int CShortcutFinding::Fix() {
  const std::string arguments = m_default;
  return Rewrite([&](CShellLinkFile& link) { link.SetArguments(arguments); }) ? 1 : 0;
}

// The description is set after the base class has run, so the record ends up with the text found
// in the link.
uint32_t CShortcutFinding::Finalize() {
  const uint32_t group = CHijackItem::Finalize();
  SetText(m_info->description, m_value);
  return group;
}

CShortcutTargetFinding::CShortcutTargetFinding(uint32_t type, int32_t level, const std::string& linkPath,
                                               const std::string& expectedTarget) {
  m_type = type;
  CopyItemText(m_data, ExpandedCopy(linkPath));
  CopyItemText(m_default, expectedTarget);
  if (FileExists(m_data)) {
    CShellLinkFile link(m_data);
    CopyItemText(m_value, link.Target());
    // Level 0 means nothing is wrong: "C:\X\A.EXE" matches an expected "c:\x\a.exe". Any other
    // target gets the caller's level, and a missing file gets 1.
    m_level = EqualsNoCase(m_value, m_default) ? 0 : level;
  } else {
    m_level = 1;
  }
}

int CShortcutTargetFinding::Fix() {
  // A shortcut that has vanished is not created anew; the repair reports failure.
  if (!FileExists(m_data)) return 0;
  const std::string target = m_default;
  return Rewrite([&](CShellLinkFile& link) { link.SetTarget(target); }) ? 1 : 0;
}

CShortcutArgsFinding::CShortcutArgsFinding(uint32_t type, int32_t level, const std::string& linkPath,
                                           const std::string& expectedArguments, uint32_t deleteFlag) {
  std::string programFiles;
  // Without a Program Files folder the constructor stops here, leaving type, texts and level as
  // the base class set them.
  if (!ProgramFilesFolder(&programFiles)) return;
  m_browserPath = programFiles + "\\Internet Explorer\\IEXPLORE.EXE";
  m_type = type;
  CopyItemText(m_data, ExpandedCopy(linkPath));
  CopyItemText(m_default, expectedArguments);
  m_delete = deleteFlag;
  if (FileExists(m_data)) {
    CShellLinkFile link(m_data);
    CopyItemText(m_value, link.Arguments());
    // With the delete flag set, matching arguments do not clear the finding, because the shortcut
    // itself is what has to go.
    m_level = (EqualsNoCase(m_value, m_default) && !m_delete) ? 0 : level;
  } else {
    m_level = 1;
  }
}

int CShortcutArgsFinding::Fix() {
  if (m_delete) {
    // 1: already gone, 0: deleted, 2: deleted at the next start.
    const int rc = DeleteFileOrBoot(m_data);
    return (rc == 0 || rc == 1 || rc == 2) ? 1 : 0;
  }
  // Here a missing file is a failure, while in the delete branch an already missing one counts as
  // success.
  if (!FileExists(m_data)) return 0;
  return CShortcutFinding::Fix();
}

// A null entry name is stored as an empty text, which makes Fix leave the desktop name space
// alone.
CDesktopIconFinding::CDesktopIconFinding(uint32_t type, int32_t level, platform::RootKey root,
                                         const std::string& keyPath, uint32_t stockRow, uint32_t stockFlag,
                                         const std::string* entryName, const std::string& browserPath)
    : CRegKeyFinding(type, level, root, keyPath),
      m_stockRow(stockRow),
      m_stockFlag(stockFlag),
      m_entryName(entryName ? *entryName : std::string()),
      m_browserPath(browserPath) {}

// The key is deleted before any stock values are written; the other way round, the deletion would
// take the restored icon with it. The result reports this first deletion only, not the later
// steps.
int CDesktopIconFinding::Fix() {
  const bool deleted = DeleteKey(m_root, m_keyPath) != 0;
  // An icon that is not one of the stock four also loses its name space entry, which is what
  // places it on the desktop.
  if (m_stockFlag == 0 && !m_entryName.empty())
    DeleteKey(kHkeyLocalMachine, std::string(kNameSpace) + "\\" + m_entryName);
  if (m_stockFlag == 1) RestoreStockIcon(m_root, m_stockRow);
  if (ContainsNoCase(m_browserPath, "iexplore.exe")) ShowSystemBrowserDesktopIcon();
  // The browser paths of the list are lower case, so the maker's browser is
  // recognised ignoring case.
  if (ContainsNoCase(m_browserPath, "Lumio")) {
    DeleteSpecialFolderFile(kFolderAppData, "Microsoft\\Internet Explorer\\Quick Launch\\Lumio.lnk");
    LINK_DESC desc;
    desc.name = ContainsNoCase(m_browserPath, "Lumio3") ? "Lumio 3" : "Lumio";
    desc.targetPath = m_browserPath;
    // The desktop folder is passed explicitly. Were it unknown, the empty text would make
    // CreateShortcut fall back to Quick Launch.
    CreateShortcut(desc, GetFolder(kFolderDesktop), std::string());
  }
  return deleted ? 1 : 0;
}

// Copies the finding into its record, then formats the detail lines from the record's own fields,
// so each field must be set before its line. Group and group code are only read here and have to
// be filled in beforehand. Detail slots not named below keep their contents.
void FillLinkDetails(CFixModule& module, CHijackItem& finding) {
  HIJACK_INFO* record = finding.m_info;
  // The type serves to look up the name, so one out of range leaves the record untouched.
  if (!record || finding.m_type >= kTypeCount) return;
  SetText(record->name, ItemTypeName(finding.m_type));
  SetText(record->description, finding.m_value);
  SetText(record->data, finding.m_data);
  module.LowerLevelForSuiteFile(record, finding.m_data);
  SetText(record->repairMethod, kRepairRestore);
  SetTextF(record->details[0], kFmtName, Text(record->name));
  SetTextF(record->details[1], kFmtGroup, Text(record->groupCode), GetGroupName(record->group));
  SetTextF(record->details[2], kFmtDescription, Text(record->description));
  SetTextF(record->details[4], kFmtFilePath, Text(record->data));
  SetTextF(record->details[15], kFmtRepairMethod, Text(record->repairMethod));
}

std::string LinkScanFolder(uint32_t folderId, bool quickLaunch) {
  std::string folder = GetFolder(folderId);
  if (folder.empty() || !quickLaunch) return folder;
  const platform::OsVersion os = platform::Get().System().GetVersion();
  // Only version 6.1 matches; 6.0 and 6.2 use the plain Quick Launch folder. Both forms end in a
  // backslash, which the folder walker and WithinDepth strip.
  const bool windows7 = os.platformId == platform::kPlatformNt && os.major == 6 && os.minor == 1;
  return folder + (windows7 ? "\\Microsoft\\Internet Explorer\\Quick Launch\\User Pinned\\TaskBar\\"
                            : "\\Microsoft\\Internet Explorer\\Quick Launch\\");
}

}  // namespace talvor

// Stock values of the standard desktop icons and the desktop name-space scan.
#include "scanners/shortcuts/desktop_icons.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "engine/hijack_record.h"
#include "platform/platform.h"
#include "scanners/browser/settings/fix_module.h"
#include "scanners/shortcuts/shortcut_findings.h"
#include "system/paths.h"
#include "system/registry.h"
#include "system/repair.h"

namespace talvor {
namespace {

using platform::kHkeyClassesRoot;
using platform::kHkeyLocalMachine;

// These are macros and not constants because the table joins them with neighbouring literals at
// compile time: NET "\\DefaultIcon" becomes one string, the class id followed by the subkey. They
// are undefined after the table so that such short names do not reach the code below.
#define NET "{208D2C60-3AEA-1069-A2D7-08002B30309D}"
#define PC "{20D04FE0-3AEA-1069-A2D8-08002B30309D}"
#define DOCS "{450D8FBA-AD25-11D0-98A8-0800361B1103}"
#define BIN "{645FF040-5081-101B-9F08-00AA002F954E}"
// Shared by the find command of three icons in both generations; the Recycle Bin has no such rows.
#define FIND_DDE "[FindFolder(\"%l\", %I)]"

// Rows 0-59 generation 15 (Network 0, Computer 13, Documents 30, Recycle Bin
// 48), rows 60-129 generation 16 (Network 60, Computer 74, Documents 93,
// Recycle Bin 118). The first row of every icon block is the bare class key.
const DesktopIconRow kRows[kDesktopIconRowCount] = {
    {0, NET, "", 1, "网上邻居", 15},
    {0, NET, "InfoTip", 2, "@%SystemRoot%\\system32\\SHELL32.dll,-22918", 15},
    {0, NET, "LocalizedString", 2, "@%SystemRoot%\\system32\\SHELL32.dll,-9217", 15},
    {0, NET "\\DefaultIcon", "", 2, "%SystemRoot%\\system32\\shell32.dll,17", 15},
    {0, NET "\\InProcServer32", "", 2, "%SystemRoot%\\system32\\shell32.dll", 15},
    {0, NET "\\InProcServer32", "ThreadingModel", 1, "Apartment", 15},
    {0, NET "\\shell\\find", "SuppressionPolicy", 4, "128", 15},
    {0, NET "\\shell\\find\\command", "", 2, "%SystemRoot%\\Explorer.exe", 15},
    {0, NET "\\shell\\find\\ddeexec", "", 1, FIND_DDE, 15},
    {0, NET "\\shell\\find\\ddeexec", "NoActivateHandler", 1, "", 15},
    {0, NET "\\shell\\find\\ddeexec\\application", "", 1, "Folders", 15},
    {0, NET "\\shell\\find\\ddeexec\\topic", "", 1, "AppProperties", 15},
    {0, NET "\\ShellFolder", "Attributes", 4, "2953838916", 15},

    {1, PC, "", 1, "我的电脑", 15},
    {1, PC, "InfoTip", 2, "@%SystemRoot%\\system32\\SHELL32.dll,-22913", 15},
    {1, PC, "LocalizedString", 2, "@%SystemRoot%\\system32\\SHELL32.dll,-9216", 15},
    {1, PC "\\DefaultIcon", "", 2, "%SystemRoot%\\Explorer.exe,0", 15},
    {1, PC "\\InProcServer32", "", 2, "%SystemRoot%\\system32\\shell32.dll", 15},
    {1, PC "\\InProcServer32", "ThreadingModel", 1, "Apartment", 15},
    {1, PC "\\shell\\find", "SuppressionPolicy", 4, "128", 15},
    {1, PC "\\shell\\find\\command", "", 2, "%SystemRoot%\\Explorer.exe", 15},
    {1, PC "\\shell\\find\\ddeexec", "", 1, FIND_DDE, 15},
    {1, PC "\\shell\\find\\ddeexec", "NoActivateHandler", 1, "", 15},
    {1, PC "\\shell\\find\\ddeexec\\application", "", 1, "Folders", 15},
    {1, PC "\\shell\\find\\ddeexec\\topic", "", 1, "AppProperties", 15},
    {1, PC "\\shell\\Manage", "", 1, "管理(&G)", 15},
    {1, PC "\\shell\\Manage", "SuppressionPolicy", 4, "1073741884", 15},
    {1, PC "\\shell\\Manage\\command", "", 2,
     "%SystemRoot%\\system32\\mmc.exe /s %SystemRoot%\\system32\\compmgmt.msc /s", 15},
    {1, PC "\\shellex\\MayChangeDefaultMenu", "", 1, "", 15},
    {1, PC "\\ShellFolder", "Attributes", 4, "2952790084", 15},

    {2, DOCS, "", 1, "我的文档", 15},
    {2, DOCS, "InfoTip", 2, "@%SystemRoot%\\system32\\SHELL32.dll,-22914", 15},
    {2, DOCS, "SortOrderIndex", 4, "72", 15},
    {2, DOCS "\\DefaultIcon", "", 2, "%SystemRoot%\\system32\\mydocs.dll,0", 15},
    {2, DOCS "\\InProcServer32", "", 2, "%SystemRoot%\\system32\\mydocs.dll", 15},
    {2, DOCS "\\InProcServer32", "ThreadingModel", 1, "Apartment", 15},
    {2, DOCS "\\shell\\find", "SuppressionPolicy", 4, "128", 15},
    {2, DOCS "\\shell\\find\\command", "", 2, "%SystemRoot%\\Explorer.exe", 15},
    {2, DOCS "\\shell\\find\\ddeexec", "", 1, FIND_DDE, 15},
    {2, DOCS "\\shell\\find\\ddeexec", "NoActivateHandler", 1, "", 15},
    {2, DOCS "\\shell\\find\\ddeexec\\application", "", 1, "Folders", 15},
    {2, DOCS "\\shell\\find\\ddeexec\\topic", "", 1, "AppProperties", 15},
    {2, DOCS "\\shellex\\ContextMenuHandlers\\" DOCS, "", 1, "", 15},
    {2, DOCS "\\shellex\\PropertySheetHandlers\\" DOCS, "", 1, "", 15},
    {2, DOCS "\\ShellFolder", "Attributes", 4, "4034920756", 15},
    {2, DOCS "\\ShellFolder", "WantsFORPARSING", 1, "", 15},
    {2, DOCS "\\ShellFolder", "HideOnDesktopPerUser", 1, "", 15},
    {2, DOCS "\\ShellFolder", "HideAsDeletePerUser", 1, "", 15},

    {3, BIN, "", 1, "回收站", 15},
    {3, BIN, "InfoTip", 2, "@%SystemRoot%\\system32\\SHELL32.dll,-22915", 15},
    {3, BIN, "LocalizedString", 2, "@%SystemRoot%\\system32\\SHELL32.dll,-8964", 15},
    {3, BIN "\\DefaultIcon", "", 2, "%SystemRoot%\\System32\\shell32.dll,31", 15},
    {3, BIN "\\DefaultIcon", "Empty", 2, "%SystemRoot%\\System32\\shell32.dll,31", 15},
    {3, BIN "\\DefaultIcon", "Full", 2, "%SystemRoot%\\System32\\shell32.dll,32", 15},
    {3, BIN "\\InProcServer32", "", 2, "%SystemRoot%\\system32\\shell32.dll", 15},
    {3, BIN "\\InProcServer32", "ThreadingModel", 1, "Apartment", 15},
    {3, BIN "\\shellex\\ContextMenuHandlers\\" BIN, "", 1, "", 15},
    {3, BIN "\\shellex\\PropertySheetHandlers\\" BIN, "", 1, "", 15},
    {3, BIN "\\ShellFolder", "Attributes", 4, "1073742160", 15},
    {3, BIN "\\ShellFolder", "CallForAttributes", 4, "64", 15},

    {0, NET, "", 1, "Network", 16},
    {0, NET, "InfoTip", 2, "@%SystemRoot%\\system32\\shell32.dll,-22918", 16},
    {0, NET, "LocalizedString", 2, "@%SystemRoot%\\system32\\shell32.dll,-9217", 16},
    {0, NET "\\DefaultIcon", "", 2, "%SystemRoot%\\system32\\imageres.dll,-25", 16},
    {0, NET "\\InProcServer32", "", 2, "%SystemRoot%\\system32\\shell32.dll", 16},
    {0, NET "\\InProcServer32", "ThreadingModel", 1, "Apartment", 16},
    {0, NET "\\shell", "", 1, "none", 16},
    {0, NET "\\shell\\find", "SuppressionPolicy", 4, "128", 16},
    {0, NET "\\shell\\find\\command", "", 2, "%SystemRoot%\\Explorer.exe", 16},
    {0, NET "\\shell\\find\\ddeexec", "", 1, FIND_DDE, 16},
    {0, NET "\\shell\\find\\ddeexec", "NoActivateHandler", 1, "", 16},
    {0, NET "\\shell\\find\\ddeexec\\application", "", 1, "Folders", 16},
    {0, NET "\\shell\\find\\ddeexec\\topic", "", 1, "AppProperties", 16},
    {0, NET "\\ShellFolder", "Attributes", 4, "2953052260", 16},

    {1, PC, "", 1, "Computer", 16},
    {1, PC, "InfoTip", 2, "@%SystemRoot%\\system32\\shell32.dll,-22913", 16},
    {1, PC, "LocalizedString", 2, "@%SystemRoot%\\system32\\shell32.dll,-9216", 16},
    {1, PC "\\DefaultIcon", "", 2, "%SystemRoot%\\System32\\imageres.dll,-109", 16},
    {1, PC "\\InProcServer32", "", 2, "%SystemRoot%\\system32\\shell32.dll", 16},
    {1, PC "\\InProcServer32", "ThreadingModel", 1, "Apartment", 16},
    {1, PC "\\shell\\find", "SuppressionPolicy", 4, "128", 16},
    {1, PC "\\shell\\find\\command", "", 2, "%SystemRoot%\\Explorer.exe", 16},
    {1, PC "\\shell\\find\\ddeexec", "", 1, FIND_DDE, 16},
    {1, PC "\\shell\\find\\ddeexec", "NoActivateHandler", 1, "", 16},
    {1, PC "\\shell\\find\\ddeexec\\application", "", 1, "Folders", 16},
    {1, PC "\\shell\\find\\ddeexec\\topic", "", 1, "AppProperties", 16},
    {1, PC "\\shell\\Manage", "", 2, "@%SystemRoot%\\system32\\mycomput.dll,-400", 16},
    {1, PC "\\shell\\Manage", "MUIVerb", 2, "@%SystemRoot%\\system32\\mycomput.dll,-400", 16},
    {1, PC "\\shell\\Manage", "SuppressionPolicy", 4, "1073741884", 16},
    {1, PC "\\shell\\Manage", "HasLUAShield", 1, "", 16},
    {1, PC "\\shell\\Manage\\command", "", 2, "%SystemRoot%\\system32\\CompMgmtLauncher.exe", 16},
    {1, PC "\\shellex\\MayChangeDefaultMenu", "", 1, "", 16},
    {1, PC "\\ShellFolder", "Attributes", 4, "2953052260", 16},

    {2, DOCS, "", 1, "Documents", 16},
    {2, DOCS, "InfoTip", 2, "@%SystemRoot%\\system32\\shell32.dll,-22914", 16},
    {2, DOCS, "LocalizedString", 2, "@%SystemRoot%\\system32\\shell32.dll,-9227", 16},
    {2, DOCS, "SortOrderIndex", 4, "72", 16},
    {2, DOCS "\\DefaultIcon", "", 2, "%SystemRoot%\\system32\\imageres.dll,-112", 16},
    {2, DOCS "\\InProcServer32", "", 2, "%SystemRoot%\\system32\\shell32.dll", 16},
    {2, DOCS "\\InProcServer32", "ThreadingModel", 1, "Apartment", 16},
    {2, DOCS "\\Instance", "CLSID", 1, "{0E5AAE11-A475-4c5b-AB00-C66DE400274E}", 16},
    {2, DOCS "\\Instance\\InitPropertyBag", "Attributes", 4, "17", 16},
    {2, DOCS "\\Instance\\InitPropertyBag", "TargetKnownFolder", 1, "{FDD39AD0-238F-46AF-ADB4-6C85480369C7}", 16},
    {2, DOCS "\\shell\\find", "SuppressionPolicy", 4, "128", 16},
    {2, DOCS "\\shell\\find\\command", "", 2, "%SystemRoot%\\Explorer.exe", 16},
    {2, DOCS "\\shell\\find\\ddeexec", "", 1, FIND_DDE, 16},
    {2, DOCS "\\shell\\find\\ddeexec", "NoActivateHandler", 1, "", 16},
    {2, DOCS "\\shell\\find\\ddeexec\\application", "", 1, "Folders", 16},
    {2, DOCS "\\shell\\find\\ddeexec\\topic", "", 1, "AppProperties", 16},
    {2, DOCS "\\shellex\\ContextMenuHandlers\\" DOCS, "", 1, "", 16},
    {2, DOCS "\\shellex\\PropertySheetHandlers\\" DOCS, "", 1, "", 16},
    {2, DOCS "\\shellex\\PropertySheetHandlers\\{4a7ded0a-ad25-11d0-98a8-0800361b1103}", "", 1, "", 16},
    {2, DOCS "\\ShellFolder", "Attributes", 4, "4034969341", 16},
    {2, DOCS "\\ShellFolder", "FolderValueFlags", 4, "1", 16},
    {2, DOCS "\\ShellFolder", "WantsFORPARSING", 1, "", 16},
    {2, DOCS "\\ShellFolder", "HideOnDesktopPerUser", 1, "", 16},
    {2, DOCS "\\ShellFolder", "HideAsDeletePerUser", 1, "", 16},
    {2, DOCS "\\ShellFolder", "QueryForOverlay", 1, "", 16},

    {3, BIN, "", 1, "Recycle Bin", 16},
    {3, BIN, "InfoTip", 2, "@%SystemRoot%\\system32\\shell32.dll,-22915", 16},
    {3, BIN, "LocalizedString", 2, "@%SystemRoot%\\system32\\shell32.dll,-8964", 16},
    {3, BIN "\\DefaultIcon", "", 2, "%SystemRoot%\\System32\\imageres.dll,-54", 16},
    {3, BIN "\\DefaultIcon", "Empty", 2, "%SystemRoot%\\System32\\imageres.dll,-55", 16},
    {3, BIN "\\DefaultIcon", "Full", 2, "%SystemRoot%\\System32\\imageres.dll,-54", 16},
    {3, BIN "\\InProcServer32", "", 2, "%SystemRoot%\\system32\\shell32.dll", 16},
    {3, BIN "\\InProcServer32", "ThreadingModel", 1, "Apartment", 16},
    {3, BIN "\\shellex\\ContextMenuHandlers\\" BIN, "", 1, "", 16},
    {3, BIN "\\shellex\\PropertySheetHandlers\\" BIN, "", 1, "", 16},
    {3, BIN "\\ShellFolder", "Attributes", 4, "1078001984", 16},
    {3, BIN "\\ShellFolder", "CallForAttributes", 4, "64", 16},
};

#undef NET
#undef PC
#undef DOCS
#undef BIN
#undef FIND_DDE

// Each subkey here is one desktop icon, named by its class id. The class itself, with its
// commands, is looked up under CLSID in the classes root.
const char kNameSpace[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Desktop\\NameSpace";
// The system browser's own desktop icon: never a finding of this scan.
const char kBrowserIcon[] = "871C5380-42A0-1069-A2EA-08002B30309D";
// In mode 1 the finding shows this caption as its value in place of the arguments, which are still
// kept in the record's data.
const char kModeOneCaption[] = "桌面快捷方式链接参数";
// Goes into the record's backupPath field, which holds this status text for an icon finding and
// not a path.
const char kChanged[] = "已修改";
// Every icon finding has this level, whatever the browser or mode.
constexpr int32_t kLevel = 3;
// Size of a name buffer with its terminating null, so at most 255 bytes of a name are used.
constexpr size_t kSubkeyNameSize = 256;

// The generation whose rows this Windows version takes; 0 for none.
uint32_t GenerationOf(const platform::OsVersion& os) {
  // Versions 5.1 and 5.2 give 15 and every 6.x gives 16. Others, such as 5.0 or 10.0, give 0, for
  // which the table has no rows and RestoreStockIcon writes nothing.
  if (os.platformId != platform::kPlatformNt) return 0;
  if (os.major == 5 && os.minor >= 1) return 15;
  if (os.major == 6) return 16;
  return 0;
}

// Full access to a key is given only when reading it is refused: a key that
// opens needs none, and a machine that keeps scans from changing it is asked
// first.
void UnlockKeyForScan(platform::RootKey root, const std::string& keyPath) {
  // Called for the name-space key and for each class key before it is enumerated. It reports no
  // result: if access stays refused, the caller goes on with the scan all the same.
  auto& registry = platform::Get().Registry();
  platform::KeyHandle key = 0;
  // A trial opening with the read right alone, since that is all the scan needs.
  const long rc = registry.OpenKey(root, keyPath, platform::kKeyRead, &key);
  if (rc == platform::kErrorSuccess) {
    // The handle served only for the trial and has to be closed here, because the enumerators are
    // given the path and not this handle.
    registry.CloseKey(key);
    return;
  }
  // Any other error, for instance a key that does not exist, has nothing to do with rights, so
  // granting access would not help.
  if (rc != platform::kErrorAccessDenied) return;
  // The question carries the root and the full path, so whoever answers it can see which key would
  // change. A refusal leaves the key's rights as they are.
  if (!platform::Get().AllowScanChange("granting the current user full access to " +
                                       std::string(RootShortName(root)) + "\\" + keyPath))
    return;
  GrantKeyAccess(root, keyPath);
}

// One icon: the first verb whose command starts an installed browser with
// something after its path makes the finding.
bool ScanIcon(CFixModule& module, const std::string& shellKey, const std::string& classId,
              const std::string& entryName, int mode) {
  // The callers pass shellKey with a backslash at its end, so adding the verb is enough:
  // "CLSID\{...}\Shell\" and "open" give "CLSID\{...}\Shell\open\Command".
  CRegKeyEnum verbs(kHkeyClassesRoot, shellKey);
  for (uint32_t index = 0; verbs.Next(index); ++index) {
    const std::string verb = verbs.Name();
    // An empty verb would build a path with two backslashes in a row.
    if (verb.empty()) continue;
    uint32_t type = platform::kRegSz;
    std::string command;
    // The empty value name reads the default value of the Command key, where the shell keeps the
    // command line of a verb.
    if (!ReadValueSized(kHkeyClassesRoot, shellKey + verb + "\\Command", "", &type, &command, kPathBufferSize))
      continue;
    if (command.empty()) continue;
    // The search below is case-sensitive, so the command is lowered first and the browser paths
    // have to be in lower case already. The original is kept for cutting out the arguments with
    // their case unchanged.
    const std::string lower = ToLower(command);
    const BrowserEntry* browser = nullptr;
    size_t at = std::string::npos;
    for (const BrowserEntry& entry : module.Browsers()) {
      // An empty path would be found at position 0 of every command and turn each verb into a
      // match.
      if (entry.path.empty()) continue;
      // The path may stand anywhere in the command, for instance after an opening quote. The order
      // of the browser list decides when two paths occur: the first entry that is found wins, even
      // if the other stands further left.
      at = lower.find(entry.path);
      if (at != std::string::npos) {
        browser = &entry;
        break;
      }
    }
    // A command that is just the browser's path opens it without an argument and is no finding.
    // The scan then goes on to the next verb, as it does when no browser is named.
    if (!browser || EqualsNoCase(command, browser->path)) continue;

    // The position comes from the lowered copy, so lowering must not change the length. With the
    // path "c:\b\b.exe" and the command "C:\B\b.exe -home x", at is 0, the path has 10 characters
    // and the arguments are " -home x", leading blank included.
    const std::string arguments = command.substr(at + browser->path.size());
    // Mode 1 gives the finding the type of the matched browser; other modes use type 1 for every
    // browser.
    const uint32_t findingType = mode == 1 ? browser->type : 1;
    // The table is searched by the bare class id, without "CLSID\". For a known class this gives
    // the first row of its generation-15 block, whatever Windows version is running;
    // RestoreStockIcon moves on to the right generation itself.
    const uint32_t row = FindDesktopIconRow(classId);
    const std::string classKey = "CLSID\\" + classId;
    // A class of the stock table is rebuilt from it; any other icon goes
    // with its name-space entry.
    std::unique_ptr<CDesktopIconFinding> finding;
    // The row and the entry name exclude each other. A stock class passes its row and no name. Any
    // other passes the row count, meaning no row, and the name of its name-space entry, which may
    // be longer than the class id.
    if (row < kDesktopIconRowCount)
      finding = std::make_unique<CDesktopIconFinding>(findingType, kLevel, kHkeyClassesRoot, classKey, row, 1,
                                                      nullptr, browser->path);
    else
      finding = std::make_unique<CDesktopIconFinding>(findingType, kLevel, kHkeyClassesRoot, classKey,
                                                      kDesktopIconRowCount, 0, &entryName, browser->path);
    // The value is set before Finalize and the detail lines, so both already find it in place.
    CopyItemText(finding->m_value, mode == 1 ? std::string(kModeOneCaption) : arguments);
    finding->Finalize();
    FillPageDetails(*finding);
    HIJACK_INFO* record = finding->m_info;
    // These fields are written after Finalize and FillPageDetails, so neither of them can
    // overwrite the values.
    SetText(record->backupPath, kChanged);
    SetText(record->data, arguments);
    SetText(record->text4, browser->path);
    // The module owns the finding from here on. The pointer is empty afterwards, and record, which
    // belongs to the finding, must not be used again.
    module.AddFinding(std::move(finding));
    // One finding per icon is enough, so the remaining verbs are not looked at.
    return true;
  }
  return false;
}

}  // namespace

// Hands out the table itself, kDesktopIconRowCount rows of static data. The caller must neither
// free it nor read past that count.
const DesktopIconRow* DesktopIconDefaults() { return kRows; }

// Compares with the whole key path, so rows for subkeys such as "{...}\DefaultIcon" do not match
// and the result is the bare class row that opens a block. Computer gives 13, not 74, because the
// lower block comes first. An unknown class gives kDesktopIconRowCount, which callers must test
// before using it as an index.
uint32_t FindDesktopIconRow(const std::string& classId) {
  for (uint32_t row = 0; row < kDesktopIconRowCount; ++row)
    if (EqualsNoCase(kRows[row].keyPath, classId)) return row;
  return kDesktopIconRowCount;
}

// Writes back the stock values of one icon for the running Windows version. It walks forward only,
// so row should be the one FindDesktopIconRow gives; from a row inside a block, just the rest of
// that block is restored. A row equal to the count means no stock icon and does nothing.
void RestoreStockIcon(platform::RootKey root, uint32_t row) {
  if (row >= kDesktopIconRowCount) return;
  const uint32_t generation = GenerationOf(platform::Get().System().GetVersion());
  if (generation == 0) return;
  const uint32_t icon = kRows[row].icon;
  auto& system = platform::Get().System();
  for (uint32_t at = row; at < kDesktopIconRowCount; ++at) {
    const DesktopIconRow& stock = kRows[at];
    // Both tests are needed, since each icon has a block in either generation. For Computer on a
    // 6.x system the walk starts at 13, skips everything up to 73 and writes rows 74 to 92.
    if (stock.generation != generation || stock.icon != icon) continue;
    const std::string key = std::string("CLSID\\") + stock.keyPath;
    if (stock.type == platform::kRegDword) {
      // The table keeps DWORDs as decimal text. Attributes such as 2953838916 are above the
      // largest signed 32-bit number, hence the unsigned conversion.
      WriteDword(root, key, stock.valueName, static_cast<uint32_t>(std::strtoul(stock.data, nullptr, 10)));
    } else {
      // Variables are expanded before writing, also for rows of the expandable type 2: the value
      // then holds the real Windows directory in place of %SystemRoot%, while its type stays the
      // one from the table.
      std::string text = system.ExpandEnvironmentStrings(stock.data);
      TruncateToBuffer(text);
      // The length counts the terminating null, which registry strings are stored with, so a row
      // with empty data writes one byte.
      WriteValue(root, key, stock.valueName, stock.type, text.c_str(), static_cast<uint32_t>(text.size() + 1));
    }
    // Reached only after a row was written. A new icon number in the next row means the block is
    // done, and the first test keeps the look ahead inside the table at row 129.
    if (at + 1 < kDesktopIconRowCount && kRows[at + 1].icon != icon) break;
  }
}

// Two passes feed ScanIcon: first the entries of the name-space key, then the four standard icons
// by class id. Neither stops at the first hit, so every changed icon gets its finding. The result
// is 1 if at least one was found, else 0.
int ScanDesktopNameSpace(CFixModule& module, int mode) {
  bool found = false;
  // Has to come before the enumerator below is created on the same key.
  UnlockKeyForScan(kHkeyLocalMachine, kNameSpace);
  {
    // The inner block ends the enumerator before the second pass begins.
    CRegKeyEnum entries(kHkeyLocalMachine, kNameSpace);
    for (uint32_t index = 0; entries.Next(index); ++index) {
      std::string name = entries.Name();
      // Cut to 255 bytes; the shortened name is also the one handed on as the entry name.
      if (name.size() >= kSubkeyNameSize) name.resize(kSubkeyNameSize - 1);
      if (!BeginsWithClassId(name)) continue;
      // An entry name may go on after the class id: "{...}abc" is looked up as "{...}", while
      // ScanIcon still gets the whole name, because the entry is a key of that name.
      const std::string classId = name.substr(0, name.rfind('}') + 1);
      // The constant has no braces, hence a search inside the class id and not a comparison.
      if (ContainsNoCase(classId, kBrowserIcon)) continue;
      // Asked for each class on its own, and only after the filters above, so no rights are
      // changed for entries that are skipped.
      UnlockKeyForScan(kHkeyClassesRoot, "CLSID\\" + classId);
      if (ScanIcon(module, "CLSID\\" + classId + "\\Shell\\", classId, name, mode)) found = true;
    }
  }
  // The module has to supply at least four class ids, as the loop reads that many without an end
  // mark.
  const char* const* standard = module.DesktopClassIds();
  for (int i = 0; i < 4; ++i) {
    const std::string classId = standard[i];
    UnlockKeyForScan(kHkeyClassesRoot, "CLSID\\" + classId);
    // These icons are reached by class and not through a name-space entry, so the entry name is
    // empty. It is used only if the class has no row in the stock table.
    if (ScanIcon(module, "CLSID\\" + classId + "\\Shell\\", classId, std::string(), mode)) found = true;
  }
  return found ? 1 : 0;
}

}  // namespace talvor

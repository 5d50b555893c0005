// What the shell runs for web addresses (O21): the open commands and icons of
// the http, ftp, https and htmlfile classes, the home-page command of the
// browser's desktop icon and the browser's view-source editor. A changed
// command opens every link with another program or through another page;
// the repair writes the stock command (or icon) back, or deletes the editor.
#include <memory>
#include <string>

#include "engine/hijack_record.h"
#include "engine/item_types.h"
#include "engine/vocabulary.h"
#include "platform/platform.h"
#include "scanners/browser/settings/findings.h"
#include "scanners/browser/settings/setting_details.h"
#include "system/paths.h"
#include "system/registry.h"

namespace talvor {
namespace {

using platform::kHkeyClassesRoot;

constexpr int32_t kLevel = 3;
constexpr uint32_t kTypeViewSource = 165;
// The maker's own browser registers itself for web addresses: not a hijack.
const char kMakerBrowser[] = "Lumio.exe";
const char kIconShell[] = "CLSID\\{871C5380-42A0-1069-A2EA-08002B30309D}\\shell";
const char kIconHomeCommand[] = "CLSID\\{871C5380-42A0-1069-A2EA-08002B30309D}\\shell\\OpenHomePage\\Command";
const char kViewSourceKey[] = "Software\\Microsoft\\Internet Explorer\\View Source Editor";
const char kViewSourceNameKey[] = "Software\\Microsoft\\Internet Explorer\\View Source Editor\\Editor Name";
const char kEditorNameTail[] = "\\Editor Name";

bool IsWindows7() {
  const platform::OsVersion os = platform::Get().System().GetVersion();
  return os.major == 6 && os.minor == 1;
}

void FillDetails(CHijackItem& finding) {
  HIJACK_INFO* record = finding.m_info;
  SetText(record->name, ItemTypeName(finding.m_type));
  if (finding.m_type == kTypeViewSource)
    SetText(record->keyPath, std::string(Text(record->keyPath)) + kEditorNameTail);
  else
    SetText(record->keyPath, Text(record->data));
  SetText(record->data, finding.m_data);
  SetText(record->description, finding.m_data);
  FillRegistryDetails(finding, kFmtFilePath, kRepairRestoreDefault);
}

// A default value of HKEY_CLASSES_ROOT checked against a stock command that
// names the system browser. When the browser was not found, the stock
// command names no program at all ("" -nohome): the value is still checked
// and listed, but its repair is refused, since writing that text would leave
// every web address with nothing to run.
class CBrowserCommandFinding : public CRegValueFinding {
 public:
  CBrowserCommandFinding(uint32_t type, const std::string& key, const std::string& stock, bool browserKnown)
      : CRegValueFinding(type, kHkeyClassesRoot, key, ""), m_browserKnown(browserKnown) {
    RateAgainstDefault(kLevel, stock);
  }

  int Fix() override { return m_browserKnown ? CRegValueFinding::Fix() : 0; }

 private:
  bool m_browserKnown;
};

void Keep(CFixModule& module, std::unique_ptr<CRegValueFinding> finding) {
  CopyItemText(finding->m_data, finding->m_value);
  FinalizeAndKeep(module, std::move(finding), FillDetails);
}

void Keep(CFixModule& module, uint32_t type, const std::string& key, const std::string& stock) {
  Keep(module, CRegValueFinding::StringDefault(type, kLevel, kHkeyClassesRoot, key, "", stock));
}

// An open command is checked unless it runs the maker's browser or the same
// program as one of the stock commands.
void CheckOpenCommand(CFixModule& module, uint32_t type, const std::string& key, const std::string& stock,
                      bool browserKnown, const std::string* alsoStock = nullptr) {
  const std::string current = ReadText(kHkeyClassesRoot, key, "");
  if (ContainsNoCase(current, kMakerBrowser)) return;
  if (SameCommandLine(current, stock) || (alsoStock && SameCommandLine(current, *alsoStock))) return;
  Keep(module, std::make_unique<CBrowserCommandFinding>(type, key, stock, browserKnown));
}

// The command of the desktop icon's home-page verb: "OpenHomePage", else the
// first verb whose first subkey is "Command". Sets *key to the command key.
std::string IconHomeCommand(std::string* key) {
  *key = kIconHomeCommand;
  uint32_t type = platform::kRegSz;
  std::string command;
  if (ReadValue(kHkeyClassesRoot, kIconHomeCommand, "", &type, &command)) return command;
  CRegKeyEnum verbs(kHkeyClassesRoot, kIconShell);
  for (uint32_t index = 0; verbs.Next(index); ++index) {
    const std::string verbKey = std::string(kIconShell) + "\\" + verbs.Name();
    CRegKeyEnum sub(kHkeyClassesRoot, verbKey);
    if (!sub.Next(0) || sub.Name() != "Command") continue;
    *key = verbKey + "\\Command";
    return ReadText(kHkeyClassesRoot, *key, "");
  }
  return std::string();
}

// The URL library's icon: "<file of url.dll>,0"; empty when the file is not found.
std::string UrlLibraryIcon() {
  std::string file;
  if (SplitCommandLine("%WinSystem%\\url.dll", &file, nullptr)) return file + ",0";
  if (platform::Get().Files().SearchPath("url.dll", "", &file)) return file + ",0";
  return std::string();
}

void CheckViewSourceEditor(CFixModule& module) {
  uint32_t type = platform::kRegSz;
  std::string editor;
  if (!ReadValue(platform::kHkeyLocalMachine, kViewSourceNameKey, "", &type, &editor)) return;
  auto finding = std::make_unique<CRegKeyFinding>(kTypeViewSource, kLevel, platform::kHkeyLocalMachine, kViewSourceKey);
  Squeeze(editor);
  if (!editor.empty()) {
    CopyItemText(finding->m_data, editor);
    CopyItemText(finding->m_value, editor);
  }
  FinalizeAndKeep(module, std::move(finding), FillDetails);
}

void ScanProtocolCommands(CFixModule& module) {
  const std::string browser = module.SystemBrowserPath();
  const bool browserKnown = !browser.empty();
  const std::string noHome = "\"" + browser + "\" -nohome";
  const std::string withArgument = browser + " %1";
  const std::string quoted = "\"" + browser + "\"";
  CheckOpenCommand(module, 128, "http\\shell\\open\\command", noHome, browserKnown);
  if (!IsWindows7()) {
    std::string key;
    const std::string command = IconHomeCommand(&key);
    if (!SameCommandLine(command, quoted))
      Keep(module, std::make_unique<CBrowserCommandFinding>(194, key, quoted, browserKnown));
  }
  CheckOpenCommand(module, 129, "ftp\\shell\\open\\command", noHome, browserKnown, &withArgument);
  CheckOpenCommand(module, 130, "https\\shell\\open\\command", noHome, browserKnown);
  CheckOpenCommand(module, 131, "htmlfile\\shell\\open\\command", noHome, browserKnown);
  const std::string urlIcon = UrlLibraryIcon();
  if (!urlIcon.empty()) {
    Keep(module, 132, "http\\DefaultIcon", urlIcon);
    Keep(module, 133, "ftp\\DefaultIcon", urlIcon);
    Keep(module, 134, "https\\DefaultIcon", urlIcon);
  }
  if (!browser.empty()) {
    const std::string pageIcon = browser + ",1";
    if (!SameCommandLine(ReadText(kHkeyClassesRoot, "htmlfile\\DefaultIcon", ""), pageIcon))
      Keep(module, 135, "htmlfile\\DefaultIcon", pageIcon);
  }
  CheckViewSourceEditor(module);
}

}  // namespace

TALVOR_FIX_GROUP(protocol_commands) { group.Add(FixScan::kProtocolCommands, &ScanProtocolCommands); }

}  // namespace talvor

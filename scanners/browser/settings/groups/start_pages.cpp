// Start and search pages (R0, R1): the system browser's start and search
// pages, search assistant, window title, proxy switch, connection-wizard
// hand-over, active-desktop components, policy start pages and the commands
// of the browser's desktop icon.
#include <memory>
#include <string>

#include "engine/hijack_record.h"
#include "engine/item_types.h"
#include "engine/vocabulary.h"
#include "platform/platform.h"
#include "scanners/browser/settings/findings.h"
#include "scanners/browser/settings/fix_module.h"
#include "scanners/browser/settings/stock_pages.h"
#include "system/paths.h"
#include "system/registry.h"
#include "system/repair.h"
#include "system/repair_log.h"

namespace talvor {
namespace {

using platform::kHkeyClassesRoot;
using platform::kHkeyCurrentUser;
using platform::kHkeyLocalMachine;
using platform::kHkeyUsers;
using platform::RootKey;

// The browser vendor's stock pages.
constexpr const char* kStockSearch = kStockSearchUrl;
constexpr const char* kStockStart = kStockStartUrl;
constexpr const char* kStockCustomise = kStockCustomiseUrl;
constexpr const char* kStockAssistant = kStockAssistantUrl;

const char kMain[] = "Software\\Microsoft\\Internet Explorer\\Main";
const char kSearch[] = "Software\\Microsoft\\Internet Explorer\\Search";
const char kPolicyMain[] = "Software\\Policies\\Microsoft\\Internet Explorer\\Main";
const char kInternetSettings[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
const char kConnectionWizard[] = "Software\\Microsoft\\Internet Connection Wizard";
const char kSearchUrl[] = "Software\\Microsoft\\Internet Explorer\\SearchURL";
const char kComponents[] = "Software\\Microsoft\\Internet Explorer\\Desktop\\Components";
const char kIconShell[] = "CLSID\\{871C5380-42A0-1069-A2EA-08002B30309D}\\shell";
const char kIconHomeCommand[] = "CLSID\\{871C5380-42A0-1069-A2EA-08002B30309D}\\shell\\OpenHomePage\\Command";
// This path is read under HKEY_LOCAL_MACHINE, while the two above it are relative to
// HKEY_CLASSES_ROOT, which is why it alone carries the SOFTWARE\Classes prefix. Pairing it with
// the other root would name a key that does not exist.
const char kIconNoAddOns[] =
    "SOFTWARE\\Classes\\CLSID\\{871C5380-42A0-1069-A2EA-08002B30309D}\\shell\\NoAddOns\\Command";
// Written as the default value of the kept verb's key, which the shell shows as the menu text;
// "&H" makes H the access key.
const char kIconVerbName[] = "打开主页(&H)";

const char kRepairRestore[] = "如果您选择修复此项，我们将此项恢复为默认值";
const char kFmtCurrentUrl[] = "当前URL:%s";
const char kFmtDefaultUrl[] = "默认URL:%s";

constexpr int32_t kLevel = 3;

// How a row is turned into a finding: kDefault compares with the row's defaultText, kDelete has no
// stock text and offers removal, and kDeleteWhenNotEmpty does the same but passes over a value
// that reads as empty.
enum class Check { kDefault, kDelete, kDeleteWhenNotEmpty };

struct ValueRow {
  uint32_t type;
  Check check;
  RootKey root;
  const char* key;
  const char* value;  // "" for the default value
  // Read for kDefault rows alone, so the delete rows hold null here. An empty string is a real
  // default: types 199 and 200 expect "Secondary Start Pages" to be empty.
  const char* defaultText;
};

// The values checked first, in this order.
const ValueRow kValueRows[] = {
    {1, Check::kDefault, kHkeyLocalMachine, kMain, "Start Page", "about:blank"},
    {3, Check::kDefault, kHkeyLocalMachine, kMain, "Search Page", kStockSearch},
    {4, Check::kDefault, kHkeyCurrentUser, kMain, "Search Page", kStockSearch},
    {5, Check::kDefault, kHkeyLocalMachine, kMain, "Default_Page_URL", kStockStart},
    {6, Check::kDelete, kHkeyCurrentUser, kMain, "Default_Page_URL", nullptr},
    {7, Check::kDefault, kHkeyLocalMachine, kMain, "Default_Search_URL", kStockSearch},
    {8, Check::kDelete, kHkeyCurrentUser, kMain, "Default_Search_URL", nullptr},
    {9, Check::kDelete, kHkeyLocalMachine, kMain, "First Home Page", nullptr},
    {10, Check::kDelete, kHkeyCurrentUser, kMain, "First Home Page", nullptr},
    {11, Check::kDelete, kHkeyLocalMachine, kMain, "Search Bar", nullptr},
    {12, Check::kDelete, kHkeyCurrentUser, kMain, "Search Bar", nullptr},
    {13, Check::kDelete, kHkeyLocalMachine, kMain, "Local Page", nullptr},
    {14, Check::kDelete, kHkeyCurrentUser, kMain, "Local Page", nullptr},
    {15, Check::kDelete, kHkeyLocalMachine, kSearch, "", nullptr},
    {16, Check::kDelete, kHkeyCurrentUser, kSearch, "", nullptr},
    {17, Check::kDefault, kHkeyLocalMachine, kSearch, "CustomizeSearch", kStockCustomise},
    {18, Check::kDelete, kHkeyCurrentUser, kSearch, "CustomizeSearch", nullptr},
    {19, Check::kDefault, kHkeyLocalMachine, kSearch, "SearchAssistant", kStockAssistant},
    {20, Check::kDelete, kHkeyCurrentUser, kSearch, "SearchAssistant", nullptr},
    {21, Check::kDeleteWhenNotEmpty, kHkeyLocalMachine, kMain, "Window Title", nullptr},
    {22, Check::kDeleteWhenNotEmpty, kHkeyCurrentUser, kMain, "Window Title", nullptr},
    {23, Check::kDelete, kHkeyLocalMachine, kSearchUrl, "", nullptr},
    {24, Check::kDelete, kHkeyCurrentUser, kSearchUrl, "", nullptr},
    {25, Check::kDelete, kHkeyCurrentUser, "software\\microsoft\\internet explorer\\main", "homeoldsp", nullptr},
    {26, Check::kDelete, kHkeyCurrentUser, kMain, "Use Search Asst", nullptr},
};

// The values checked after the desktop components.
const ValueRow kPolicyRows[] = {
    {198, Check::kDelete, kHkeyCurrentUser, kPolicyMain, "Start Page", nullptr},
    {204, Check::kDelete, kHkeyLocalMachine, kPolicyMain, "Start Page", nullptr},
    {199, Check::kDefault, kHkeyCurrentUser, kMain, "Secondary Start Pages", ""},
    {200, Check::kDefault, kHkeyLocalMachine, kMain, "Secondary Start Pages", ""},
    {205, Check::kDelete, kHkeyUsers, ".DEFAULT\\Software\\Microsoft\\Internet Explorer\\Main", "Start Pages",
     nullptr},
};

// Version 6.1 exactly, so 6.0 and 6.2 both give false. Windows Server 2008 R2 reports 6.1 too and
// takes the same path.
bool IsWindows7() {
  const platform::OsVersion os = platform::Get().System().GetVersion();
  return os.major == 6 && os.minor == 1;
}

std::string KeyName(RootKey root, const std::string& key) { return std::string(RootShortName(root)) + "\\" + key; }


// Finalize runs before the page lines are filled, because FillPageDetails reads record fields that
// it does not set itself, such as the group code and the backup path. The module owns the finding
// afterwards, so a caller must finish its own changes to the item before calling this.
void Keep(CFixModule& module, std::unique_ptr<CHijackItem> finding) {
  finding->Finalize();
  FillPageDetails(*finding);
  module.AddFinding(std::move(finding));
}

void CheckRow(CFixModule& module, const ValueRow& row) {
  switch (row.check) {
    case Check::kDefault:
      Keep(module, CRegValueFinding::StringDefault(row.type, kLevel, row.root, row.key, row.value, row.defaultText));
      return;
    // A window title that is empty has nothing to remove and gives no finding; one with text falls
    // through and is handled as kDelete.
    case Check::kDeleteWhenNotEmpty:
      if (ReadText(row.root, row.key, row.value).empty()) return;
      [[fallthrough]];
    case Check::kDelete:
      Keep(module, CRegValueFinding::StringDelete(row.type, kLevel, row.root, row.key, row.value));
      return;
  }
}

// The Main key is made writable for the current user under both roots, as a
// later repair needs (a hijacker may have locked it).
void UnlockMainKeys() {
  auto& registry = platform::Get().Registry();
  // The roots are handled independently: a missing key, a refused permission or an already
  // writable key moves on to the next root. A missing Main key is skipped, not created.
  for (RootKey root : {kHkeyLocalMachine, kHkeyCurrentUser}) {
    if (!KeyExists(root, kMain)) continue;
    // A key that opens for writing needs no grant.
    platform::KeyHandle key = 0;
    // The open is only a probe for write access, so the handle is closed at once and nothing is
    // written through it.
    if (registry.OpenKey(root, kMain, platform::kKeyReadWrite, &key) == platform::kErrorSuccess) {
      registry.CloseKey(key);
      continue;
    }
    // Changing access rights alters the machine during a scan, so it needs consent first. A
    // refusal leaves the key locked, and the scan still goes on to read and list its values.
    if (!platform::Get().AllowScanChange("granting the current user full access to " + KeyName(root, kMain)))
      continue;
    GrantKeyAccess(root, kMain);
  }
}

// Lists each desktop component of the current user except the stock one, recognised by both of its
// addresses. The index can simply count up, since nothing is deleted while the keys are
// enumerated.
void CheckComponents(CFixModule& module) {
  CRegKeyEnum components(kHkeyCurrentUser, kComponents);
  for (uint32_t index = 0; components.Next(index); ++index) {
    const std::string key = std::string(kComponents) + "\\" + components.Name();
    std::string source, subscribed;
    uint32_t type = platform::kRegSz;
    const bool haveSource = ReadValue(kHkeyCurrentUser, key, "Source", &type, &source);
    // The first read received the address of this variable, so it is set back to the string type
    // to keep the second read independent of it.
    type = platform::kRegSz;
    const bool haveSubscribed = ReadValue(kHkeyCurrentUser, key, "SubscribedURL", &type, &subscribed);
    // Both values must be readable and equal "About:Home", ignoring case. A component with Source
    // "About:Home" but no SubscribedURL is therefore listed, as is one whose SubscribedURL names
    // another page.
    if (haveSource && haveSubscribed && EqualsNoCase(source, "About:Home") && EqualsNoCase(subscribed, "About:Home"))
      continue;
    std::string cut = key;
    TruncateToBuffer(cut);
    auto finding = std::make_unique<CRegKeyFinding>(195, kLevel, kHkeyCurrentUser, cut);
    CopyItemText(finding->m_desc, finding->m_value);
    // SubscribedURL wins whenever it could be read, even if it is empty; Source is the fallback,
    // and is itself empty when neither value was read.
    CopyItemText(finding->m_default, haveSubscribed ? subscribed : source);
    Keep(module, std::move(finding));
  }
}

// The verb clean-up of the browser's desktop icon: verbs with a command ahead
// of "OpenHomePage" are removed; the verb kept gets its display name. Both
// change the machine during the scan and are written to the repair log.
// Returns the kept verb's name (empty when none).
std::string TidyIconVerbs() {
  std::string kept;
  // This return comes before the repair log is begun. Below it the loop is left by break, not by
  // return, so that Begin is matched by End.
  if (!KeyExists(kHkeyClassesRoot, kIconShell)) return kept;
  RepairLog().Begin();
  uint32_t type = platform::kRegSz;
  std::string homeCommand;
  // Decides what the loop may delete. If the command of "OpenHomePage" cannot be read, the first
  // verb with a command is kept as the substitute and no verb is deleted.
  const bool homeReadable = ReadValue(kHkeyClassesRoot, kIconHomeCommand, "", &type, &homeCommand);
  // Bounded, so that a verb that stays listed after its deletion cannot hold the scan.
  constexpr int kMaxSteps = 4096;
  // The enumeration is reopened on each step because a deletion shifts the later verbs down. With
  // A (no command), B (command) and OpenHomePage: A moves the index to 1, B is deleted and the
  // index stays 1, then OpenHomePage is found at 1 and kept. Verbs listed after the kept one are
  // not looked at.
  for (uint32_t index = 0, step = 0; step < kMaxSteps; ++step) {
    CRegKeyEnum verbs(kHkeyClassesRoot, kIconShell);
    if (!verbs.Next(index)) break;
    const std::string verb = verbs.Name();
    const std::string verbKey = std::string(kIconShell) + "\\" + verb;
    CRegKeyEnum sub(kHkeyClassesRoot, verbKey);
    // Only the first subkey is examined, and its name must match "Command" in exact case. Other
    // verbs are stepped over, neither deleted nor kept.
    if (!sub.Next(0) || sub.Name() != "Command") {
      ++index;
      continue;
    }
    if (EqualsNoCase(verb, "OpenHomePage") || !homeReadable) {
      kept = verb;
      break;
    }
    // When the deletion is refused or fails, the index moves past the verb; staying on it would
    // repeat the same attempt until the step limit.
    if (platform::Get().AllowScanChange("deleting the desktop icon verb " + KeyName(kHkeyClassesRoot, verbKey)) &&
        DeleteKey(kHkeyClassesRoot, verbKey))
      continue;  // the next verb moved into this index
    ++index;
  }
  // Nothing is named when the list ran out, or the step limit was reached, without a verb to keep.
  if (!kept.empty()) {
    const std::string verbKey = std::string(kIconShell) + "\\" + kept;
    if (platform::Get().AllowScanChange("naming the desktop icon verb " + KeyName(kHkeyClassesRoot, verbKey)))
      WriteText(kHkeyClassesRoot, verbKey, "", kIconVerbName);
  }
  RepairLog().End();
  return kept;
}

// Checks the icon's home-page command and its no-add-ons command against the system browser, after
// the verbs have been tidied, since the tidying decides which verb's command key is examined.
void CheckIconCommands(CFixModule& module) {
  const std::string browser = module.SystemBrowserPath();
  // Without a browser path the expected command would be just a pair of quotes. Returning here
  // also leaves the icon's verbs untouched.
  if (browser.empty()) return;
  const std::string quoted = "\"" + browser + "\"";
  const std::string noAddOns = quoted + " -extoff";
  const std::string kept = TidyIconVerbs();
  // With a kept verb named "open" this gives ...\shell\open\Command; with none it falls back to
  // the OpenHomePage key, so that a finding still has a place to restore the command to.
  const std::string commandKey =
      std::string(kIconShell) + "\\" + (kept.empty() ? std::string("OpenHomePage") : kept) + "\\Command";
  // With no kept verb the command counts as empty and the registry is not read.
  const std::string command = kept.empty() ? std::string() : ReadText(kHkeyClassesRoot, commandKey, "");
  // The test stands after TidyIconVerbs, so on Windows 7 the verbs are still tidied while findings
  // 206 and 207 are not made.
  if (IsWindows7()) return;
  if (!SameCommandLine(command, quoted))
    Keep(module, CRegValueFinding::StringDefault(206, kLevel, kHkeyClassesRoot, commandKey, "", quoted));
  const std::string extOff = ReadText(kHkeyLocalMachine, kIconNoAddOns, "");
  if (!SameCommandLine(extOff, noAddOns))
    Keep(module, CRegValueFinding::StringDefault(207, kLevel, kHkeyLocalMachine, kIconNoAddOns, "", noAddOns));
}

// The order here is the order in which findings reach the module: the main rows, proxy, connection
// wizard, components, policy rows and icon commands. Unlocking comes first so that the Main keys
// are writable before findings on them exist.
void ScanStartPages(CFixModule& module) {
  UnlockMainKeys();
  for (const ValueRow& row : kValueRows) CheckRow(module, row);

  const std::string emptyReset;
  Keep(module, std::make_unique<CRegSwitchFinding>(27, kLevel, kHkeyCurrentUser, kInternetSettings, "ProxyEnable", 1,
                                                   1, kHkeyCurrentUser, kInternetSettings, "ProxyServer",
                                                   &emptyReset));
  // Each wizard finding takes both of its values from the same root, so the machine's and the
  // user's settings are judged separately.
  for (auto [type, root] : {std::pair<uint32_t, RootKey>{28, kHkeyLocalMachine}, {29, kHkeyCurrentUser}})
    Keep(module, std::make_unique<CRegSwitchFinding>(type, kLevel, root, kConnectionWizard, "Completed", 0, 0, root,
                                                     kConnectionWizard, "Shellnext", nullptr));

  CheckComponents(module);
  for (const ValueRow& row : kPolicyRows) CheckRow(module, row);
  CheckIconCommands(module);
}

}  // namespace

// Has external linkage, unlike the helpers above, and Keep calls it through a header's
// declaration. The record's name, repair method and description are set first because the report
// lines below read them back.
void FillPageDetails(CHijackItem& finding) {
  HIJACK_INFO* record = finding.m_info;
  SetText(record->name, ItemTypeName(finding.m_type));
  SetText(record->repairMethod, kRepairRestore);
  const std::string current = FindingValueText(finding);
  SetText(record->description, current);
  SetText(record->value, current);
  SetTextF(record->details[0], kFmtName, Text(record->name));
  SetTextF(record->details[1], kFmtGroup, Text(record->groupCode), GetGroupName(record->group));
  SetTextF(record->details[2], kFmtCurrentUrl, Text(record->description));
  // The backup path is not set in this function; it must already hold the default text when the
  // finding arrives here.
  SetTextF(record->details[3], kFmtDefaultUrl, Text(record->backupPath));
  SetText(record->details[4], RegistryPathLine(finding));
  FillValueLines(finding, 5);
  SetTextF(record->details[15], kFmtRepairMethod, Text(record->repairMethod));
}

TALVOR_FIX_GROUP(start_pages) { group.Add(FixScan::kStartPages, &ScanStartPages); }

}  // namespace talvor

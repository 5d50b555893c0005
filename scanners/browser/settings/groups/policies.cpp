// Restriction policies that hijackers set to keep the user from undoing their
// changes: hidden Control Panel and Explorer functions (O5), disabled
// Internet Options pages (O6) and a disabled registry editor (O7). Each
// finding is a policy value or key; the repair deletes it or writes the
// Windows default back.
#include <memory>
#include <string>

#include "engine/hijack_record.h"
#include "engine/item_types.h"
#include "engine/vocabulary.h"
#include "platform/platform.h"
#include "scanners/browser/settings/findings.h"
#include "scanners/browser/settings/setting_details.h"

namespace talvor {
namespace {

using platform::kHkeyCurrentUser;
using platform::kHkeyLocalMachine;
using platform::RootKey;

const char kPolExp[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";
const char kPol[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies";
const char kWinOldApp[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\WinOldApp";
const char kAdvanced[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced";
const char kSystemPolicies[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
const char kRegClass[] = "Software\\CLASSES\\.reg";

constexpr int32_t kLevel = 4;

enum class Check {
  kDwordZeroClean,  // a finding when it exists and is not 0; the repair deletes it
  kStringDelete,    // a finding when it exists; the repair deletes it
  kDwordDefault,    // a finding when it exists and differs from the default; the repair writes it
  kStringDefault,   // the same for a text, compared without regard to case
  kKey,             // a finding when the key exists; the repair deletes it with its subkeys
};

enum class Only { kAlways, kNt, kWindowsXp };

struct PolicyRow {
  uint32_t type;
  Check check;
  int32_t level;
  RootKey root;
  const char* key;
  const char* value;  // "" for the default value; unused for keys
  uint32_t defaultDword;
  const char* defaultText;
  Only only;
};

// Explorer policies, in scan order. On NT "NoSetFolders" and "NoNetHood" are
// checked twice: once against the default 0 (the repair writes 0) and once
// as a switch that should not be set (the repair deletes it), so a set value
// gives two items.
const PolicyRow kExplorerRows[] = {
    {68, Check::kDwordZeroClean, kLevel, kHkeyCurrentUser, kPolExp, "NoRun", 0, nullptr, Only::kAlways},
    {69, Check::kDwordZeroClean, kLevel, kHkeyCurrentUser, kPolExp, "NoClose", 0, nullptr, Only::kAlways},
    {70, Check::kDwordZeroClean, kLevel, kHkeyCurrentUser, kPolExp, "NoLogOff", 0, nullptr, Only::kAlways},
    {71, Check::kDwordZeroClean, kLevel, kHkeyCurrentUser, kPolExp, "NoDrives", 0, nullptr, Only::kAlways},
    {72, Check::kDwordZeroClean, kLevel, kHkeyCurrentUser, kPolExp, "NoDesktop", 0, nullptr, Only::kAlways},
    {74, Check::kStringDelete, kLevel, kHkeyLocalMachine, kPol, "NoNetsetup", 0, nullptr, Only::kAlways},
    {75, Check::kStringDelete, kLevel, kHkeyLocalMachine, kPol, "NoDiscpl", 0, nullptr, Only::kAlways},
    {76, Check::kStringDelete, kLevel, kHkeyLocalMachine, kPol, "NoSeccpl", 0, nullptr, Only::kAlways},
    {77, Check::kDwordDefault, 3, kHkeyLocalMachine, kAdvanced, "Start_ShowControlPanel", 1, nullptr,
     Only::kWindowsXp},
    {78, Check::kDwordDefault, kLevel, kHkeyCurrentUser, kPolExp, "NoSetFolders", 0, nullptr, Only::kNt},
    {79, Check::kDwordDefault, kLevel, kHkeyCurrentUser, kPolExp, "NoNetHood", 0, nullptr, Only::kNt},
    {78, Check::kDwordZeroClean, kLevel, kHkeyCurrentUser, kPolExp, "NoSetFolders", 0, nullptr, Only::kNt},
    {79, Check::kDwordZeroClean, kLevel, kHkeyCurrentUser, kPolExp, "NoNetHood", 0, nullptr, Only::kNt},
    {161, Check::kDwordZeroClean, kLevel, kHkeyCurrentUser, kWinOldApp, "NoRealMode", 0, nullptr, Only::kAlways},
    {162, Check::kDwordZeroClean, kLevel, kHkeyCurrentUser, kWinOldApp, "Disabled", 0, nullptr, Only::kAlways},
    {177, Check::kDwordZeroClean, kLevel, kHkeyLocalMachine, kPolExp, "NoSetTaskBar", 0, nullptr, Only::kAlways},
    {163, Check::kDwordZeroClean, kLevel, kHkeyCurrentUser, kPolExp, "NoSetTaskBar", 0, nullptr, Only::kAlways},
    {176, Check::kDwordZeroClean, kLevel, kHkeyLocalMachine, kPolExp, "NoFileMenu", 0, nullptr, Only::kAlways},
    {166, Check::kDwordZeroClean, kLevel, kHkeyCurrentUser, kPolExp, "NoFileMenu", 0, nullptr, Only::kAlways},
};

// Internet Explorer policies: whole policy keys, then two Explorer switches
// that hide the browser's options.
const PolicyRow kIeRows[] = {
    {80, Check::kKey, kLevel, kHkeyLocalMachine, "Software\\Policies\\Microsoft\\Internet Explorer\\Control Panel",
     "", 0, nullptr, Only::kAlways},
    {81, Check::kKey, kLevel, kHkeyCurrentUser, "Software\\Policies\\Microsoft\\Internet Explorer\\Control Panel", "",
     0, nullptr, Only::kAlways},
    {82, Check::kKey, kLevel, kHkeyLocalMachine, "Software\\Policies\\Microsoft\\Internet Explorer\\Restrictions", "",
     0, nullptr, Only::kAlways},
    {83, Check::kKey, kLevel, kHkeyCurrentUser, "Software\\Policies\\Microsoft\\Internet Explorer\\Restrictions", "",
     0, nullptr, Only::kAlways},
    {84, Check::kKey, kLevel, kHkeyLocalMachine,
     "Software\\Policies\\Microsoft\\Internet Explorer\\Toolbars\\Restrictions", "", 0, nullptr, Only::kAlways},
    {85, Check::kKey, kLevel, kHkeyCurrentUser,
     "Software\\Policies\\Microsoft\\Internet Explorer\\Toolbars\\Restrictions", "", 0, nullptr, Only::kAlways},
    {86, Check::kDwordZeroClean, kLevel, kHkeyCurrentUser, kPolExp, "NoFolderOptions", 0, nullptr, Only::kAlways},
    {164, Check::kDwordZeroClean, kLevel, kHkeyCurrentUser, kPolExp, "NoViewContextMenu", 0, nullptr,
     Only::kAlways},
};

// Registry-tool policies.
const PolicyRow kRegistryToolRows[] = {
    {87, Check::kDwordZeroClean, kLevel, kHkeyLocalMachine, kSystemPolicies, "DisableRegistryTools", 0, nullptr,
     Only::kAlways},
    {88, Check::kDwordZeroClean, kLevel, kHkeyCurrentUser, kSystemPolicies, "DisableRegistryTools", 0, nullptr,
     Only::kAlways},
    {89, Check::kStringDefault, kLevel, kHkeyLocalMachine, kRegClass, "", 0, "regfile", Only::kAlways},
};

// How a group writes the value into the record's value field (the text after
// the key in its report line).
enum class ValueStyle {
  kAlone,          // O5: the value alone
  kNamed,          // O6: ",<name>=<value>"
  kNamedOrDefault  // O7: ",<name>=<value>", "(Default)" for the default value
};

bool Applies(Only only) {
  if (only == Only::kAlways) return true;
  const platform::OsVersion os = platform::Get().System().GetVersion();
  if (os.platformId != platform::kPlatformNt) return false;
  return only == Only::kNt || (os.major == 5 && os.minor == 1);
}

std::unique_ptr<CHijackItem> Create(const PolicyRow& row) {
  switch (row.check) {
    case Check::kDwordZeroClean:
      return CRegValueFinding::DwordDelete(row.type, row.level, true, row.root, row.key, row.value);
    case Check::kStringDelete:
      return CRegValueFinding::StringDelete(row.type, row.level, row.root, row.key, row.value);
    case Check::kDwordDefault:
      return CRegValueFinding::DwordDefault(row.type, row.level, row.root, row.key, row.value, row.defaultDword);
    case Check::kStringDefault:
      return CRegValueFinding::StringDefault(row.type, row.level, row.root, row.key, row.value, row.defaultText);
    case Check::kKey:
      break;
  }
  return std::make_unique<CRegKeyFinding>(row.type, row.level, row.root, row.key);
}

void FillDetails(CHijackItem& finding, ValueStyle style) {
  HIJACK_INFO* record = finding.m_info;
  SetText(record->name, ItemTypeName(finding.m_type));
  SetText(record->description, ItemTypeName(finding.m_type));
  FillRegistryDetails(finding, kFmtDescription, kRepairRestoreDefault);
  if (finding.m_valueName[0] || finding.m_value[0]) {
    const std::string value = FindingValueText(finding);
    const std::string name = finding.m_valueName;
    switch (style) {
      case ValueStyle::kAlone: SetText(record->value, value); break;
      case ValueStyle::kNamed: SetText(record->value, "," + name + "=" + value); break;
      case ValueStyle::kNamedOrDefault:
        SetText(record->value, "," + (name.empty() ? std::string("(Default)") : name) + "=" + value);
        break;
    }
  }
}

template <size_t N>
void ScanRows(CFixModule& module, const PolicyRow (&rows)[N], ValueStyle style) {
  for (const PolicyRow& row : rows) {
    if (!Applies(row.only)) continue;
    FinalizeAndKeep(module, Create(row), [style](CHijackItem& finding) { FillDetails(finding, style); });
  }
}

void ScanExplorerPolicies(CFixModule& module) { ScanRows(module, kExplorerRows, ValueStyle::kAlone); }
void ScanIePolicies(CFixModule& module) { ScanRows(module, kIeRows, ValueStyle::kNamed); }
void ScanRegistryToolPolicies(CFixModule& module) {
  ScanRows(module, kRegistryToolRows, ValueStyle::kNamedOrDefault);
}

}  // namespace

TALVOR_FIX_GROUP(policies) {
  group.Add(FixScan::kExplorerPolicies, &ScanExplorerPolicies);
  group.Add(FixScan::kIePolicies, &ScanIePolicies);
  group.Add(FixScan::kRegistryToolPolicies, &ScanRegistryToolPolicies);
}

}  // namespace talvor

// The places where other software plugs itself into the browser and the
// shell: context-menu entries (O8), toolbar buttons (O9), advanced-options
// groups (O11), plug-in handlers (O12), downloaded ActiveX distribution units
// (O16), protocol filters and handlers (O18), shared task schedulers (O26),
// shell-execute hooks (O29) and the current user's address-bar search hooks.
// Each entry is a registry key or value; the repair deletes it. Plug-ins and
// protocols are shown but never repaired (the module answers them handled),
// as removing one can cut the browser off the network.
#include <memory>
#include <string>

#include "engine/hijack_record.h"
#include "engine/item_types.h"
#include "engine/vocabulary.h"
#include "platform/platform.h"
#include "scanners/browser/settings/findings.h"
#include "scanners/browser/settings/setting_details.h"
#include "system/file_facts.h"
#include "system/paths.h"
#include "system/registry.h"

namespace talvor {
namespace {

using platform::kHkeyCurrentUser;
using platform::kHkeyLocalMachine;
using platform::RootKey;

// These numbers reach the finding through its constructor. Option groups, plug-ins, distribution
// units and the class-based entries also pass theirs to ItemTypeName for the record's name,
// whereas menu entries and buttons are named by their own text.
constexpr uint32_t kTypeMenuExt = 90;
constexpr uint32_t kTypeButton = 91;
constexpr uint32_t kTypeOptionsGroup = 93;
constexpr uint32_t kTypePlugin = 94;
constexpr uint32_t kTypeDistributionUnit = 108;
constexpr uint32_t kTypeProtocolFilter = 115;
constexpr uint32_t kTypeProtocolHandler = 116;
constexpr uint32_t kTypeTaskScheduler = 123;
constexpr uint32_t kTypeExecuteHook = 138;
constexpr uint32_t kTypeSearchHook = 32;

// The level a finding starts with. LowerLevelForSuiteFile can still lower it in the record, once
// the file behind the entry is known.
constexpr int32_t kLevel = 3;

// The paths carry no root; each scanner supplies it. kExtensions is read under both
// HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER, so a path alone does not identify an entry.
const char kMenuExt[] = "Software\\Microsoft\\Internet Explorer\\MenuExt";
const char kExtensions[] = "SOFTWARE\\Microsoft\\Internet Explorer\\Extensions";
const char kAdvancedOptions[] = "SOFTWARE\\Microsoft\\Internet Explorer\\AdvancedOptions";
const char kPlugins[] = "Software\\Microsoft\\Internet Explorer\\Plugins\\Extension";
const char kDistributionUnits[] = "SOFTWARE\\Microsoft\\Code Store Database\\Distribution Units";
const char kProtocolFilters[] = "SOFTWARE\\Classes\\PROTOCOLS\\Filter";
const char kProtocolHandlers[] = "SOFTWARE\\Classes\\PROTOCOLS\\Handler";
const char kTaskScheduler[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\SharedTaskScheduler";
const char kExecuteHooks[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellExecuteHooks";
const char kSearchHooks[] = "Software\\Microsoft\\Internet Explorer\\URLSearchHooks";

// The browser's own option groups.
const char* const kStockOptionGroups[] = {"ACCESSIBILITY", "BROWSE",     "CRYPTO", "HTTP",     "JAVA_VM",
                                          "MULTIMEDIA",    "PRINT",      "SEARCHING", "SUN_JAVA_2"};
// The distribution units the browser installs itself.
const char* const kStockDistributionUnits[] = {"DirectAnimation Java Classes", "Microsoft XML Parser for Java",
                                               "Internet Explorer Classes for Java"};

// The two texts differ in their colon and spacing, and also in where they land: this one goes into
// a distribution unit's m_classId, the next into the m_desc of an entry listed by value name.
const char kFmtInvalidUnitClass[] = "无效的CLSID：%s";
const char kFmtInvalidHookClass[] = "无效的CLSID : %s";

// The list is taken by reference to an array, so N is deduced and a new stock name needs no count
// to be updated. A plain pointer would not compile here.
template <size_t N>
bool InList(const char* const (&list)[N], const std::string& name) {
  // The whole name must match, in either case: "browse" is found in the option groups, "BROWSE2"
  // is not and is therefore reported.
  for (const char* entry : list)
    if (EqualsNoCase(name, entry)) return true;
  return false;
}

std::string Md5Of(const std::string& path) {
  // The result of FileMd5Hex is not looked at. The text starts empty, so a call that writes
  // nothing leaves the MD5 line with its label alone.
  std::string md5;
  FileMd5Hex(path, &md5, 33, kMd5LimitDefault);
  return md5;
}

// Finalises the finding and hands it to the module; its record is then filled.
CHijackItem* Keep(CFixModule& module, std::unique_ptr<CHijackItem> finding) {
  // The filler does nothing because the scanners below complete the record themselves, through the
  // returned pointer. After the move the caller's own unique_ptr is empty, so everything later
  // must go through that pointer, which is used without a null test.
  return FinalizeAndKeep(module, std::move(finding), [](CHijackItem&) {});
}

// The record of an entry that names a class: the type's name, `description`,
// the server file and the class (the level lowered when the suite signed the
// file), and lines 0 to 6: the head lines, the description, the class, the
// file, the registry path and the file's MD5.
void FillClassRecord(CFixModule& module, CHijackItem& kept, uint32_t type, const char* description) {
  HIJACK_INFO* record = kept.m_info;
  SetText(record->name, ItemTypeName(type));
  // The description points into the kept item itself: protocols pass its m_desc, class values its
  // m_value. It has to stay valid only until this copy is made.
  SetText(record->description, description);
  SetText(record->data, kept.m_data);
  SetText(record->clsid, kept.m_classId);
  // The level is settled before the head lines are written. Keep this order, so that whatever they
  // take from the record is already final.
  module.LowerLevelForSuiteFile(record, kept.m_data);
  FillHeadLines(kept);
  SetTextF(record->details[2], kFmtDescription, Text(record->description));
  SetTextF(record->details[3], kFmtClsid, Text(record->clsid));
  SetTextF(record->details[4], kFmtFilePath, Text(record->data));
  // RegistryPathLine returns a finished line, so it is copied with SetText. Used as a format in
  // SetTextF, a percent sign in a key name would be read as a directive.
  SetText(record->details[5], RegistryPathLine(kept));
  // The temporary string from Md5Of lives until the end of this statement, long enough for
  // SetTextF to read it. No advice is written here: the caller adds either a repair line or the
  // refusal.
  SetTextF(record->details[6], kFmtMd5, Md5Of(kept.m_data).c_str());
}

// ---------------------------------------------------------------------------
// Context-menu entries

void ScanContextMenu(CFixModule& module) {
  CRegKeyEnum entries(kHkeyCurrentUser, kMenuExt);
  // The index can simply count up because the scan only reads. Deleting a subkey inside the loop
  // would shift the later ones down, and the next step would miss one.
  for (uint32_t index = 0; entries.Next(index); ++index) {
    auto finding = std::make_unique<CRegKeyFinding>(kTypeMenuExt, kLevel, kHkeyCurrentUser,
                                                    SubkeyPath(kMenuExt, entries.Name()));
    // The script or program behind the entry, and the entry's text.
    CopyItemText(finding->m_data, ReadText(kHkeyCurrentUser, finding->m_keyPath, ""));
    CopyItemText(finding->m_desc, entries.Name());
    CHijackItem* kept = Keep(module, std::move(finding));
    HIJACK_INFO* record = kept->m_info;
    // The entry's own text serves as the record's name, and its command is stored twice: as the
    // description, which feeds the command line below, and as the data.
    SetText(record->name, kept->m_desc);
    SetText(record->description, kept->m_data);
    SetText(record->data, kept->m_data);
    module.LowerLevelForSuiteFile(record, kept->m_data);
    FillHeadLines(*kept);
    int line = 2;
    SetTextF(record->details[line++], kFmtCommandLine, Text(record->description));
    SetText(record->details[line++], RegistryPathLine(*kept));
    FillRepairLine(*kept, kRepairDelete);
  }
}

// ---------------------------------------------------------------------------
// Toolbar buttons and Tools-menu items

// The server file of the class named by `valueName` of the key; the class
// text read goes to *classText.
std::string ServerOfClassValue(RootKey root, const std::string& key, const char* valueName,
                               std::string* classText) {
  *classText = ReadText(root, key, valueName);
  // An unregistered class gives an empty server, but *classText has been overwritten all the same.
  // The caller relies on the empty result to try its next source.
  CClsidInfo info(*classText);
  return info.Registered() ? info.ServerFile() : std::string();
}

void ScanToolbarButtons(CFixModule& module, RootKey root) {
  CRegKeyEnum buttons(root, kExtensions);
  for (uint32_t index = 0; buttons.Next(index); ++index) {
    const std::string key = SubkeyPath(kExtensions, buttons.Name());
    std::string classText;
    // The first source that yields something wins: Exec, then Script, then the server of
    // BandCLSID, then that of ClsidExtension. The class values are not read when a command or
    // script is present.
    std::string command = ReadText(root, key, "Exec");
    if (command.empty()) command = ReadText(root, key, "Script");
    if (command.empty()) command = ServerOfClassValue(root, key, "BandCLSID", &classText);
    // This call replaces the class text of the previous one. With an unregistered {A} in BandCLSID
    // and a registered {B} in ClsidExtension, the finding names {B} and its server, so class and
    // file belong together.
    if (command.empty()) command = ServerOfClassValue(root, key, "ClsidExtension", &classText);
    const std::string menuText = ReadText(root, key, "MenuText");
    // The label is for display only and does not save an entry from the test below: a button with
    // a ButtonText but neither menu text nor command is still skipped.
    const std::string label = menuText.empty() ? ReadText(root, key, "ButtonText") : menuText;
    // A button without a menu text and without anything it runs is a
    // leftover that shows nothing.
    if (menuText.empty() && command.empty()) continue;
    auto finding = std::make_unique<CRegKeyFinding>(kTypeButton, kLevel, root, key);
    // Reached with an empty text when Exec or Script supplied the command, or when neither class
    // value held anything. The button's general CLSID then stands in, and no server is looked up
    // for it.
    if (classText.empty()) classText = ReadText(root, key, "CLSID");
    CopyItemText(finding->m_classId, classText);
    CopyItemText(finding->m_data, command);
    CopyItemText(finding->m_desc, label);
    CHijackItem* kept = Keep(module, std::move(finding));
    HIJACK_INFO* record = kept->m_info;
    SetText(record->name, kept->m_desc);
    SetText(record->description, kept->m_data);
    SetText(record->data, kept->m_data);
    SetText(record->clsid, kept->m_classId);
    module.LowerLevelForSuiteFile(record, kept->m_data);
    FillHeadLines(*kept);
    int line = 2;
    SetTextF(record->details[line++], kFmtCommandLine, Text(record->description));
    SetTextF(record->details[line++], kFmtClsid, Text(record->clsid));
    SetText(record->details[line++], RegistryPathLine(*kept));
    FillRepairLine(*kept, kRepairDelete);
  }
}

// A scan function takes only the module, so each root needs its own wrapper. Both produce the same
// type; the root stored in the finding tells them apart.
void ScanToolbarButtonsHklm(CFixModule& module) { ScanToolbarButtons(module, kHkeyLocalMachine); }
void ScanToolbarButtonsHkcu(CFixModule& module) { ScanToolbarButtons(module, kHkeyCurrentUser); }

// ---------------------------------------------------------------------------
// Advanced-options groups

void ScanAdvancedOptions(CFixModule& module) {
  CRegKeyEnum groups(kHkeyLocalMachine, kAdvancedOptions);
  for (uint32_t index = 0; groups.Next(index); ++index) {
    // The comparison uses the key's name, not its displayed text, so a foreign group that copies
    // the caption of a stock one is still listed.
    if (InList(kStockOptionGroups, groups.Name())) continue;
    auto finding = std::make_unique<CRegKeyFinding>(kTypeOptionsGroup, kLevel, kHkeyLocalMachine,
                                                    SubkeyPath(kAdvancedOptions, groups.Name()));
    // The constructor has already set m_keyPath, so the text is read from exactly the key that the
    // finding names.
    std::string text = ReadText(kHkeyLocalMachine, finding->m_keyPath, "Text");
    Squeeze(text);
    // The emptiness test follows Squeeze, so a caption that is reduced to nothing also falls back
    // to the key name and the finding keeps a readable description.
    CopyItemText(finding->m_desc, text.empty() ? groups.Name() : text);
    CHijackItem* kept = Keep(module, std::move(finding));
    HIJACK_INFO* record = kept->m_info;
    SetText(record->name, ItemTypeName(kTypeOptionsGroup));
    SetText(record->description, kept->m_desc);
    // No file is recorded for an option group, so there is nothing on which to lower the level,
    // and the head lines follow directly.
    FillHeadLines(*kept);
    int line = 2;
    SetTextF(record->details[line++], kFmtDescription, Text(record->description));
    SetText(record->details[line++], RegistryPathLine(*kept));
    FillRepairLine(*kept, kRepairDelete);
  }
}

// ---------------------------------------------------------------------------
// Plug-in handlers (shown, never repaired)

void ScanPlugins(CFixModule& module) {
  CRegKeyEnum plugins(kHkeyLocalMachine, kPlugins);
  for (uint32_t index = 0; plugins.Next(index); ++index) {
    auto finding = std::make_unique<CRegKeyFinding>(kTypePlugin, kLevel, kHkeyLocalMachine,
                                                    SubkeyPath(kPlugins, plugins.Name()));
    CopyItemText(finding->m_data, ReadText(kHkeyLocalMachine, finding->m_keyPath, ""));
    CopyItemText(finding->m_desc, plugins.Name());
    CHijackItem* kept = Keep(module, std::move(finding));
    HIJACK_INFO* record = kept->m_info;
    SetText(record->name, ItemTypeName(kTypePlugin));
    SetText(record->description, kept->m_desc);
    SetText(record->data, kept->m_data);
    module.LowerLevelForSuiteFile(record, kept->m_data);
    // Plug-ins do not use FillHeadLines, so their lines start at 0. The group and company fields
    // are not set in this function; they must already be in the record, which is why the lines are
    // built after the calls above.
    int line = 0;
    SetTextF(record->details[line++], kFmtNameNoColon, Text(record->description));
    SetTextF(record->details[line++], kFmtGroup, Text(record->groupCode), GetGroupName(record->group));
    SetTextF(record->details[line++], kFmtCompany, Text(record->company));
    SetTextF(record->details[line++], kFmtDescription, kept->m_text8);
    SetText(record->details[line++], RegistryPathLine(*kept));
    // The advice has a fixed line of its own, whatever the count of lines before it. It only
    // informs the user; replacing it would not make the module repair a plug-in.
    SetText(record->details[kAdviceLine], kAdviceRefuseNetwork);
  }
}

// ---------------------------------------------------------------------------
// Downloaded ActiveX distribution units

void ScanDistributionUnits(CFixModule& module) {
  CRegKeyEnum units(kHkeyLocalMachine, kDistributionUnits);
  for (uint32_t index = 0; units.Next(index); ++index) {
    const std::string unit = units.Name();
    if (InList(kStockDistributionUnits, unit)) continue;
    // The repair deletes the download information, not the unit's own key.
    const std::string key = SubkeyPath(kDistributionUnits, unit + "\\DownloadInformation");
    // Both values come from the DownloadInformation subkey. A unit is listed whether or not they
    // hold anything.
    const std::string codeBase = ReadText(kHkeyLocalMachine, key, "CODEBASE");
    const std::string inf = ReadText(kHkeyLocalMachine, key, "INF");
    auto finding = std::make_unique<CRegKeyFinding>(kTypeDistributionUnit, kLevel, kHkeyLocalMachine, key);
    // The unit's key name is itself tried as a class identifier. Units registered under a plain
    // name take the second branch.
    CClsidInfo info(unit);
    if (info.Registered()) {
      CopyItemText(finding->m_classId, info.ClassId());
      CopyItemText(finding->m_data, info.ServerFile());
      CopyItemText(finding->m_desc, info.Name());
    } else {
      CopyItemText(finding->m_desc, unit);
      // The message takes the place of the class, so the CLSID line shows it: a unit called
      // "Viewer" gives "无效的CLSID：Viewer". The INF likewise replaces the server file, and the path
      // and MD5 lines then refer to it.
      CopyItemText(finding->m_classId, FormatText(kItemTextSize, kFmtInvalidUnitClass, unit.c_str()));
      CopyItemText(finding->m_data, inf);
    }
    CopyItemText(finding->m_default, codeBase);
    CHijackItem* kept = Keep(module, std::move(finding));
    // m_value is filled only after Keep, so the item is finalised with the address in m_default
    // alone. Moving this up would change what Finalize sees.
    CopyItemText(kept->m_value, codeBase);
    HIJACK_INFO* record = kept->m_info;
    SetText(record->name, ItemTypeName(kTypeDistributionUnit));
    SetText(record->description, kept->m_default);
    SetText(record->value, kept->m_default);
    SetText(record->data, kept->m_data);
    // The description and value fields hold the download address, so the unit's readable name goes
    // into text2.
    SetText(record->text2, kept->m_desc);
    SetText(record->clsid, kept->m_classId);
    module.LowerLevelForSuiteFile(record, kept->m_data);
    FillHeadLines(*kept);
    int line = 2;
    SetTextF(record->details[line++], kFmtClsid, Text(record->clsid));
    SetTextF(record->details[line++], kFmtUrl, kept->m_default);
    SetTextF(record->details[line++], kFmtFilePath, Text(record->data));
    SetText(record->details[line++], RegistryPathLine(*kept));
    SetTextF(record->details[line++], kFmtMd5, Md5Of(kept->m_data).c_str());
    FillRepairLine(*kept, kRepairDelete);
  }
}

// ---------------------------------------------------------------------------
// Protocol filters and handlers (shown, never repaired)

void ScanProtocolKey(CFixModule& module, const char* key, uint32_t type) {
  CRegKeyEnum protocols(kHkeyLocalMachine, key);
  for (uint32_t index = 0; protocols.Next(index); ++index) {
    const std::string name = protocols.Name();
    const std::string path = SubkeyPath(key, name);
    uint32_t valueType = platform::kRegSz;
    std::string classText;
    // The skip depends on whether the read succeeds, not on the text being non-empty: a subkey
    // without a CLSID value names no class to report.
    if (!ReadValue(kHkeyLocalMachine, path, "CLSID", &valueType, &classText)) continue;
    auto finding = std::make_unique<CRegKeyFinding>(type, kLevel, kHkeyLocalMachine, path);
    CClsidInfo info(classText);
    if (info.Registered()) {
      CopyItemText(finding->m_classId, info.ClassId());
      CopyItemText(finding->m_data, info.ServerFile());
      // A registered class may have no name of its own; the protocol's key name then keeps the
      // description from being empty.
      CopyItemText(finding->m_desc, info.Name().empty() ? name : info.Name());
    } else {
      CopyItemText(finding->m_desc, name);
      // The class text is kept as read, without the invalid-class wording used for units, and
      // m_data is not set, as no server file is known.
      CopyItemText(finding->m_classId, classText);
    }
    CHijackItem* kept = Keep(module, std::move(finding));
    FillClassRecord(module, *kept, type, kept->m_desc);
    // The advice is written directly rather than through FillRepairLine, since no repair is
    // offered for protocols.
    SetText(kept->m_info->details[kAdviceLine], kAdviceRefuseNetwork);
  }
}

void ScanProtocols(CFixModule& module) {
  ScanProtocolKey(module, kProtocolFilters, kTypeProtocolFilter);
  ScanProtocolKey(module, kProtocolHandlers, kTypeProtocolHandler);
}

// ---------------------------------------------------------------------------
// Class identifiers listed as value names: shared task schedulers,
// shell-execute hooks and the current user's search hooks

CHijackItem* AddClassValue(CFixModule& module, uint32_t type, RootKey root, const char* key,
                           const std::string& name) {
  // The class identifier is the name of the value, so the name is all that is needed here; the
  // value's data is not read.
  auto finding = CRegValueFinding::StringDelete(type, kLevel, root, key, name);
  CClsidInfo info(name);
  if (info.Registered()) {
    CopyItemText(finding->m_classId, info.ClassId());
    CopyItemText(finding->m_data, info.ServerFile());
    CopyItemText(finding->m_desc, info.Name());
  } else {
    // Only the description records that the class is unknown; class and file are not set.
    // FillClassRecord is given m_value for these entries, so this message stays in the item and is
    // not the record's description.
    CopyItemText(finding->m_desc, FormatText(kItemTextSize, kFmtInvalidHookClass, name.c_str()));
  }
  return Keep(module, std::move(finding));
}

void ScanClassValues(CFixModule& module, uint32_t type, const char* key, bool namedOnly) {
  CRegValueEnum values(kHkeyLocalMachine, key);
  for (uint32_t index = 0; values.Next(index); ++index) {
    // An empty name is the key's default value. With a default value and "{A}" present, the
    // shell-execute hooks give one finding and the task schedulers two.
    if (namedOnly && values.Name().empty()) continue;
    CHijackItem* kept = AddClassValue(module, type, kHkeyLocalMachine, key, values.Name());
    FillClassRecord(module, *kept, type, kept->m_value);
    // The repair line comes last because FillClassRecord leaves the advice open for its callers;
    // protocols use the same function but get a refusal.
    FillRepairLine(*kept, kRepairDelete);
  }
}

void ScanTaskSchedulers(CFixModule& module) { ScanClassValues(module, kTypeTaskScheduler, kTaskScheduler, false); }
void ScanExecuteHooks(CFixModule& module) { ScanClassValues(module, kTypeExecuteHook, kExecuteHooks, true); }

// The search hooks carry no group: their records hold only the advice line
// and appear in no report.
void ScanSearchHooks(CFixModule& module) {
  CRegValueEnum hooks(kHkeyCurrentUser, kSearchHooks);
  // Only named values count, as with the shell-execute hooks. The returned item is dropped,
  // because no record lines are filled for it.
  for (uint32_t index = 0; hooks.Next(index); ++index)
    if (!hooks.Name().empty()) AddClassValue(module, kTypeSearchHook, kHkeyCurrentUser, kSearchHooks, hooks.Name());
}

}  // namespace

// Each identifier selects one scan. The toolbar buttons have one for each root, while protocol
// filters and handlers share kProtocols and so always run together, filters first.
TALVOR_FIX_GROUP(extensions) {
  group.Add(FixScan::kContextMenu, &ScanContextMenu);
  group.Add(FixScan::kToolbarExtensionsHklm, &ScanToolbarButtonsHklm);
  group.Add(FixScan::kToolbarExtensionsHkcu, &ScanToolbarButtonsHkcu);
  group.Add(FixScan::kAdvancedOptions, &ScanAdvancedOptions);
  group.Add(FixScan::kPlugins, &ScanPlugins);
  group.Add(FixScan::kDistributionUnits, &ScanDistributionUnits);
  group.Add(FixScan::kProtocols, &ScanProtocols);
  group.Add(FixScan::kSharedTaskScheduler, &ScanTaskSchedulers);
  group.Add(FixScan::kShellExecuteHooks, &ScanExecuteHooks);
  group.Add(FixScan::kUrlSearchHooks, &ScanSearchHooks);
}

}  // namespace talvor

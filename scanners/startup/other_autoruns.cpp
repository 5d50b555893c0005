// The scan of the other autorun locations: the twelve places, the record of
// each finding by its family, and the filter that keeps what is not stock.
#include "scanners/startup/other_autoruns.h"

#include <cstring>

#include "engine/hijack_item.h"
#include "engine/hijack_record.h"
#include "engine/item_types.h"
#include "engine/vocabulary.h"
#include "library/default_rules.h"
#include "platform/platform.h"
#include "scanners/browser/settings/findings.h"
#include "scanners/startup/command_path.h"
#include "system/file_facts.h"
#include "system/paths.h"
#include "system/registry.h"
#include "system/trust.h"

namespace talvor {

namespace {

using platform::kHkeyClassesRoot;
using platform::kHkeyCurrentUser;
using platform::kHkeyLocalMachine;

// Collects what Windows starts or loads from twelve registry places and keeps the entries that are
// not stock. Scan runs one method per place; each builds findings, sets the file behind them and
// hands them to Keep, which finalizes them and fills their records. FillRecord rates a finding 0
// when the trust query vouches for its file. Scan then moves the records of findings rated 1 or
// more to m_records and destroys the rest. The accessors go through ScanOnce, so the work is done
// on first use and again after Forget.
constexpr uint32_t kTypeSystemCommands = 182;
constexpr uint32_t kTypeColumnHandlers = 183;
constexpr uint32_t kTypeNotify = 184;
constexpr uint32_t kTypeDelayLoad = 185;
constexpr uint32_t kTypeApproved = 186;
constexpr uint32_t kTypeDirectoryMenu = 187;
constexpr uint32_t kTypeBootExecute = 188;
constexpr uint32_t kTypeImageDebugger = 189;
constexpr uint32_t kTypeCommandProcessor = 190;
constexpr uint32_t kTypeBootVerification = 191;
constexpr uint32_t kTypeSecurityPackages = 192;
constexpr uint32_t kTypeRdpwd = 193;

// The level a scan method hands to the key and value findings it builds. It lies above
// kMinimumLevel, so a finding is dropped only if something lowers its level to 0 or less.
constexpr int32_t kNewLevel = 3;
// The filter keeps findings rated at least this.
constexpr int32_t kMinimumLevel = 1;
constexpr size_t kMultiStringBuffer = 16384;

const char kSubSystemsKey[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\SubSystems";
const char kSessionManagerKey[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
const char kSystemPoliciesKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\policies\\system";
const char kColumnHandlersKey[] = "Folder\\shellex\\ColumnHandlers";
const char kNotifyKey[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon\\Notify";
const char kDelayLoadKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\ShellServiceObjectDelayLoad";
const char kApprovedKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";
const char kDirectoryMenuKey[] = "Directory\\shellex\\ContextMenuHandlers";
const char kImageOptionsKey[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options";
const char kCommandProcessorKey[] = "SOFTWARE\\Microsoft\\Command Processor";
const char kBootVerificationKey[] = "SYSTEM\\CurrentControlSet\\Control\\BootVerificationProgram";
const char kLsaKey[] = "SYSTEM\\CurrentControlSet\\Control\\Lsa";
const char kRdpwdKey[] = "SYSTEM\\CurrentControlSet\\Control\\Terminal Server\\Wds\\rdpwd";
// Stored in place of the class identifier, so the notice appears wherever a report line shows the
// class. It must keep exactly one %s, which takes the text that should have named a class.
const char kInvalidClassId[] = "无效的CLSID：%s";

// The stock column handlers of the shell.
const char* const kStockColumnHandlers[] = {
    "{0D2E74C4-3C34-11d2-A27E-00C04FC30871}",
    "{24F14F01-7B1C-11d1-838f-0000F80461CF}",
    "{24F14F02-7B1C-11d1-838f-0000F80461CF}",
    "{66742402-F9B9-11D1-A202-0000F81FEDEE}",
};

// The families of records: which texts they show.
enum class Family { kValue, kClass, kKey };

// Picks which record fields and detail lines FillRecord writes. The numbers are the record kinds
// that the report table also uses, so a new kind needs a place in both; one not listed here is
// treated as a plain value.
Family FamilyOfKind(uint32_t kind) {
  switch (kind) {
    case 2:
    case 4:
    case 5:
    case 6: return Family::kClass;
    case 3:
    case 8: return Family::kKey;
    default: return Family::kValue;
  }
}

// The file a command starts, its placeholders and variables expanded.
std::string CommandFile(const std::string& command) { return CleanCommandPath(ExpandedCopy(command)); }

// Stored text up to its first NUL.
std::string UpToNul(std::string text) {
  // Registry text can carry its terminator, or leftover bytes after it, inside the std::string.
  // Comparisons and class lookups would see those bytes as part of the name.
  const size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  return text;
}

// A text value read into a 260-byte buffer; "" when missing or not text.
std::string ReadTextValue(platform::RootKey root, const std::string& key, const std::string& name) {
  uint32_t type = platform::kRegSz;
  std::string text;
  if (!ReadValueSized(root, key, name, &type, &text, kPathBufferSize)) return std::string();
  return UpToNul(text);
}

// The entries of a multi-string value read into a 16,384-byte buffer; the
// list ends at an empty entry or at the end of what was read.
std::vector<std::string> ReadEntries(platform::RootKey root, const std::string& key, const std::string& name) {
  uint32_t type = platform::kRegMultiSz;
  std::string raw;
  if (!ReadValueSized(root, key, name, &type, &raw, kMultiStringBuffer)) return {};
  std::vector<std::string> entries;
  size_t pos = 0;
  // Walks the NUL-separated list. For "a", NUL, "bc", NUL, NUL it takes "a" at 0 and "bc" at 2,
  // then finds an empty entry at 5 and stops. A last entry without a NUL runs to the end of the
  // data and is kept as well.
  while (pos < raw.size()) {
    size_t end = raw.find('\0', pos);
    if (end == std::string::npos) end = raw.size();
    if (end == pos) break;
    entries.push_back(raw.substr(pos, end - pos));
    pos = end + 1;
  }
  return entries;
}

// The class facts of `classId` in the finding: registered, its identifier,
// server file and (unless `description` is given) class name; otherwise only
// the "invalid" mark with the text that should have named a class, and no
// description.
void SetClassFacts(CHijackItem& finding, const std::string& classId, const std::string* description) {
  // When the class is not registered, m_data and m_desc stay as the caller left them.
  CClsidInfo info(classId);
  if (info.Registered()) {
    CopyItemText(finding.m_classId, info.ClassId());
    CopyItemText(finding.m_data, info.ServerFile());
    CopyItemText(finding.m_desc, description ? *description : info.Name());
  } else {
    CopyItemText(finding.m_classId, FormatText(kPathBufferSize, kInvalidClassId, classId.c_str()));
  }
}

// A library or program name as the loader looks it up: `extension` added
// when the name has none, then the full path the search path finds; empty
// when it finds none.
std::string SearchedFile(const std::string& name, const char* extension) {
  std::string file = name;
  // A dot anywhere in the name counts as an extension. "kerberos" is searched as "kerberos.dll",
  // while "a.b" is searched unchanged.
  if (file.find('.') == std::string::npos) file += extension;
  std::string found;
  if (!platform::Get().Files().SearchPath(file, "", &found)) return std::string();
  TruncateToBuffer(found);
  return found;
}

// The file name with `extension` added when it has none.
std::string WithExtension(std::string name, const char* extension) {
  if (name.find('.') == std::string::npos) name += extension;
  TruncateToBuffer(name);
  return name;
}

// The record of a finding as its family shows it.
void FillRecord(CHijackItem& finding, CTrustQuery* trust) {
  // The record must exist already, which is why Keep calls Finalize first. Without one, or with a
  // type outside the item types, nothing is filled in and the level stays as it is.
  HIJACK_INFO* record = finding.m_info;
  if (!record || finding.m_type >= kItemTypeCount) return;
  // The item types run in sequence, so their distance from the first one, plus 1, gives the kind.
  const uint32_t kind = finding.m_type - kAutorunFirstType + 1;
  SetText(record->name, ItemTypeName(finding.m_type));
  SetText(record->data, finding.m_data);
  SetText(record->filePath, finding.m_data);
  SetText(record->repairMethod, kAdviceRefuseLogon);
  record->kind = kind;
  SetText(record->details[kAdviceLine], kAdviceRefuseNetwork);
  // Runs only for a finding with a file, so an entry whose file is unknown cannot be cleared here.
  // The filter in Scan reads this level from the finding, not from the record.
  if (finding.m_data[0] && trust && trust->CheckFileTrustA(finding.m_data)) finding.m_level = 0;

  const std::string registryPath =
      FormatText(kPathBufferSize * 2, kFmtRegistryPath, RootShortName(finding.m_rootKey), finding.m_text7);
  auto valueLines = [&] {
    // An entry with neither name nor value gets no value lines at all.
    if (!finding.m_valueName[0] && !finding.m_value[0]) return;
    SetTextF(record->details[5], kFmtRegistryName, finding.m_valueName[0] ? finding.m_valueName : "(Default)");
    // Type 1 is REG_SZ. Otherwise the first four bytes of m_value are read as a number, through
    // memcpy because a character buffer need not be aligned for a uint32_t.
    if (finding.m_valueType == 1) {
      SetTextF(record->details[6], kFmtRegistryText, finding.m_value);
    } else {
      uint32_t number = 0;
      std::memcpy(&number, finding.m_value, sizeof number);
      SetTextF(record->details[6], kFmtRegistryNumber, number);
    }
  };

  SetTextF(record->details[0], kFmtName, Text(record->name));
  SetTextF(record->details[1], kFmtGroup, Text(record->groupCode), GetGroupName(record->group));
  switch (FamilyOfKind(kind)) {
    case Family::kValue:
      // The value name serves as the description, so the LSA report lines can show which package
      // list an entry came from.
      SetText(record->description, finding.m_valueName);
      SetTextF(record->details[2], kFmtFilePath, Text(record->data));
      // The MD5 line is left without a digest here; the report writers compute it themselves when
      // they write a line.
      SetTextF(record->details[3], kFmtMd5, "");
      SetText(record->details[4], registryPath);
      valueLines();
      break;
    case Family::kClass:
      SetText(record->description, finding.m_desc);
      SetText(record->clsid, finding.m_classId);
      SetTextF(record->details[2], kFmtDescription, Text(record->description));
      SetTextF(record->details[3], kFmtClsid, Text(record->clsid));
      SetTextF(record->details[4], kFmtFilePath, Text(record->data));
      SetText(record->details[5], registryPath);
      SetTextF(record->details[6], kFmtMd5, "");
      break;
    case Family::kKey: {
      const std::string keyPath = finding.m_text7;
      const size_t slash = keyPath.rfind('\\');
      // The last part of the key path names the entry: a key ending in "Image File Execution
      // Options\notepad.exe" gives "notepad.exe". A path without a backslash falls back on the
      // value name.
      SetText(record->description, slash == std::string::npos ? std::string(finding.m_valueName)
                                                              : keyPath.substr(slash + 1));
      SetTextF(record->details[2], kFmtFilePath, Text(record->data));
      SetTextF(record->details[3], kFmtMd5, "");
      SetText(record->details[4], registryPath);
      // Only an image debugger shows its value; a Notify package, the other kind of this family,
      // ends with the registry path.
      if (kind == 8) valueLines();
      break;
    }
  }
}

}  // namespace

COtherAutorunScanner::COtherAutorunScanner() = default;

COtherAutorunScanner::~COtherAutorunScanner() { Clear(); }

// m_records owns the records that passed the filter. After a complete scan the findings hold none,
// so nothing is destroyed twice; a scan broken off by an exception can leave records in the
// findings, and the loop below frees those.
void COtherAutorunScanner::Clear() {
  for (HIJACK_INFO* record : m_records) DestroyRecord(record);
  m_records.clear();
  // A finding whose record the filter kept no longer refers to it.
  for (auto& finding : m_findings)
    if (finding->m_info) DestroyRecord(finding->m_info);
  m_findings.clear();
}

// Destroys the records, so pointers obtained from At or Records must not be used afterwards. The
// next access scans again.
void COtherAutorunScanner::Forget() {
  Clear();
  m_scanned = 0;
}

void COtherAutorunScanner::ScanOnce() {
  if (m_scanned) return;
  Scan();
  // Set only after Scan has returned: if it throws, the next access tries again. A scan that found
  // nothing still counts as done.
  m_scanned = 1;
}

// A position past the end gives null. The scanner keeps ownership of the record, which lives until
// the next Clear.
HIJACK_INFO* COtherAutorunScanner::At(uint32_t position) {
  ScanOnce();
  return position < m_records.size() ? m_records[position] : nullptr;
}

const std::vector<HIJACK_INFO*>& COtherAutorunScanner::Records() {
  ScanOnce();
  return m_records;
}

void COtherAutorunScanner::Scan() {
  Clear();
  // The places are rated by the default rules whether or not a scan of the
  // browser settings loaded them before.
  LoadDefaultRules();
  CTrustQuery trust;
  // m_trust points at a local object, so it has to be reset on both ways out of this function;
  // otherwise it would dangle once Scan ends.
  m_trust = &trust;
  try {
    ScanSystemCommands();
    ScanColumnHandlers();
    ScanNotifyPackages();
    ScanDelayLoadObjects();
    ScanApprovedExtensions();
    ScanDirectoryMenus();
    ScanBootExecute();
    ScanImageDebuggers();
    ScanCommandProcessor();
    ScanBootVerification();
    ScanSecurityPackages();
    ScanRdpwdPrograms();
  } catch (...) {
    m_trust = nullptr;
    throw;
  }
  m_trust = nullptr;

  // The filter: stock entries (rated below 1, or vouched for by the trust
  // library) are dropped; the others are kept in scan order.
  for (auto& finding : m_findings) {
    if (!finding->m_info) continue;
    if (finding->m_level < kMinimumLevel) {
      DestroyRecord(finding->m_info);
    } else {
      // Ownership passes to m_records here. Resetting m_info below keeps Clear from destroying the
      // same record a second time.
      m_records.push_back(finding->m_info);
    }
    finding->m_info = nullptr;
  }
}

// Takes over the finding whatever its level, since stock entries are weeded out only after all the
// places were read. The order matters: Finalize comes first, and FillRecord then writes its texts
// into the record.
void COtherAutorunScanner::Keep(std::unique_ptr<CHijackItem> finding) {
  finding->Finalize();
  FillRecord(*finding, m_trust);
  m_findings.push_back(std::move(finding));
}

void COtherAutorunScanner::ScanSystemCommands() {
  struct Command {
    platform::RootKey root;
    const char* key;
    const char* value;
    // An empty string is not the same as null: "" makes empty text the default, as for "Debug",
    // while null makes the value one to delete, as for the two "Shell" policies.
    const char* defaultText;  // null: the value should not exist
  };
  static const Command kCommands[] = {
      {kHkeyLocalMachine, kSubSystemsKey, "Debug", ""},
      {kHkeyLocalMachine, kSubSystemsKey, "Posix", "%SystemRoot%\\system32\\psxss.exe"},
      {kHkeyLocalMachine, kSubSystemsKey, "Kmode", "%SystemRoot%\\system32\\win32k.sys"},
      {kHkeyClassesRoot, "Folder\\shell\\explore\\command", "", "%SystemRoot%\\Explorer.exe /e,/idlist,%I,%L"},
      {kHkeyLocalMachine, "SYSTEM\\CurrentControlSet\\Control\\WOW", "cmdline", "%SystemRoot%\\system32\\ntvdm.exe -o"},
      {kHkeyLocalMachine, kSystemPoliciesKey, "Shell", nullptr},
      {kHkeyCurrentUser, kSystemPoliciesKey, "Shell", nullptr},
  };
  for (const Command& command : kCommands) {
    // The defaults are expanded at run time, so that they are compared with the real Windows
    // folder of this machine.
    std::unique_ptr<CRegValueFinding> finding =
        command.defaultText ? CRegValueFinding::StringDefault(kTypeSystemCommands, kNewLevel, command.root,
                                                              command.key, command.value,
                                                              ExpandedCopy(command.defaultText))
                            : CRegValueFinding::StringDelete(kTypeSystemCommands, kNewLevel, command.root,
                                                             command.key, command.value);
    if (finding->m_value[0]) CopyItemText(finding->m_data, CommandFile(finding->m_value));
    Keep(std::move(finding));
  }
}

void COtherAutorunScanner::ScanColumnHandlers() {
  CRegKeyEnum handlers(kHkeyClassesRoot, kColumnHandlersKey);
  for (uint32_t index = 0; handlers.Next(index); ++index) {
    // The subkey's name is itself the class identifier, so it serves both for the stock check and
    // for the class lookup.
    const std::string name = handlers.Name();
    bool stock = false;
    for (const char* known : kStockColumnHandlers) stock = stock || EqualsNoCase(name, known);
    if (stock) continue;
    auto finding = std::make_unique<CRegKeyFinding>(kTypeColumnHandlers, kNewLevel, kHkeyClassesRoot,
                                                    SubkeyPath(kColumnHandlersKey, name));
    SetClassFacts(*finding, name, nullptr);
    Keep(std::move(finding));
  }
}

void COtherAutorunScanner::ScanNotifyPackages() {
  CRegKeyEnum packages(kHkeyLocalMachine, kNotifyKey);
  for (uint32_t index = 0; packages.Next(index); ++index) {
    const std::string key = SubkeyPath(kNotifyKey, packages.Name());
    const std::string dll = ReadTextValue(kHkeyLocalMachine, key, "Dllname");
    // A package key without a DLL name loads nothing that could be reported, so it gives no
    // finding.
    if (dll.empty()) continue;
    auto finding = std::make_unique<CRegKeyFinding>(kTypeNotify, kNewLevel, kHkeyLocalMachine, key);
    const std::string file = CommandFile(dll);
    CopyItemText(finding->m_data, file);
    CopyItemText(finding->m_value, file);
    CopyItemText(finding->m_valueName, "Dllname");
    Keep(std::move(finding));
  }
}

void COtherAutorunScanner::ScanDelayLoadObjects() {
  for (platform::RootKey root : {kHkeyLocalMachine, kHkeyCurrentUser}) {
    CRegValueEnum values(root, kDelayLoadKey);
    for (uint32_t index = 0; values.Next(index); ++index) {
      std::unique_ptr<CRegValueFinding> finding =
          CRegValueFinding::StringDelete(kTypeDelayLoad, kNewLevel, root, kDelayLoadKey, values.Name());
      // Here the value's data holds the class identifier and its name is just a label, the reverse
      // of the approved extensions.
      SetClassFacts(*finding, UpToNul(values.Data()), nullptr);
      Keep(std::move(finding));
    }
  }
}

void COtherAutorunScanner::ScanApprovedExtensions() {
  CRegValueEnum values(kHkeyLocalMachine, kApprovedKey);
  for (uint32_t index = 0; values.Next(index); ++index) {
    std::unique_ptr<CRegValueFinding> finding =
        CRegValueFinding::StringDelete(kTypeApproved, kNewLevel, kHkeyLocalMachine, kApprovedKey, values.Name());
    const std::string description = UpToNul(values.Data());
    // The value's name is the class identifier and its data a readable text. That text becomes the
    // description in place of the class's registered name.
    SetClassFacts(*finding, values.Name(), &description);
    Keep(std::move(finding));
  }
}

void COtherAutorunScanner::ScanDirectoryMenus() {
  CRegKeyEnum handlers(kHkeyClassesRoot, kDirectoryMenuKey);
  for (uint32_t index = 0; handlers.Next(index); ++index) {
    const std::string key = SubkeyPath(kDirectoryMenuKey, handlers.Name());
    // The handler's class is read from the key's default value; a key with no text there is
    // skipped.
    const std::string classId = ReadTextValue(kHkeyClassesRoot, key, "");
    if (classId.empty()) continue;
    auto finding = std::make_unique<CRegKeyFinding>(kTypeDirectoryMenu, kNewLevel, kHkeyClassesRoot, key);
    SetClassFacts(*finding, classId, nullptr);
    Keep(std::move(finding));
  }
}

void COtherAutorunScanner::ScanBootExecute() {
  if (!OsIsNt5OrLater()) return;
  for (const std::string& entry : ReadEntries(kHkeyLocalMachine, kSessionManagerKey, "BootExecute")) {
    // The first text is the entry Windows itself puts here. Both are compared whole, so the same
    // command with anything added is reported.
    if (EqualsNoCase(entry, "autocheck autochk *") || EqualsNoCase(entry, "Brelix.exe")) continue;
    // One finding per entry, though all entries share one registry value. The entry's text goes
    // along to tell them apart.
    auto finding = std::make_unique<CRegInfoFinding>(kTypeBootExecute, kHkeyLocalMachine, kSessionManagerKey,
                                                     "BootExecute", entry);
    CopyItemText(finding->m_data, CommandFile(entry));
    Keep(std::move(finding));
  }
}

void COtherAutorunScanner::ScanImageDebuggers() {
  CRegKeyEnum images(kHkeyLocalMachine, kImageOptionsKey);
  for (uint32_t index = 0; images.Next(index); ++index) {
    // Windows ships this subkey as a sample, not as the name of a real program.
    if (EqualsNoCase(images.Name(), "Your Image File Name Here without a path")) continue;
    const std::string key = SubkeyPath(kImageOptionsKey, images.Name());
    const std::string debugger = ReadTextValue(kHkeyLocalMachine, key, "Debugger");
    // Many of these subkeys hold only other options; without a debugger, no other program is
    // started in place of the image.
    if (debugger.empty()) continue;
    auto finding = std::make_unique<CRegKeyFinding>(kTypeImageDebugger, kNewLevel, kHkeyLocalMachine, key);
    // m_value keeps the full command with its arguments for the report, while m_data gets only the
    // file for the trust check.
    CopyItemText(finding->m_value, debugger);
    CopyItemText(finding->m_data, CommandFile(debugger));
    CopyItemText(finding->m_valueName, "Debugger");
    Keep(std::move(finding));
  }
}

void COtherAutorunScanner::ScanCommandProcessor() {
  // cmd.exe runs the AutoRun text of both the machine and the user, so both are checked against an
  // empty default.
  for (platform::RootKey root : {kHkeyLocalMachine, kHkeyCurrentUser}) {
    std::unique_ptr<CRegValueFinding> finding = CRegValueFinding::StringDefault(
        kTypeCommandProcessor, kNewLevel, root, kCommandProcessorKey, "AutoRun", "");
    CopyItemText(finding->m_data, CommandFile(finding->m_value));
    Keep(std::move(finding));
  }
}

void COtherAutorunScanner::ScanBootVerification() {
  // Handled as a value to delete, not one to reset to a default text.
  std::unique_ptr<CRegValueFinding> finding = CRegValueFinding::StringDelete(
      kTypeBootVerification, kNewLevel, kHkeyLocalMachine, kBootVerificationKey, "ImageName");
  CopyItemText(finding->m_data, CommandFile(finding->m_value));
  Keep(std::move(finding));
}

void COtherAutorunScanner::ScanSecurityPackages() {
  for (const char* value : {"Authentication Packages", "Notification Packages", "Security Packages"}) {
    // Stock packages are not listed by name; they drop out when the trust query vouches for the
    // file found for them.
    for (const std::string& entry : ReadEntries(kHkeyLocalMachine, kLsaKey, value)) {
      auto finding = std::make_unique<CRegInfoFinding>(kTypeSecurityPackages, kHkeyLocalMachine, kLsaKey, value, entry);
      if (finding->m_value[0]) {
        // m_value has to be read before it is overwritten below. An entry "kerberos" becomes the
        // full path of kerberos.dll, or plain "kerberos.dll" when the search path has no such
        // file.
        const std::string found = SearchedFile(finding->m_value, ".dll");
        CopyItemText(finding->m_data, found.empty() ? WithExtension(finding->m_value, ".dll") : found);
        CopyItemText(finding->m_valueName, value);
        CopyItemText(finding->m_value, entry);
      }
      Keep(std::move(finding));
    }
  }
}

void COtherAutorunScanner::ScanRdpwdPrograms() {
  std::unique_ptr<CRegValueFinding> finding = CRegValueFinding::StringDefault(
      kTypeRdpwd, kNewLevel, kHkeyLocalMachine, kRdpwdKey, "StartupPrograms", "rdpclip");
  // The stock text "rdpclip" has no extension, so ".exe" is added for the search. If nothing is
  // found, the value itself stands in as the file.
  if (finding->m_value[0]) {
    const std::string found = SearchedFile(finding->m_value, ".exe");
    CopyItemText(finding->m_data, found.empty() ? std::string(finding->m_value) : found);
  }
  Keep(std::move(finding));
}

}  // namespace talvor

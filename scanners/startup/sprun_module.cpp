// The scan of the special autoruns: the twelve values, their pieces, the
// rating by rules, cloud and trust, and the detail lines.
#include "scanners/startup/sprun_module.h"

#include <algorithm>

#include "engine/hijack_record.h"
#include "engine/settings.h"
#include "engine/vocabulary.h"
#include "library/default_rules.h"
#include "platform/platform.h"
#include "scanners/startup/command_path.h"
#include "system/file_facts.h"
#include "system/paths.h"
#include "system/registry.h"
#include "system/trust.h"

namespace talvor {

const char kSpRunGroupCode[] = "O30";

namespace {

constexpr uint32_t kFactBuffer = 260;
constexpr int kLineDescription = 4;
constexpr int kLineMd5 = 8;
constexpr int kLineRepair = 9;

const char kWinlogonKey[] = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon";
const char kWindowsKey[] = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows";

// The text of a value as the shell's value reader gives it: an expandable
// string expanded, any other type up to its first NUL. The whole value is
// read, however long: a Winlogon value padded beyond a read buffer still
// starts every program it names, so it must not drop out of the scan.
bool ReadValueText(platform::RootKey root, const std::string& keyPath, const std::string& valueName,
                   std::string* text) {
  auto& registry = platform::Get().Registry();
  platform::KeyHandle key = 0;
  if (registry.OpenKey(root, keyPath, platform::kKeyRead, &key) != platform::kErrorSuccess) return false;
  uint32_t type = 0;
  std::string raw;
  const long rc = registry.QueryValue(key, valueName, &type, &raw);
  registry.CloseKey(key);
  if (rc != platform::kErrorSuccess) return false;
  const size_t nul = raw.find('\0');
  if (nul != std::string::npos) raw.resize(nul);
  if (type == platform::kRegExpandSz) raw = platform::Get().System().ExpandEnvironmentStrings(raw);
  *text = raw;
  return !text->empty();
}

// The pieces of a value by its split rule; empty pieces are passed over.
std::vector<std::string> SplitValue(const std::string& text, SpRunSplit split) {
  if (split == kSpRunSplitWhole) return {text};
  const char* delimiters = split == kSpRunSplitSpaces ? " " : ",";
  std::vector<std::string> pieces;
  for (size_t pos = text.find_first_not_of(delimiters); pos != std::string::npos;
       pos = text.find_first_not_of(delimiters, pos)) {
    const size_t end = std::min(text.find_first_of(delimiters, pos), text.size());
    pieces.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  return pieces;
}

// The file a piece starts: the cleaned command, looked up once more; empty
// when the machine has no such file.
std::string PieceFile(const std::string& data) {
  const std::string cleaned = CleanCommandPath(data);
  std::string found;
  if (cleaned.empty() || !platform::Get().Files().SearchPath(cleaned, "", &found)) return std::string();
  TruncateToBuffer(found);
  return found;
}

// The text of a record that a rule kind compares; false for kinds that name
// no text of these records.
bool RuleText(const HIJACK_INFO& record, uint8_t kind, std::string* text) {
  switch (kind) {
    case 3: *text = Text(record.filePath); return true;
    case 1: *text = Text(record.value); return true;
    case 5: *text = Text(record.name); return true;
    default: return false;
  }
}

}  // namespace

const std::vector<SpRunLocation>& SpRunLocations() {
  using namespace platform;
  static const std::vector<SpRunLocation> kLocations = {
      {kHkeyLocalMachine, kWinlogonKey, "Userinit", kSpRunSplitCommas},
      {kHkeyLocalMachine, kWinlogonKey, "Taskman", kSpRunSplitSpaces},
      {kHkeyLocalMachine, kWinlogonKey, "Shell", kSpRunSplitCommas},
      {kHkeyCurrentUser, kWinlogonKey, "Shell", kSpRunSplitCommas},
      {kHkeyLocalMachine, kWinlogonKey, "System", kSpRunSplitWhole},
      {kHkeyLocalMachine, kWinlogonKey, "UIHost", kSpRunSplitWhole},
      {kHkeyLocalMachine, kWinlogonKey, "Notify", kSpRunSplitWhole},
      {kHkeyLocalMachine, kWinlogonKey, "GinaDLL", kSpRunSplitWhole},
      {kHkeyLocalMachine, kWindowsKey, "Load", kSpRunSplitCommas},
      {kHkeyLocalMachine, kWindowsKey, "Run", kSpRunSplitCommas},
      {kHkeyCurrentUser, "Control Panel\\Desktop", "Scrnsave.exe", kSpRunSplitWhole},
      {kHkeyLocalMachine, "System\\CurrentControlSet\\Control\\BootVerificationProgram", "ImageName",
       kSpRunSplitCommas},
  };
  return kLocations;
}

CSpRunModule::~CSpRunModule() {
  for (HIJACK_INFO* record : m_records) DestroyRecord(record);
}

void CSpRunModule::Load(std::vector<HIJACK_INFO*>& items) {
  // Records left by a scan that failed half-way belong to nobody: drop them.
  for (HIJACK_INFO* record : m_records) DestroyRecord(record);
  m_records.clear();

  for (const SpRunLocation& location : SpRunLocations()) ScanLocation(location);

  // The entries are rated by the default rules whichever modules run with
  // this one: the rules are loaded here when no other module loaded them.
  RateRecords(Settings().scanQueryMode, m_records,
              [this] {
                LoadDefaultRules();
                RateAgainstRules(DefaultRules(), m_records);
              },
              [this] { ReadFileFacts(); });
  TrustPass();

  items.insert(items.end(), m_records.begin(), m_records.end());
  m_records.clear();
}

void CSpRunModule::ScanLocation(const SpRunLocation& location) {
  std::string text;
  if (!ReadValueText(location.root, location.keyPath, location.valueName, &text)) return;
  for (std::string piece : SplitValue(text, location.split)) {
    TruncateToBuffer(piece);
    HIJACK_INFO* record = CreateRecord();
    InitRecord(kSpRunGroup, record, kSpRunGroupCode);
    record->ticked = 1;
    record->kind = location.split;
    record->rootKey = location.root;
    SetText(record->keyPath, location.keyPath);
    SetText(record->name, location.valueName);
    SetText(record->data, piece);
    if (location.split == kSpRunSplitWhole) SetText(record->value, piece);
    SetText(record->filePath, PieceFile(piece));
    m_records.push_back(record);
  }
}

void CSpRunModule::RateAgainstRules(const CDefaultRules& rules, const std::vector<HIJACK_INFO*>& records) {
  if (rules.TypeListsInUse() <= kSpRunRuleType) return;
  const auto& list = rules.RulesForType(kSpRunRuleType);
  for (HIJACK_INFO* record : records) {
    if (!record) continue;
    std::string working;
    for (const LibRule* rule : list) {
      RuleText(*record, rule->kind, &working);
      if (rule->kind == 2) continue;  // these entries carry no class identifier
      bool matches;
      if (!rule->hasValue || !rule->value) {
        std::string transformed = working;
        ApplyTransform(rule->transform, transformed, nullptr);
        matches = !transformed.empty();
      } else if (rule->matchMode == 2) {
        std::string transformed = working;
        ApplyTransform(rule->transform, transformed, rule->value);
        matches = SameCommandLine(transformed, rule->value) == 1;
      } else {
        std::string expected = rule->value;
        ApplyTransform(rule->matchMode, expected, nullptr);
        std::string transformed = working;
        ApplyTransform(rule->transform, transformed, rule->value);
        matches = EqualsNoCase(transformed, expected);
      }
      if (!matches) continue;
      record->level = rule->level;
      if (rule->secondText && IsEmpty(record->company)) SetText(record->company, rule->secondText);
    }
  }
}

void CSpRunModule::ReadFileFacts() {
  for (auto it = m_records.rbegin(); it != m_records.rend(); ++it) {
    HIJACK_INFO* record = *it;
    const std::string filePath = Text(record->filePath);
    // backupPath is empty for these entries: a missing file gives no facts.
    const bool fileFound = FileExists(filePath);
    std::string versionDescription, company, version, md5;
    if (fileFound) {
      FileVersionStrings(filePath, &versionDescription, kFactBuffer, &company, kFactBuffer);
      FileVersion(filePath, &version, kFactBuffer);
      FileMd5Hex(filePath, &md5, 33, kMd5LimitStartup);
    }
    if (IsEmpty(record->description)) SetText(record->description, versionDescription);
    SetText(record->groupCode, kSpRunGroupCode);

    SetTextF(record->details[0], kFmtName, Text(record->name));
    SetTextF(record->details[1], kFmtGroup, Text(record->groupCode), GetGroupName(record->group));
    SetTextF(record->details[2], kFmtCommandLine, Text(record->data));
    SetTextF(record->details[3], kFmtRegistryPath, RootShortName(record->rootKey), Text(record->keyPath));
    SetTextF(record->details[kLineDescription], kFmtDescription, Text(record->description));
    if (fileFound) {
      SetTextF(record->details[5], kFmtMaker, company.c_str());
      SetTextF(record->details[6], kFmtFileSize, FileSize(filePath) / 1024);
      SetTextF(record->details[7], kFmtFileVersion, version.c_str());
      SetTextF(record->details[kLineMd5], kFmtMd5, md5.c_str());
    } else {
      // The piece names no file on the machine: said instead of empty facts.
      SetText(record->details[5], "");
      SetText(record->details[6], kDetailFileNotFound);
      SetText(record->details[7], "");
      SetText(record->details[kLineMd5], "");
    }
    if (IsOpen()) Add(m_records, filePath.c_str(), md5.c_str(), FileSize(filePath));
    SetText(record->repairMethod, kAdviceRefuseLogon);
    SetTextF(record->details[kLineRepair], kFmtRepairMethod, Text(record->repairMethod));
  }
}

void CSpRunModule::TrustPass() {
  CTrustQuery trust;
  for (size_t i = m_records.size(); i-- > 0;) {
    HIJACK_INFO* record = m_records[i];
    const std::string filePath = Text(record->filePath);
    if (record->level > 1 && !filePath.empty() && trust.OwnOrTrusted(filePath))
      record->level = 1;
    if (record->level == 0) {
      // A stock value: not reported.
      DestroyRecord(record);
      m_records.erase(m_records.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    SetTextF(record->details[kLineDescription], kFmtDescription, Text(record->description));
  }
}

int CSpRunModule::MatchResult(HIJACK_INFO* item, const SMART_QUERY_RESULT& result) {
  return ApplyCloudResult(item, DetailMd5Text(item, kLineMd5), result);
}

}  // namespace talvor

// The scan of the plug-in module: the six places, the class facts under
// HKEY_CLASSES_ROOT (the merged view, so a class registered only in the
// user's classes counts), the file facts, and the rating by library, cloud
// and trust.
#include "scanners/browser/plugins/clsid_module.h"

#include <cstdlib>
#include <string_view>
#include <unordered_map>

#include "engine/hijack_record.h"
#include "engine/settings.h"
#include "engine/vocabulary.h"
#include "platform/platform.h"
#include "system/file_facts.h"
#include "system/paths.h"
#include "system/registry.h"
#include "system/trust.h"

namespace talvor {

using platform::KeyHandle;
using platform::RootKey;

const char kClsidLibraryFile[] = "Libclsid.dat";
const char kHelperObjectsKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects";
const char kToolbarKey[] = "SOFTWARE\\Microsoft\\Internet Explorer\\Toolbar";
const char kSearchHooksKey[] = "Software\\Microsoft\\Internet Explorer\\URLSearchHooks";
const char kStockSearchHook[] = "{CFBFAE00-17A6-11D0-99CB-00C04FD64497}";
const char kSuiteKeptFileClassId[] = "{4B6F766F-4172-6465-6E74-546F6F6C6261}";
const char kSuiteUnreportedClassId[] = "{4B6F766F-4172-6465-6E74-48656C706572}";

namespace {

constexpr uint32_t kFactBuffer = 260;
constexpr int kLineMd5 = 8;
constexpr int kLineAdvice = 9;
constexpr int kLineRepair = 10;

struct KindFacts {
  uint32_t group;
  const char* code;
  const char* fallbackName;
};

const KindFacts& FactsOf(uint32_t kind) {
  static const KindFacts kKinds[] = {
      {kGroupHelperObject, "O2", "浏览器辅助对象(BHO)"},
      {kGroupToolbar, "O3", "第三方IE工具栏"},
      {kGroupSearchHook, "R3", "地址栏挂钩"},
  };
  return kKinds[kind <= kClsidKindSearchHook ? kind : 0];
}

// The default value of HKCR\<key> as text; empty when missing or not text.
std::string ClassText(const std::string& key) {
  uint32_t type = platform::kRegSz;
  std::string text;
  if (!ReadValue(platform::kHkeyClassesRoot, key, "", &type, &text) || type != platform::kRegSz) return "";
  return text;
}

// The server file of a class: the default value of its InprocServer32 key.
// A bare file name is looked up along the search path, as the loader of the
// browser finds it, so that a registered system library is measured and
// rated rather than called missing.
std::string ServerFile(const std::string& classId) {
  const CClsidInfo info(classId);
  if (info.Registered()) return info.ServerFile();
  return ClassText("CLSID\\" + classId + "\\InprocServer32");
}

}  // namespace

bool IsClsidGroup(uint32_t group) {
  return group == kGroupHelperObject || group == kGroupToolbar || group == kGroupSearchHook;
}

CClsidModule::~CClsidModule() {
  for (HIJACK_INFO* record : m_records) DestroyRecord(record);
}

void CClsidModule::Load(std::vector<HIJACK_INFO*>& items) {
  // Records left by a scan that failed half-way belong to nobody: drop them.
  for (HIJACK_INFO* record : m_records) DestroyRecord(record);
  m_records.clear();

  ScanHelperObjects(platform::kHkeyLocalMachine);
  ScanHelperObjects(platform::kHkeyCurrentUser);
  ScanValueNames(platform::kHkeyLocalMachine, kToolbarKey, kClsidKindToolbar);
  ScanValueNames(platform::kHkeyCurrentUser, kToolbarKey, kClsidKindToolbar);
  ScanValueNames(platform::kHkeyLocalMachine, kSearchHooksKey, kClsidKindSearchHook);
  ScanValueNames(platform::kHkeyCurrentUser, kSearchHooksKey, kClsidKindSearchHook);

  const uint32_t mode = Settings().scanQueryMode;
  RateRecords(mode, m_records, [this] { ApplyLibrary(m_records); }, [this] { ReadFileFacts(); });
  TrustAndAdvice();

  items.insert(items.end(), m_records.begin(), m_records.end());
  m_records.clear();
}

void CClsidModule::ScanHelperObjects(RootKey root) {
  auto& registry = platform::Get().Registry();
  KeyHandle key = 0;
  if (registry.OpenKey(root, kHelperObjectsKey, platform::kKeyRead, &key) != platform::kErrorSuccess) return;
  std::string name;
  for (uint32_t index = 0; registry.EnumKey(key, index, &name) == platform::kErrorSuccess; ++index)
    AddFinding(root, kClsidKindHelperObject, name, std::string(kHelperObjectsKey) + "\\" + name);
  registry.CloseKey(key);
}

// Toolbars and search hooks are value names of their key. Names are taken
// whole, so that a long name can neither hide an entry nor make its removal
// miss it.
void CClsidModule::ScanValueNames(RootKey root, const char* keyPath, uint32_t kind) {
  auto& registry = platform::Get().Registry();
  KeyHandle key = 0;
  if (registry.OpenKey(root, keyPath, platform::kKeyRead, &key) != platform::kErrorSuccess) return;
  std::string name, data;
  uint32_t type = 0;
  for (uint32_t index = 0;; ++index) {
    const long rc = registry.EnumValue(key, index, &name, &type, &data);
    if (rc == platform::kErrorMoreData) continue;
    if (rc != platform::kErrorSuccess) break;
    if (kind == kClsidKindToolbar && (name.empty() || name[0] != '{')) continue;
    // The unnamed value names no class: there is nothing to rate or remove.
    if (kind == kClsidKindSearchHook && (name.empty() || EqualsNoCase(name, kStockSearchHook))) continue;
    AddFinding(root, kind, name, keyPath);
  }
  registry.CloseKey(key);
}

void CClsidModule::AddFinding(RootKey root, uint32_t kind, const std::string& classId,
                              const std::string& keyPath) {
  const KindFacts& facts = FactsOf(kind);
  HIJACK_INFO* record = CreateRecord();
  InitRecord(facts.group, record, facts.code);
  m_records.push_back(record);
  const std::string name = ClassText("CLSID\\" + classId);
  SetText(record->name, name.empty() ? facts.fallbackName : name);
  const std::string server = ServerFile(classId);
  SetText(record->data, server);
  SetText(record->filePath, server);
  record->kind = kind;
  record->rootKey = root;
  SetText(record->keyPath, keyPath);
  SetText(record->clsid, classId);
}

void CClsidModule::ApplyLibrary(const std::vector<HIJACK_INFO*>& records) {
  if (!m_library.Load(CLibFile::PathInEngineFolder(kClsidLibraryFile), Coding::kDes)) return;
  // What the records of one class leave when applied one after another.
  struct Effect {
    std::string_view description;
    std::string_view company;
    std::string_view level;
  };
  std::unordered_map<std::string, Effect> byClass;
  m_library.ForEachRecord([&byClass](const TextRecordView& fields) {
    if (fields.empty() || fields[0].empty()) return true;
    Effect& effect = byClass["{" + ToLower(std::string(fields[0])) + "}"];
    effect.description = fields.size() > 3 ? fields[3] : std::string_view();
    if (fields.size() > 4 && !fields[4].empty()) effect.company = fields[4];
    if (fields.size() > 1 && !fields[1].empty()) effect.level = fields[1];
    return true;
  });
  if (byClass.empty()) return;
  for (HIJACK_INFO* record : records) {
    if (!record) continue;
    auto found = byClass.find(ToLower(Text(record->clsid)));
    if (found == byClass.end()) continue;
    const Effect& effect = found->second;
    SetText(record->description, std::string(effect.description));
    if (!effect.company.empty()) SetText(record->company, std::string(effect.company));
    if (!effect.level.empty())
      record->level = static_cast<int32_t>(std::atol(std::string(effect.level).c_str()));
  }
}

void CClsidModule::ReadFileFacts() {
  for (HIJACK_INFO* record : m_records) {
    const std::string data = Text(record->data);
    const std::string filePath = Text(record->filePath);
    std::string md5, fileDescription, company, version;
    if (!data.empty()) FileMd5Hex(data, &md5, 33, kMd5LimitDefault);
    FileVersionStrings(filePath, &fileDescription, kFactBuffer, &company, kFactBuffer);
    FileVersion(filePath, &version, kFactBuffer);
    const uint32_t size = FileSize(filePath);
    if (IsEmpty(record->description)) SetText(record->description, fileDescription);
    if (IsEmpty(record->description) && !FileFound(filePath))
      SetTextF(record->description, "无效的CLSID:%s", Text(record->clsid));
    // The library's maker, when it names one, stands before the file's.
    if (IsEmpty(record->company)) SetText(record->company, company);

    SetTextF(record->details[0], kFmtName, Text(record->name));
    SetTextF(record->details[1], kFmtGroup, Text(record->groupCode), GetGroupName(record->group));
    SetTextF(record->details[2], kFmtPath, filePath.c_str());
    SetTextF(record->details[3], kFmtClsid, Text(record->clsid));
    SetTextF(record->details[4], kFmtFileDescription, fileDescription.c_str());
    SetTextF(record->details[5], kFmtMaker, Text(record->company));
    SetTextF(record->details[6], kFmtFileSize, size / 1024);
    SetTextF(record->details[7], kFmtFileVersion, version.c_str());
    SetTextF(record->details[kLineMd5], kFmtMd5, md5.c_str());
    if (IsOpen()) Add(m_records, filePath.c_str(), md5.c_str(), size);
  }
}

void CClsidModule::TrustAndAdvice() {
  CTrustQuery trust;
  for (HIJACK_INFO* record : m_records) {
    const std::string filePath = Text(record->filePath);
    if (record->level > 1 && !filePath.empty() && trust.OwnOrTrusted(filePath))
      record->level = 1;
    const int32_t level = record->level;
    SetText(record->details[kLineAdvice], AdviceForLevel(level));
    SetText(record->repairMethod, kRepairDeleteWithFiles);
    SetTextF(record->details[kLineRepair], kFmtRepairMethod, kRepairDeleteWithFiles);
    if (level == 3) SetText(record->repairMethod, LoadResourceString(kResRisky));
    if (level == 2) SetText(record->repairMethod, LoadResourceString(kResMalwareDelete));
    if (level >= 4 || level == 2) record->ticked = 1;
  }
}

int CClsidModule::MatchResult(HIJACK_INFO* item, const SMART_QUERY_RESULT& result) {
  return ApplyCloudResult(item, DetailMd5Text(item, kLineMd5), result);
}

}  // namespace talvor

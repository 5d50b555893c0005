// The scan of the Run module: the eleven places, the disabled stores, the file
// facts, and the rating by library, cloud and trust.
#include "scanners/startup/run_module.h"

#include <cstdlib>
#include <string_view>
#include <unordered_map>

#include "engine/hijack_record.h"
#include "engine/settings.h"
#include "engine/vocabulary.h"
#include "library/name_records.h"
#include "platform/platform.h"
#include "scanners/startup/command_path.h"
#include "scanners/startup/run_store.h"
#include "scanners/startup/shortcut_resolver.h"
#include "system/file_facts.h"
#include "system/paths.h"
#include "system/registry.h"
#include "system/trust.h"

namespace talvor {

using platform::KeyHandle;
using platform::RootKey;

const char kRunGroupCode[] = "O4";
const char kRunDisabledKey[] = "KovoDisabled";
const char kRunLibraryFile[] = "LibRun.dat";
const char kRunRepairMethod[] = "如果您进行修复，我们将删除此项";

namespace {

constexpr size_t kValueBuffer = 259;  // name and data buffers of the value reader
constexpr uint32_t kFactBuffer = 260;
constexpr int kLineDescription = 4;
constexpr int kLineMd5 = 8;
constexpr int kLineAdvice = 9;
constexpr int kLineNotExpectedFile = 11;

bool IsText(uint32_t type) { return type == platform::kRegSz || type == platform::kRegExpandSz; }

// Text of stored string bytes: up to the first NUL.
std::string StoredText(const std::string& raw) {
  const size_t nul = raw.find('\0');
  return nul == std::string::npos ? raw : raw.substr(0, nul);
}

// One value of a Run key as the 259-character buffers of the value reader
// see it. Data that does not fit is read in full, an expandable string
// expanded, and cut to 258 characters; data that fits is taken as stored. The
// name is taken whole, so that a long name cannot hide an entry from the scan
// or make its repair miss it. `raw` receives the stored bytes.
long ReadRunValue(KeyHandle key, uint32_t index, std::string* name, uint32_t* type,
                  std::string* data, std::string* raw) {
  auto& registry = platform::Get().Registry();
  const long rc = registry.EnumValue(key, index, name, type, raw);
  if (rc != platform::kErrorSuccess) return rc;
  if (raw->size() <= kValueBuffer) {
    *data = IsText(*type) ? StoredText(*raw) : *raw;
    return rc;
  }
  std::string text = IsText(*type) ? StoredText(*raw) : *raw;
  if (*type == platform::kRegExpandSz)
    text = platform::Get().System().ExpandEnvironmentStrings(text);
  if (text.size() > kValueBuffer - 1) text.resize(kValueBuffer - 1);
  *data = text;
  return rc;
}

bool StartsWithRem(const std::string& data) { return StartsWithNoCase(data, "rem "); }

HIJACK_INFO* NewRunRecord() {
  HIJACK_INFO* record = CreateRecord();
  InitRecord(kRunGroup, record, kRunGroupCode);
  return record;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  std::string path = folder + "\\" + name;
  TruncateToBuffer(path);
  return path;
}

// A Startup-folder file: named N, restored to (or found at) F\N.
HIJACK_INFO* NewStartupFileRecord(const std::string& name, const std::string& path, uint32_t ticked) {
  HIJACK_INFO* record = NewRunRecord();
  record->ticked = ticked;
  record->kind = kRunKindFile;
  SetText(record->name, name);
  SetText(record->data, path);
  SetText(record->keyPath, path);
  SetText(record->filePath, path);
  return record;
}

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 3 && EndsWithBackslash(path)) path.pop_back();
  return path;
}

bool IsDesktopIni(const std::string& name) { return EqualsNoCase(name, "desktop.ini"); }

}  // namespace

const std::vector<RunLocation>& RunLocations() {
  using namespace platform;
  static const std::vector<RunLocation> kLocations = {
      {kHkeyLocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", 0, 0, false},
      {kHkeyLocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce", 0, 0, false},
      {kHkeyLocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnceEx", 0, 0, false},
      {kHkeyLocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunServices", 0, 0, false},
      {kHkeyLocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunServicesOnce", 0, 0, false},
      {kHkeyLocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\policies\\Explorer\\Run", 0, 0,
       false},
      {kHkeyCurrentUser, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", 0, 0, false},
      {kHkeyCurrentUser, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce", 0, 0, false},
      {kHkeyCurrentUser, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\policies\\Explorer\\Run", 0, 0,
       false},
      {0, nullptr, kCsidlCommonStartup, kCsidlCommonAppData, true},
      {0, nullptr, kCsidlStartup, kCsidlAppData, false},
  };
  return kLocations;
}

std::string RunCommandFile(const std::string& data) {
  const std::string cleaned = CleanCommandPath(data);
  std::string target;
  if (ResolveShortcut(cleaned, &target)) return target;
  return cleaned;
}

CRunModule::~CRunModule() {
  for (HIJACK_INFO* record : m_records) DestroyRecord(record);
}

void CRunModule::Load(std::vector<HIJACK_INFO*>& items) {
  // Records left by a scan that failed half-way belong to nobody: drop them.
  for (HIJACK_INFO* record : m_records) DestroyRecord(record);
  m_records.clear();

  for (const RunLocation& location : RunLocations()) {
    if (location.keyPath) {
      ScanRegistryLocation(location.root, location.keyPath);
      if (Settings().listDisabled) ScanDisabledValues(location.root, location.keyPath);
    } else {
      ScanStartupFolder(location);
    }
  }

  const uint32_t mode = Settings().scanQueryMode;
  RateRecords(mode, m_records, [this] { ApplyLibrary(m_records); }, [this] { ReadFileFacts(); });
  TrustAndAdvice();

  items.insert(items.end(), m_records.begin(), m_records.end());
  m_records.clear();
}

void CRunModule::ScanRegistryLocation(RootKey root, const std::string& keyPath) {
  auto& registry = platform::Get().Registry();
  KeyHandle key = 0;
  if (registry.OpenKey(root, keyPath, platform::kKeyRead, &key) != platform::kErrorSuccess) return;
  std::string name, data, raw;
  uint32_t type = 0;
  for (uint32_t index = 0;; ++index) {
    const long rc = ReadRunValue(key, index, &name, &type, &data, &raw);
    if (rc == platform::kErrorMoreData) continue;
    if (rc != platform::kErrorSuccess) break;
    if (!IsText(type) || (name.empty() && data.empty()) || StartsWithRem(data)) continue;
    HIJACK_INFO* record = NewRunRecord();
    record->ticked = 1;
    SetText(record->name, name);
    SetText(record->data, data);
    SetText(record->filePath, RunCommandFile(data));
    record->kind = kRunKindRegistry;
    record->rootKey = root;
    SetText(record->keyPath, keyPath);
    SetText(record->backupPath, keyPath + "\\" + kRunDisabledKey);
    record->number2 = type;
    m_records.push_back(record);
  }
  registry.CloseKey(key);
}

void CRunModule::ScanDisabledValues(RootKey root, const std::string& keyPath) {
  auto& registry = platform::Get().Registry();
  const std::string storePath = keyPath + "\\" + kRunDisabledKey;
  KeyHandle key = 0;
  if (registry.OpenKey(root, storePath, platform::kKeyRead, &key) != platform::kErrorSuccess) return;
  std::string name, data, raw;
  uint32_t type = 0;

  // Pass 1: entries put into the store without the "rem " mark (by hand, or
  // by an older version) get it, so that they can never run from here. This
  // changes the machine, so it is done only where the machine lets a scan do
  // it; the entries are listed either way.
  KeyHandle writable = 0;
  for (uint32_t index = 0; ReadRunValue(key, index, &name, &type, &data, &raw) == 0; ++index) {
    if (type != platform::kRegSz || (name.empty() && data.empty()) || StartsWithRem(data)) continue;
    if (!writable) {
      const std::string what = std::string("marking the entries of ") + RootShortName(root) + "\\" +
                               storePath + " as disabled";
      if (!platform::Get().AllowScanChange(what)) break;
      if (registry.OpenKey(root, storePath, platform::kKeyReadWrite, &writable) != platform::kErrorSuccess) {
        writable = 0;
        break;
      }
    }
    registry.SetValue(writable, name, platform::kRegSz, "rem " + raw);
  }
  if (writable) registry.CloseKey(writable);

  // Pass 2: every entry of the store is listed as disabled.
  for (uint32_t index = 0; ReadRunValue(key, index, &name, &type, &data, &raw) == 0; ++index) {
    if (!IsText(type) || (name.empty() && data.empty())) continue;
    if (StartsWithRem(data)) data.erase(0, 4);
    HIJACK_INFO* record = NewRunRecord();
    record->ticked = 0;
    SetText(record->name, name);
    SetText(record->data, data);
    SetText(record->filePath, RunCommandFile(data));
    record->kind = kRunKindRegistry;
    record->rootKey = root;
    SetText(record->keyPath, keyPath);
    SetText(record->backupPath, storePath);
    record->number2 = type;
    m_records.push_back(record);
  }
  registry.CloseKey(key);
}

void CRunModule::ScanStartupFolder(const RunLocation& location) {
  auto& platform = platform::Get();
  if (location.allUsers && OsIs9x()) return;
  std::string folder, appData;
  if (!platform.System().GetSpecialFolder(location.folderCsidl, false, &folder)) return;
  folder = WithoutTrailingSlash(folder);
  if (folder.empty()) return;
  // Only named, never made: a scan creates no folder. The disable that needs
  // the store makes the folders then.
  if (!platform.System().GetSpecialFolder(location.storeCsidl, false, &appData)) return;
  appData = WithoutTrailingSlash(appData);
  if (appData.empty()) return;

  std::vector<platform::FindEntry> entries;
  if (platform.Files().FindFiles(folder + "\\*.*", &entries) == platform::kErrorSuccess) {
    for (const platform::FindEntry& entry : entries) {
      if ((entry.attributes & platform::kFileAttributeDirectory) || IsDesktopIni(entry.name)) continue;
      const std::string path = JoinPath(folder, entry.name);
      HIJACK_INFO* record = NewStartupFileRecord(entry.name, path, 1);
      std::string target;
      if (ResolveShortcut(path, &target)) SetText(record->filePath, target);
      SetText(record->backupPath, appData);
      m_records.push_back(record);
    }
  }

  if (!Settings().listDisabled) return;
  // Files of the older store move into the store, where a machine lets the
  // scan move them; elsewhere they are listed where they are, and enabling
  // one restores it from there.
  const std::string older = folder + "\\" + kRunDisabledKey;
  std::string store = FileStorePath(appData);
  if (HoldsEntries(older)) {
    if (platform.AllowScanChange("moving the old disabled store " + older + " into " + store)) {
      if (!MakeFileStore(appData, &store)) return;
      if (!MoveOlderStore(older, store)) return;
    } else {
      ListStore(older, folder);
    }
  }
  ListStore(store, folder);
}

void CRunModule::ListStore(const std::string& store, const std::string& folder) {
  std::vector<platform::FindEntry> entries;
  if (platform::Get().Files().FindFiles(store + "\\*.*", &entries) != platform::kErrorSuccess) return;
  for (const platform::FindEntry& entry : entries) {
    if ((entry.attributes & platform::kFileAttributeDirectory) || IsDesktopIni(entry.name)) continue;
    HIJACK_INFO* record = NewStartupFileRecord(entry.name, JoinPath(folder, entry.name), 0);
    SetText(record->backupPath, JoinPath(store, entry.name));
    m_records.push_back(record);
  }
}

void CRunModule::ApplyLibrary(const std::vector<HIJACK_INFO*>& records) {
  if (!m_library.Load(CLibFile::PathInEngineFolder(kRunLibraryFile), Coding::kDes)) return;
  // The records of each lower-cased name in file order. Of those whose
  // expected file fits the entry (or that expect none) the last one rates it,
  // which is what rating record by record in file order gives.
  std::unordered_map<std::string, std::vector<RunLibraryRecord>> byName;
  m_library.ForEachRecord([&byName](const TextRecordView& fields) {
    RunLibraryRecord entry;
    if (ReadRunLibraryRecord(fields, &entry)) byName[ToLower(std::string(entry.name))].push_back(entry);
    return true;
  });
  if (byName.empty()) return;
  for (HIJACK_INFO* record : records) {
    if (!record) continue;
    auto found = byName.find(ToLower(Text(record->name)));
    if (found == byName.end()) continue;
    const std::string filePath = Text(record->filePath);
    const RunLibraryRecord* rating = nullptr;
    const RunLibraryRecord* refused = nullptr;
    for (const RunLibraryRecord& entry : found->second)
      (ExpectedFileMatches(entry.expectedFile, filePath) ? rating : refused) = &entry;
    if (!rating) {
      // A stock name on another file: no rating from the name, and the user
      // is told which file the name belongs to.
      if (record->level < 3) record->level = 3;
      SetTextF(record->details[kLineNotExpectedFile], kFmtNotExpectedFile,
               ExpandedCopy(std::string(refused->expectedFile)).c_str());
      continue;
    }
    SetText(record->description, std::string(rating->description));
    record->level = rating->level.empty() ? 0 : static_cast<int32_t>(std::atol(std::string(rating->level).c_str()));
  }
}

void CRunModule::ReadFileFacts() {
  for (HIJACK_INFO* record : m_records) {
    const std::string filePath = Text(record->filePath);
    const std::string factsPath = FileExists(filePath) ? filePath : std::string(Text(record->backupPath));
    // A disabled Startup file is read in the store; an entry whose file is
    // on the machine nowhere says so instead of showing an empty file.
    const bool fileFound = FileExists(factsPath);
    std::string versionDescription, company, version, md5;
    FileVersionStrings(factsPath, &versionDescription, kFactBuffer, &company, kFactBuffer);
    FileVersion(factsPath, &version, kFactBuffer);
    if (!factsPath.empty()) FileMd5Hex(factsPath, &md5, 33, kMd5LimitStartup);
    const uint32_t cloudSize = FileSize(filePath);
    if (IsEmpty(record->description)) SetText(record->description, versionDescription);
    SetText(record->groupCode, kRunGroupCode);

    SetTextF(record->details[0], kFmtName, Text(record->name));
    SetTextF(record->details[1], kFmtGroup, Text(record->groupCode), GetGroupName(record->group));
    SetTextF(record->details[2], kFmtCommandLine, Text(record->data));
    if (record->kind == kRunKindRegistry)
      SetTextF(record->details[3], kFmtRegistryPath, RootShortName(record->rootKey), Text(record->keyPath));
    else
      SetText(record->details[3], "");
    SetTextF(record->details[kLineDescription], kFmtDescription, Text(record->description));
    if (fileFound) {
      SetTextF(record->details[5], kFmtMaker, company.c_str());
      // The record's company field carries the company for hosts that read fields.
      SetText(record->company, company);
      SetTextF(record->details[6], kFmtFileSize, FileSize(factsPath) / 1024);
      SetTextF(record->details[7], kFmtFileVersion, version.c_str());
      SetTextF(record->details[kLineMd5], kFmtMd5, md5.c_str());
    } else {
      if (filePath.empty())
        SetText(record->details[5], "");
      else
        SetTextF(record->details[5], kFmtFilePath, filePath.c_str());
      SetText(record->details[6], kDetailFileNotFound);
      SetText(record->details[7], "");
      SetText(record->details[kLineMd5], "");
    }
    if (IsOpen()) Add(m_records, filePath.c_str(), md5.c_str(), cloudSize);
  }
}

void CRunModule::TrustAndAdvice() {
  CTrustQuery trust;
  for (HIJACK_INFO* record : m_records) {
    const std::string filePath = Text(record->filePath);
    if (record->level > 1 && !filePath.empty() && trust.OwnOrTrusted(filePath))
      record->level = 1;
    SetTextF(record->details[kLineDescription], kFmtDescription, Text(record->description));
    SetText(record->repairMethod, kRunRepairMethod);
    SetText(record->details[kLineAdvice], AdviceForLevel(record->level));
    if (record->level == 2) SetText(record->repairMethod, LoadResourceString(kResMalwareDelete));
    SetTextF(record->details[kLineAdvice + 1], kFmtRepairMethod, Text(record->repairMethod));
  }
}

int CRunModule::MatchResult(HIJACK_INFO* item, const SMART_QUERY_RESULT& result) {
  return ApplyCloudResult(item, DetailMd5Text(item, kLineMd5), result);
}

}  // namespace talvor

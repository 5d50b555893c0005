#include "engine/level_queries.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "engine/hijack_record.h"
#include "engine/settings.h"
#include "library/default_rules.h"
#include "library/lib_file.h"
#include "library/name_records.h"
#include "online/file_lookup.h"
#include "platform/platform.h"
#include "scanners/browser/settings/findings.h"
#include "scanners/startup/run_module.h"
#include "scanners/system/srv_module.h"
#include "system/paths.h"
#include "system/trust.h"

namespace talvor {
namespace {

constexpr uint32_t kUnknown = 3;
constexpr uint32_t kTypeAppInit = 121;
const char kAppInitName[] = "AppInit_DLLs";
const char kWindowsKey[] = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows";

// One trust library for the queries until the machine changes: a host may
// ask about many entries in turn, and loading the library for each of them
// exhausts what a process can load and unload.
std::unique_ptr<CTrustQuery>& QueryTrustSlot() {
  static std::unique_ptr<CTrustQuery> trust;
  return trust;
}

void ForgetQueryTrust() { QueryTrustSlot().reset(); }

CTrustQuery& QueryTrust() {
  static const bool listening = (platform::AddInstallListener(&ForgetQueryTrust), true);
  (void)listening;
  auto& trust = QueryTrustSlot();
  if (!trust) trust = std::make_unique<CTrustQuery>();
  return *trust;
}

// The file sources in order: the suite's own signature, the online lookup
// (only when the host chose a cloud query mode: it sends the file's digest and
// path out), the general trust check. True, with *level set, when one answers.
bool RateFile(const std::string& file, uint32_t* level) {
  const bool exists = FileExists(file);
  if (exists && QueryTrust().ValidateKovoResourceSignA(file)) {
    *level = 1;
    return true;
  }
  if (UsesCloud(Settings().scanQueryMode)) {
    uint32_t online = kUnknown;
    // An answer of 3 (or 9, which the lookup makes 3) says nothing.
    if (LookupFileOnline(file.c_str(), &online) && online != kUnknown) {
      *level = online;
      return true;
    }
  }
  if (exists && QueryTrust().CheckFileTrustA(file)) {
    *level = 1;
    return true;
  }
  return false;
}

uint32_t LevelField(std::string_view field) {
  return static_cast<uint32_t>(std::atol(std::string(field).c_str()));
}

// AppInit_DLLs naming `file`, rated by the default rules of its item type. The
// finding compares the file text, not the machine's current value, against
// the empty default, so the answer is about the file the host asked about.
uint32_t AppInitRuleLevel(const std::string& file) {
  auto finding = CRegValueFinding::StringDefault(kTypeAppInit, kUnknown, platform::kHkeyLocalMachine, kWindowsKey,
                                                 kAppInitName, "");
  CopyItemText(finding->m_value, file);
  finding->m_valueType = 1;
  const std::string value = finding->m_value;
  finding->m_level = (value.empty() || ContainsNoCase(value, "SysWow64")) ? 0 : static_cast<int32_t>(kUnknown);
  LoadDefaultRules();
  if (finding->m_value[0]) CopyItemText(finding->m_data, finding->m_value);
  finding->Finalize();
  const uint32_t level = static_cast<uint32_t>(finding->m_info->level);
  DestroyRecord(finding->m_info);
  finding->m_info = nullptr;
  return level;
}

int RunLevelSources(CRunModule& run, const char* name, uint32_t* level, const char* file) {
  *level = kUnknown;
  const std::string filePath = file ? file : "";
  if (file && RateFile(filePath, level)) return 1;

  int result = 0;
  CLibFile& library = run.Library();
  if (library.Load(CLibFile::PathInEngineFolder(kRunLibraryFile), Coding::kDes) &&
      library.Length() > kLibHeaderSize) {
    // The first record of the name that gives a level. When the host names
    // the entry's file, a record that expects another file does not rate it
    // (a stock name on a stranger's file); asked by name alone, the name rates.
    library.ForEachRecord([&](const TextRecordView& fields) {
      RunLibraryRecord record;
      if (!ReadRunLibraryRecord(fields, &record) || record.level.empty() ||
          !EqualsNoCase(std::string(record.name), name) ||
          (file && !ExpectedFileMatches(record.expectedFile, filePath)))
        return true;
      *level = LevelField(record.level);
      result = 1;
      return false;
    });
  }
  if (file && *level >= kUnknown && EqualsNoCase(name, kAppInitName)) {
    *level = AppInitRuleLevel(filePath);
    result = 1;
  }
  return result;
}

int ServerLevelSources(CSrvModule& srv, const char* name, const char* imagePath, uint32_t* level) {
  *level = kUnknown;
  const std::string image = imagePath;
  if (FileExists(image) && RateFile(image, level)) return 1;

  std::string path = image;
  TruncateToBuffer(path);
  NormaliseImagePath(LowerWindowsFolder(), path);
  path = LongPath(path);

  CLibFile& library = srv.Library();
  if (!library.Load(CLibFile::PathInEngineFolder(kSrvLibraryFile), Coding::kDes) ||
      library.Length() <= kLibHeaderSize)
    return 0;
  int result = 0;
  library.ForEachRecord([&](const TextRecordView& fields) {
    ServiceLibraryRecord record;
    if (!ReadServiceLibraryRecord(fields, &record) || record.level.empty() ||
        !EqualsNoCase(std::string(record.name), name))
      return true;
    std::string recordPath(record.path);
    ExpandLibraryPath(recordPath);
    if (!EqualsNoCase(recordPath, path) || !ExpectedFileMatches(record.expectedFile, path)) return true;
    *level = LevelField(record.level);
    result = 1;
    return false;
  });
  return result;
}

}  // namespace

int RunLevelQuery(CRunModule& run, const char* name, uint32_t* level, const char* file) {
  if (!name || !level) return 0;
  try {
    return RunLevelSources(run, name, level, file);
  } catch (...) {
    return 0;  // nothing escapes to the host; the level says what was known
  }
}

int ServerLevelQuery(CSrvModule& srv, const char* name, const char* imagePath, uint32_t* level) {
  if (!name || !imagePath || !level) return 0;
  try {
    return ServerLevelSources(srv, name, imagePath, level);
  } catch (...) {
    return 0;
  }
}

}  // namespace talvor

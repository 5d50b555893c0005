// The scan of the service module and of the service listing: the services of
// the service control manager, their files, the rating by library, cloud and
// trust, the detail lines and the advice.
#include "scanners/system/srv_module.h"

#include <cstdlib>
#include <string_view>
#include <unordered_map>

#include "engine/hijack_record.h"
#include "engine/settings.h"
#include "engine/vocabulary.h"
#include "library/name_records.h"
#include "platform/platform.h"
#include "system/file_facts.h"
#include "system/paths.h"
#include "system/registry.h"
#include "system/trust.h"

namespace talvor {

using namespace platform;

const char kSrvGroupCode[] = "O23";
const char kSrvLibraryFile[] = "LibSrv.dat";
const char kSrvServicesKey[] = "SYSTEM\\CurrentControlSet\\Services";
// Goes with levels above 3: repairing the entry stops the service for good.
const char kSrvRepairStop[] = "如果您选择修复此项，我们将永久停止该服务。";
// Goes with the other levels: only a pause is offered, and the user must shut the service down by
// hand.
const char kSrvRepairPauseOnly[] = "我们仅提供暂停操作，如果您想彻底关闭该服务，请手动进行关闭";
const char kSrvDefaultService[] = "该服务是系统默认服务";

namespace {

constexpr uint32_t kFactBuffer = 260;
// ReadFileFacts writes the MD5 to this detail line and MatchResult reads it back from there, so
// both must use the same index.
constexpr int kLineMd5 = 7;
// Below the advice (10) and the repair method (11): a stock name running
// another file.
constexpr int kLineNotExpectedFile = 12;

// Compares plain chars instead of calling isspace, which may not be given the negative values that
// bytes of non-English names can have.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

void TrimRight(std::string& text) {
  while (!text.empty() && IsBlank(text.back())) text.pop_back();
}

// A value of the service's keys as text, the way the engine reads values
// (expandable text expanded, cut to the 260-byte buffer); false when it is
// missing or not text.
bool ReadServiceText(const std::string& key, const char* name, std::string* text) {
  uint32_t type = kRegSz;
  // On failure the text is emptied, so a caller that ignores the result sees no leftovers from a
  // failed read.
  if (!ReadValue(kHkeyLocalMachine, key, name, &type, text) || type != kRegSz) {
    text->clear();
    return false;
  }
  return true;
}

// The caller owns the record and must pass it to DestroyRecord or hand it on.
HIJACK_INFO* NewServiceRecord() {
  HIJACK_INFO* record = CreateRecord();
  InitRecord(kSrvGroup, record, kSrvGroupCode);
  return record;
}

}  // namespace

std::string ServiceImageFile(const std::string& imagePath) {
  std::string text = imagePath;
  NormaliseImagePath(LowerWindowsFolder(), text);
  return text;
}

// Turns a command's file text into the full path that is stored, compared and hashed. Each step
// falls back to the path it was given, so a file that cannot be found still keeps its text.
std::string ServiceFile(const std::string& text) {
  auto& files = Get().Files();
  std::string path = text;
  std::string found;
  // The extension is for names written without one: "svchost" can be found as svchost.exe in the
  // search path.
  if (!text.empty() && files.SearchPath(text, ".exe", &found) && !found.empty()) path = found;
  // A tilde after the first character hints at a short name: in "C:\PROGRA~1\a.exe" it is at index
  // 9, so the long form is asked for. The library compares whole paths and would miss the short
  // one.
  const size_t tilde = path.find('~');
  if (tilde != std::string::npos && tilde != 0) {
    std::string longPath;
    if (files.GetLongPathName(path, &longPath) == kErrorSuccess && !longPath.empty()) path = longPath;
  }
  size_t start = 0;
  while (start < path.size() && IsBlank(path[start])) ++start;
  path.erase(0, start);
  TruncateToBuffer(path);
  return path;
}

CSrvScan::~CSrvScan() { DropRecords(); }

void CSrvScan::DropRecords() {
  for (HIJACK_INFO* record : m_records) DestroyRecord(record);
  m_records.clear();
}

void CSrvScan::Enumerate() {
  auto& services = Get().Services();
  ScHandle manager = 0;
  // If the manager cannot be opened, the scan ends with no records and no error.
  if (services.OpenManager(kScManagerAllAccess, &manager) != kErrorSuccess) return;
  std::vector<ServiceEntry> entries;
  const long rc = services.EnumServices(manager, kServiceWin32, kServiceStateAll, &entries);
  // A failed listing is dropped whole, yet the code runs on so that the manager handle is closed
  // at the end.
  if (rc != kErrorSuccess) entries.clear();
  for (const ServiceEntry& entry : entries) {
    HIJACK_INFO* record = NewServiceRecord();
    std::string name = entry.serviceName;
    TrimRight(name);
    // The key path takes the untrimmed service name, since the registry key has to match exactly;
    // the trimmed one is for display and library lookup.
    const std::string keyPath = FormatText(kPathBufferSize, "%s\\%s", kSrvServicesKey, entry.serviceName.c_str());
    SetText(record->name, name);
    SetText(record->keyPath, keyPath);

    std::string data, file;
    // A service hosted by svchost.exe has that shared host as its ImagePath and its own code in
    // ServiceDll, so the DLL is tried first and becomes the file to rate.
    if (ReadServiceText(keyPath + "\\Parameters", "ServiceDll", &data)) {
      file = data;
    } else if (ReadServiceText(keyPath, "ImagePath", &data)) {
      file = ServiceImageFile(data);
    }
    // `data` keeps the command as the registry gives it, apart from trailing blanks, while
    // filePath holds the resolved file. Neither value present leaves both empty.
    SetText(record->filePath, file.empty() ? std::string() : ServiceFile(file));
    TrimRight(data);
    SetText(record->data, data);

    std::string description;
    // The display name stands in for a missing description; if that is empty too, ReadFileFacts
    // tries the file's own description.
    if (!ReadServiceText(keyPath, "Description", &description)) description = entry.displayName;
    SetText(record->description, description);

    // What the manager says about the service, for the host's view.
    record->kind = entry.status.serviceType;
    // A stopped service has no process, so its id is stored as 0 whatever the manager returned.
    record->number2 = entry.status.currentState == kServiceStopped ? 0 : entry.processId;
    SetText(record->text3, entry.displayName);
    bool running = false;
    SetText(record->text4, ServiceStateName(entry.status.currentState, &running));
    ScHandle service = 0;
    // Only query rights are asked for. If the open or the query fails, the record is still kept,
    // just without start type and binary path.
    if (services.OpenService(manager, entry.serviceName, kServiceQueryConfig, &service) == kErrorSuccess) {
      ServiceConfig config;
      if (services.QueryConfig(service, &config) == kErrorSuccess) {
        record->number1 = config.startType;
        SetText(record->text2, config.binaryPathName);
      }
      services.CloseHandle(service);
    }
    m_records.push_back(record);
  }
  services.CloseHandle(manager);
}

// Builds the maps in one pass over the library and then looks each record up, so the cost does not
// grow as services times library records. A library that does not load leaves all ratings alone.
void CSrvScan::ApplyLibrary(const std::vector<HIJACK_INFO*>& records) {
  if (!m_library.Load(CLibFile::PathInEngineFolder(kSrvLibraryFile), Coding::kDes)) return;
  struct Entry {
    std::string description;
    std::string_view level;
    std::string_view expectedFile;
  };
  // One entry per lower-cased name and expanded path; a later library record
  // replaces an earlier one, as rating record by record in file order does.
  // Beside it, the file each stock name is expected to run.
  std::unordered_map<std::string, Entry> byService;
  // The views in both maps are read after ForEachRecord has ended, so m_library must not be
  // reloaded before the loop below is done.
  std::unordered_map<std::string, std::string_view> expectedByName;
  m_library.ForEachRecord([&](const TextRecordView& fields) {
    ServiceLibraryRecord library;
    if (!ReadServiceLibraryRecord(fields, &library)) return true;
    std::string path(library.path);
    ExpandLibraryPath(path);
    // The line break keeps name and path apart: without it, "ab" with "c" and "a" with "bc" would
    // share one key.
    byService[ToLower(std::string(library.name)) + '\n' + ToLower(path)] =
        Entry{std::string(library.description), library.level, library.expectedFile};
    if (!library.expectedFile.empty()) expectedByName[ToLower(std::string(library.name))] = library.expectedFile;
    return true;
  });
  for (HIJACK_INFO* record : records) {
    if (!record) continue;
    const std::string name = ToLower(Text(record->name)), filePath = Text(record->filePath);
    auto found = byService.find(name + '\n' + ToLower(filePath));
    // Two cases come here: no library record for this name and path, or one whose expected file
    // does not match.
    if (found == byService.end() || !ExpectedFileMatches(found->second.expectedFile, filePath)) {
      // A stock service's name on another file: no rating from the name, and
      // the user is told which file the name belongs to.
      auto expected = expectedByName.find(name);
      if (expected != expectedByName.end() && !ExpectedFileMatches(expected->second, filePath)) {
        // Only raises: level 0 becomes 3, while a 4 stays 4.
        if (record->level < 3) record->level = 3;
        SetTextF(record->details[kLineNotExpectedFile], kFmtNotExpectedFile,
                 ExpandedCopy(std::string(expected->second)).c_str());
      }
      continue;
    }
    SetText(record->description, found->second.description);
    // A library record without a level still gives its description but leaves the rating as it
    // was.
    if (!found->second.level.empty())
      record->level = static_cast<int32_t>(std::atol(std::string(found->second.level).c_str()));
  }
}

void CSrvScan::ReadFileFacts() {
  for (HIJACK_INFO* record : m_records) {
    const std::string filePath = Text(record->filePath);
    std::string md5, versionDescription, company, version;
    const bool found = FileExists(filePath);
    if (found) {
      FileMd5Hex(filePath, &md5, 33, kMd5LimitStartup);
      FileVersionStrings(filePath, &versionDescription, kFactBuffer, &company, kFactBuffer);
      FileVersion(filePath, &version, kFactBuffer);
    }
    const uint32_t size = found ? FileSize(filePath) : 0;
    // Only an empty description is filled, so a text from the registry or the library has
    // precedence over the file's.
    if (IsEmpty(record->description)) SetText(record->description, versionDescription);
    SetText(record->groupCode, kSrvGroupCode);

    SetTextF(record->details[0], kFmtName, Text(record->name));
    SetTextF(record->details[1], kFmtGroup, Text(record->groupCode), GetGroupName(record->group));
    SetTextF(record->details[2], kFmtCommandLine, Text(record->data));
    SetTextF(record->details[3], kFmtFileDescription, versionDescription.c_str());
    SetTextF(record->details[4], kFmtMaker, company.c_str());
    // A service whose file is on the machine nowhere says so instead of
    // showing the size of nothing.
    if (found || filePath.empty())
      SetTextF(record->details[5], kFmtFileSize, size / 1024);
    else
      SetText(record->details[5], kDetailFileNotFound);
    SetTextF(record->details[6], kFmtFileVersion, version.c_str());
    SetTextF(record->details[kLineMd5], kFmtMd5, md5.c_str());
    // While the cloud query is open, the file is entered with the same MD5 that stands in its
    // detail line, by which MatchResult later ties the answer to the record.
    if (IsOpen()) Add(m_records, filePath.c_str(), md5.c_str(), size);
  }
}

// Old records go first, so a second call does not list services twice. The library and file steps
// are passed as callbacks, and RateRecords decides when they run.
void CSrvScan::Collect(uint32_t mode) {
  DropRecords();
  Enumerate();
  RateRecords(mode, m_records, [this] { ApplyLibrary(m_records); }, [this] { ReadFileFacts(); });
}

// Settles the final level, then derives advice, repair text and tick from it. The advice goes to
// `adviceLine` and the repair text to the line after it.
void CSrvScan::TrustAndAdvice(int adviceLine, bool listing) {
  CTrustQuery trust;
  for (HIJACK_INFO*& record : m_records) {
    if (!record) continue;
    const std::string filePath = Text(record->filePath);
    // Must come before the advice, which depends on the level: a trusted file rated 4 drops to 1
    // and gets the pause text and no tick. Levels 0 and 1 skip the trust query.
    if (record->level > 1 && !filePath.empty() && trust.OwnOrTrusted(filePath))
      record->level = 1;
    if (record->level > 3) {
      SetText(record->repairMethod, kSrvRepairStop);
      SetText(record->details[adviceLine], kAdviceDanger);
      record->ticked = 1;
    } else {
      SetText(record->details[adviceLine], AdviceForLevel(record->level));
      SetText(record->repairMethod, kSrvRepairPauseOnly);
    }
    if (!listing) {
      // In a scan the line is written before the texts for levels 2 and 4 are set, so it carries
      // the general wording while repairMethod gets the specific one.
      SetTextF(record->details[adviceLine + 1], kFmtRepairMethod, Text(record->repairMethod));
      if (record->level == 0) {
        // A stock service is not reported.
        DestroyRecord(record);
        // The slot becomes null instead of being erased, which keeps the loop valid; the pointer
        // must not survive the destroyed record.
        record = nullptr;
        continue;
      }
    } else if (record->level == 0) {
      SetText(record->repairMethod, kSrvDefaultService);
    }
    if (record->level == 2) {
      SetText(record->repairMethod, LoadResourceString(kResMalwareDelete));
      record->ticked = 1;
    } else if (record->level == 4) {
      SetText(record->repairMethod, LoadResourceString(kResEndProcess));
    }
    // In a listing the line is written last, so it shows the final text, also for levels 0, 2 and
    // 4.
    if (listing) SetTextF(record->details[adviceLine + 1], kFmtRepairMethod, Text(record->repairMethod));
  }
}

int CSrvScan::MatchResult(HIJACK_INFO* item, const SMART_QUERY_RESULT& result) {
  return ApplyCloudResult(item, DetailMd5Text(item, kLineMd5), result);
}

void CSrvModule::Load(std::vector<HIJACK_INFO*>& items) {
  Collect(Settings().scanQueryMode);
  TrustAndAdvice(10, false);
  // Ownership passes to the caller. Null slots of stock services go along, so readers of `items`
  // must test each pointer.
  items.insert(items.end(), m_records.begin(), m_records.end());
  // Without this the destructor would destroy records that `items` now owns.
  m_records.clear();
}

int CSrvList::List() {
  Collect(Settings().serviceQueryMode);
  TrustAndAdvice(8, true);
  return 1;
}

}  // namespace talvor

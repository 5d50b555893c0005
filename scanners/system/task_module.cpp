// The scan of the process module: the snapshot, each process's facts, the
// built-in rules, the library, the file facts, cloud, trust and advice.
#include "scanners/system/task_module.h"

#include <cstdlib>
#include <string_view>
#include <unordered_map>

#include "engine/hijack_record.h"
#include "engine/settings.h"
#include "engine/vocabulary.h"
#include "platform/platform.h"
#include "system/file_facts.h"
#include "system/paths.h"
#include "system/trust.h"

namespace talvor {

const char kTaskGroupCode[] = "100";
const char kTaskLibraryFile[] = "LibTask.dat";
const char kTaskRepairEnd[] = "如果您选择修复此项，我们将结束该进程";
const char kTaskRepairDelete[] = "如果您选择修复此项，我们将彻底删除该进程，并清除相关文件";

namespace {

using platform::ScopedProcess;

constexpr size_t kFactBuffer = 260;
// ReadFileFacts writes the digest to this detail line and MatchResult reads it back to pair a
// cloud answer with its record, so both must use the same index.
constexpr int kLineMd5 = 8;
constexpr int kLineAdvice = 9;

// Self-protecting antivirus processes: rated safe when they refuse full access.
const char* const kSelfProtecting[] = {"kav.exe", "kavsvc.exe", "avp.exe"};

// The image path of a process: GetModuleFileNameExA, else (from Vista on)
// QueryFullProcessImageNameA with the limited query right.
std::string ImagePath(platform::IProcesses& processes, uint32_t pid) {
  // The block closes the first handle before the second, weaker one is opened. When both ways fail
  // the result is empty, and Scan then names the process by its snapshot entry.
  std::string path;
  {
    ScopedProcess process(processes, pid,
                          platform::kProcessQueryInformation | platform::kProcessVmRead);
    if (process && processes.ModuleFileName(process.Get(), &path) && !path.empty()) return path;
  }
  ScopedProcess limited(processes, pid, platform::kProcessQueryLimitedInformation);
  if (limited && processes.FullImageName(limited.Get(), &path)) return path;
  return std::string();
}

// NT paths of the kernel's own: "\SystemRoot\..." for the early processes
// (started by a process below id 20), "\??\C:\..." for others.
void FixKernelPath(std::string& data, uint32_t parentPid, const std::string& windowsFolder) {
  if (parentPid < kTaskSystemPidLimit && StartsWithNoCase(data, "\\SystemRoot")) {
    ReplaceAllNoCase(data, "\\SystemRoot", windowsFolder);
  } else if (data.compare(0, 4, "\\??\\") == 0) {
    ReplaceAllNoCase(data, "\\??\\", "");
  }
}

}  // namespace

std::string FileNameOfPath(const std::string& path) {
  const size_t slash = FindLastChar(path, '\\');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

CTaskModule::~CTaskModule() {
  for (HIJACK_INFO* record : m_records) DestroyRecord(record);
}

std::string CTaskModule::MemoryText(uint64_t bytes) {
  static const char* const kUnits[] = {"Byte", "KB", "MB", "GB"};
  double value = static_cast<double>(bytes);
  int unit = 0;
  // The comparison is strict, so 1024 bytes stay "1024.00Byte". 5242880 bytes are divided twice,
  // to 5120 and then 5, and give "5.00MB"; from GB on the number just grows.
  while (value > 1024 && unit < 3) {
    value /= 1024;
    ++unit;
  }
  return FormatText(kFactBuffer, "%.2f%s", value, kUnits[unit]);
}

// The DLL is the text between the first blank after "rundll32" and the next comma, without its
// quotes: rundll32.exe "C:\a b\x.dll",Run gives C:\a b\x.dll. On false, *dll is left untouched.
bool CTaskModule::RundllTarget(const std::string& commandLine, std::string* dll) {
  const size_t program = FindNoCase(commandLine, "rundll32");
  if (program == std::string::npos) return false;
  const size_t space = commandLine.find(' ', program);
  if (space == std::string::npos) return false;
  size_t start = space + 1;
  if (start < commandLine.size() && commandLine[start] == '"') ++start;
  const size_t comma = commandLine.find(',', start);
  if (comma == std::string::npos) return false;
  size_t end = comma;
  // Testing end > start keeps the opening quote from being taken for the closing one when nothing
  // stands between it and the comma; otherwise the length below would wrap around.
  if (end > start && commandLine[end - 1] == '"') --end;
  *dll = commandLine.substr(start, end - start);
  return true;
}

bool CTaskModule::IsCriticalProcess(const std::string& name, const std::string& imagePath) {
  static const char* const kCritical[] = {"smss.exe",    "csrss.exe", "winlogon.exe", "wininit.exe",
                                          "services.exe", "lsass.exe", "svchost.exe"};
  const std::string systemFolder = platform::Get().System().GetSystemDirectory();
  for (const char* critical : kCritical) {
    // A known image must lie in the system folder itself: "C:\Temp\svchost.exe" is not critical
    // despite its name. The name decides only when there is no path.
    if (imagePath.empty() ? EqualsNoCase(name, critical)
                          : EqualsNoCase(imagePath, systemFolder + "\\" + critical))
      return true;
  }
  return false;
}

void CTaskModule::Load(std::vector<HIJACK_INFO*>& items) {
  // Records left by a scan that failed half-way belong to nobody: drop them.
  for (HIJACK_INFO* record : m_records) DestroyRecord(record);
  m_records.clear();

  Scan();
  const uint32_t mode = Settings().scanQueryMode;
  // The library and file steps are passed as callbacks that work on m_records, so Scan must have
  // filled it first. TrustAndAdvice follows because its texts and ticks depend on the level
  // reached by then.
  RateRecords(mode, m_records, [this] { ApplyLibrary(m_records); }, [this] { ReadFileFacts(); });
  TrustAndAdvice();

  items.insert(items.end(), m_records.begin(), m_records.end());
  // The records now belong to `items`. Without this the next Load or the destructor would destroy
  // them a second time.
  m_records.clear();
}

// Each group of facts is read through a handle of its own with just the rights it needs, so a
// process that refuses one request loses that fact and still gets a record with the others.
void CTaskModule::Scan() {
  auto& platform = platform::Get();
  auto& processes = platform.Processes();
  const bool nt = OsIsNt();
  const bool nt5 = nt && OsIsNt5OrLater();
  const bool nt6 = nt && OsIsMajor6();
  // Comes before the first process is opened, because the privilege widens the access Windows
  // grants to processes of other accounts.
  if (nt6) platform.System().EnableDebugPrivilege();
  const std::string hostPath = platform.System().GetHostExecutablePath();
  const std::string windowsFolder = platform.System().GetWindowsDirectory();

  std::vector<platform::ProcessEntry> entries;
  if (!processes.Snapshot(&entries)) return;
  for (const platform::ProcessEntry& entry : entries) {
    if (entry.pid <= kTaskSystemPidLimit) continue;
    HIJACK_INFO* record = CreateRecord();
    InitRecord(kTaskGroup, record, kTaskGroupCode);
    // The record is stored before it is filled: if a later step throws, the next Load or the
    // destructor still finds and frees it.
    m_records.push_back(record);
    record->number2 = entry.pid;

    std::string data;
    if (nt) {
      data = ImagePath(processes, entry.pid);
      FixKernelPath(data, entry.parentPid, windowsFolder);
      if (nt5) {
        // The command line; one that cannot be read, or that is a kernel
        // path, is shown as the image path.
        if (nt6) SetText(record->value, data);
        ScopedProcess process(processes, entry.pid,
                              platform::kProcessQueryInformation | platform::kProcessVmRead |
                                  platform::kProcessVmWrite | platform::kProcessVmOperation);
        std::string commandLine;
        // The test for an empty command line also guards the look at its first character below.
        // When the read fails, `value` keeps the image path or gets it further down.
        if (process && processes.CommandLine(process.Get(), &commandLine) && !commandLine.empty()) {
          TruncateToBuffer(commandLine);
          SetText(record->value, commandLine[0] == '\\' ? data : commandLine);
        }
      }
      ScopedProcess query(processes, entry.pid, platform::kProcessQueryInformation);
      if (query) {
        std::string owner;
        if (processes.Owner(query.Get(), &owner)) SetText(record->keyPath, owner);
        uint64_t workingSet = 0;
        if (processes.WorkingSet(query.Get(), &workingSet) && workingSet > 0)
          SetText(record->clsid, MemoryText(workingSet));
      }
    } else {
      data = entry.exeFile;
    }
    if (!data.empty()) {
      std::string longForm;
      // An 8.3 form such as "C:\PROGRA~1" would not equal the long paths that the host and library
      // comparisons use. If the lookup fails the path stays as it was.
      if (platform.Files().GetLongPathName(data, &longForm) == platform::kErrorSuccess && !longForm.empty())
        data = longForm;
    }
    TruncateToBuffer(data);
    SetText(record->data, data);
    // A path without a backslash, the empty one included, gives way to the snapshot's file name.
    // The name is fixed before the rundll32 step below, so it stays that of the running program.
    const std::string name =
        FindLastChar(data, '\\') == std::string::npos ? entry.exeFile : FileNameOfPath(data);
    SetText(record->name, name);
    SetText(record->filePath, data);
    if (IsEmpty(record->value)) SetText(record->value, data);

    // A rundll32 process stands for the DLL it runs.
    std::string dll;
    if (ContainsNoCase(data, "rundll32") && !IsEmpty(record->value) &&
        RundllTarget(Text(record->value), &dll)) {
      // From here on the file facts, trust and library path rules judge the DLL, while name and
      // value still describe rundll32. Remove relies on this mismatch to see that filePath is not
      // the process's own image.
      SetText(record->filePath, dll);
      SetText(record->data, dll);
    }

    // Built-in rules: the host's own process, and the self-protecting
    // antivirus processes that refuse full access.
    if (EqualsNoCase(Text(record->filePath), hostPath)) record->level = kLevelSafe;
    for (const char* guarded : kSelfProtecting) {
      if (!EqualsNoCase(name, guarded)) continue;
      // The handle is only a probe and is closed at once; a process that grants full access keeps
      // its level.
      ScopedProcess full(processes, entry.pid, platform::kProcessAllAccess);
      if (!full) record->level = kLevelSafe;
    }
  }
}

void CTaskModule::ApplyLibrary(const std::vector<HIJACK_INFO*>& records) {
  if (!m_library.Load(CLibFile::PathInEngineFolder(kTaskLibraryFile), Coding::kInverted)) return;
  // The path is a copy because it gets expanded. The two views own no text, so m_library must not
  // be reloaded before the last record is rated.
  struct Entry {
    std::string path;  // expanded; empty matches every path
    std::string_view description;
    std::string_view level;
  };
  // The library records of each lower-cased name, in file order.
  std::unordered_map<std::string, std::vector<Entry>> byName;
  m_library.ForEachRecord([&byName](const TextRecordView& fields) {
    if (fields.empty() || fields[0].empty()) return true;
    // Missing trailing fields become empty: without a path the entry fits every path, and without
    // a level it leaves the record's level alone.
    Entry entry{fields.size() > 1 ? std::string(fields[1]) : std::string(),
                fields.size() > 2 ? fields[2] : std::string_view(),
                fields.size() > 3 ? fields[3] : std::string_view()};
    ExpandLibraryPath(entry.path);
    byName[ToLower(std::string(fields[0]))].push_back(std::move(entry));
    return true;
  });
  if (byName.empty()) return;
  for (HIJACK_INFO* record : records) {
    if (!record) continue;
    auto found = byName.find(ToLower(Text(record->name)));
    if (found == byName.end()) continue;
    for (const Entry& entry : found->second) {
      // The loop goes on after a match, so the last one wins. If a general entry gives level 3 and
      // a later one for "C:\b\a.exe" gives 1, that file ends at 1 and its namesakes elsewhere at
      // 3.
      if (!entry.path.empty() && !EqualsNoCase(entry.path, Text(record->data))) continue;
      SetText(record->description, std::string(entry.description));
      if (!entry.level.empty())
        record->level = static_cast<int32_t>(std::atol(std::string(entry.level).c_str()));
    }
  }
}

void CTaskModule::ReadFileFacts() {
  // A process's image is read where it runs from, not from the 32-bit
  // system folder a 32-bit engine on 64-bit Windows is redirected to.
  ScopedFileRedirectionOff redirectionOff;
  for (HIJACK_INFO* record : m_records) {
    const std::string filePath = Text(record->filePath);
    const bool fileFound = FileExists(filePath);
    std::string versionDescription, company, version, md5;
    if (fileFound) {
      FileVersionStrings(filePath, &versionDescription, kFactBuffer, &company, kFactBuffer);
      FileVersion(filePath, &version, kFactBuffer);
      FileMd5Hex(filePath, &md5, 33, kMd5LimitStartup);
    }
    const uint32_t size = fileFound ? FileSize(filePath) : 0;
    if (IsEmpty(record->description)) SetText(record->description, versionDescription);
    SetText(record->groupCode, kTaskGroupCode);

    SetTextF(record->details[0], kFmtName, Text(record->name));
    SetTextF(record->details[1], kFmtGroup, Text(record->groupCode), GetGroupName(record->group));
    SetTextF(record->details[2], kFmtPath, filePath.c_str());
    SetTextF(record->details[3], kFmtCommandLine, Text(record->value));
    SetTextF(record->details[4], kFmtFileDescription, versionDescription.c_str());
    SetTextF(record->details[5], kFmtMaker, company.c_str());
    if (fileFound) {
      // Whole division: a file below 1024 bytes shows 0. The cloud query further down gets the
      // undivided size.
      SetTextF(record->details[6], kFmtFileSize, size / 1024);
      SetTextF(record->details[7], kFmtFileVersion, version.c_str());
      SetTextF(record->details[kLineMd5], kFmtMd5, md5.c_str());
    } else {
      // A process whose image is gone (or unknown) says so instead of
      // showing an empty file.
      SetText(record->details[6], kDetailFileNotFound);
      SetText(record->details[7], "");
      SetText(record->details[kLineMd5], "");
    }
    // A missing file is queued too, with an empty digest and size 0.
    if (IsOpen()) Add(m_records, filePath.c_str(), md5.c_str(), size);
  }
}

void CTaskModule::TrustAndAdvice() {
  CTrustQuery trust;
  for (HIJACK_INFO* record : m_records) {
    const std::string filePath = Text(record->filePath);
    // Trust is settled before the texts are chosen, so a trusted file rated 4 becomes safe and
    // gets neither the danger advice nor the tick that goes with it.
    if (record->level > 1 && !filePath.empty() && trust.OwnOrTrusted(filePath))
      record->level = kLevelSafe;
    if (record->level > 3) {
      SetText(record->repairMethod, kTaskRepairDelete);
      SetText(record->details[kLineAdvice], kAdviceDanger);
      record->ticked = 1;
    } else {
      SetText(record->details[kLineAdvice], AdviceForLevel(record->level));
      SetText(record->repairMethod, kTaskRepairEnd);
    }
    // Written before the replacements below: for levels 2 and 4 this line keeps the general text
    // while repairMethod gets the resource string. Levels above 4 keep the delete text in both.
    SetTextF(record->details[kLineAdvice + 1], kFmtRepairMethod, Text(record->repairMethod));
    if (record->level == 2) {
      SetText(record->repairMethod, LoadResourceString(kResMalwareDelete));
      record->ticked = 1;
    } else if (record->level == 4) {
      SetText(record->repairMethod, LoadResourceString(kResEndProcess));
    }
  }
}

int CTaskModule::MatchResult(HIJACK_INFO* item, const SMART_QUERY_RESULT& result) {
  return ApplyCloudResult(item, DetailMd5Text(item, kLineMd5), result);
}

}  // namespace talvor

// The hosts file (O1): lines that redirect host names, a hosts file in the
// Windows help folder, and a hosts file grown too large.
//
// Every rewrite of the hosts file is written in full to a temporary file in
// the hosts file's own folder, read back, and only then moved over the hosts
// file, so that a failure at any point leaves either the old or the new file,
// never none or half of one.
#include <memory>
#include <string>

#include "engine/hijack_record.h"
#include "engine/item_types.h"
#include "engine/vocabulary.h"
#include "platform/codepage.h"
#include "platform/platform.h"
#include "scanners/browser/settings/findings.h"
#include "scanners/browser/settings/fix_module.h"
#include "scanners/browser/settings/hosts_lines.h"
#include "system/file_facts.h"
#include "system/file_replace.h"
#include "system/paths.h"
#include "system/registry.h"
#include "system/repair.h"
#include "system/repair_log.h"

namespace talvor {
namespace {

using platform::kErrorSuccess;

constexpr uint32_t kTypeLocation = 43;
constexpr uint32_t kTypeContent = 44;
// A hosts file whose size in whole kilobytes exceeds 300 KB is oversized.
constexpr uint64_t kSizeLimit = 0x4B000;

const char kHelpFolderHosts[] = "%SystemRoot%\\Help\\hosts";
const char kTcpipParameters[] = "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters";
const char kBackupName[] = "HOSTS.BAT.Kovo";
const char kReplacementName[] = "HOSTS.Kovo.tmp";
const char kOversizedText[] = "hosts文件存在异常";
const char kOversizedDesc[] = "hosts文件";
const char kBackedUpTo[] = "已删除并备份到";
const char kRepairMethod[] = "如果您选择修复此项，我们将把host表中此项删除";

std::string FolderOf(const std::string& path) {
  const size_t slash = FindLastChar(path, '\\');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The hosts file: the DataBasePath folder on the NT family (the driver
// folder when it cannot be read), the Windows folder on Windows 9x.
std::string HostsPath() {
  std::string path;
  if (OsIsNt()) {
    uint32_t type = platform::kRegSz;
    std::string folder;
    if (ReadValue(platform::kHkeyLocalMachine, kTcpipParameters, "DataBasePath", &type, &folder) &&
        type == platform::kRegSz)
      path = folder + "\\HOSTS";
    else
      path = "%WinSystem%\\DRIVERS\\ETC\\HOSTS";
  } else {
    path = "%SystemRoot%\\HOSTS";
  }
  ExpandPlaceholders(path);
  return path;
}

std::string CleanedCopyPath() {
  std::string temp = platform::Get().System().GetTempPath();
  if (temp.empty() || temp.back() != '\\') temp += '\\';
  return temp + "hosts";
}

bool ReadAll(const std::string& path, std::string* bytes) {
  return platform::Get().Files().ReadFile(path, bytes) == kErrorSuccess;
}

// Writes `bytes` as `target` through a file beside it (file_replace.h) and
// logs the change. A hosts file held by force is removed with the anti-rootkit
// helper, then the new file moves in (its whole text is safe in the file
// beside it).
bool ReplaceFile(const std::string& target, const std::string& bytes) {
  const auto forceFree = [&target]() {
    if (OsIsWin7AfterRelease()) return false;
    return KillFileWithHelper(EngineFilePath("Karst.dll"), target);
  };
  if (!ReplaceFileStaged(target, bytes, kReplacementName, forceFree)) return false;
  RepairLog().AddFileLine(target, false);
  return true;
}

class CHostsFinding : public CHijackItem {
 public:
  CHostsFinding(uint32_t type, int32_t level, const std::string& path, const std::string& lineText,
                uint32_t rewrite = 0)
      : m_rewrite(rewrite) {
    m_type = type;
    m_level = level;
    CopyItemText(m_data, ExpandedCopy(path));
    CopyItemText(m_lineText, lineText);
  }

  uint32_t Finalize() override {
    const uint32_t group = CHijackItem::Finalize();
    SetText(m_info->description, m_lineText);
    return group;
  }

  // The whole-file finding installs the cleaned copy of the scan; a line
  // finding comments out its own line.
  int Fix() override { return m_rewrite ? InstallCleanedCopy() : CommentOutOwnLine(); }

  char m_lineText[kItemTextSize] = {};
  uint32_t m_rewrite = 0;
  std::string m_rawLine;      // the line as the file holds it (squeezed, cut)
  bool m_haveCleaned = false;  // the scan prepared a cleaned copy
  std::string m_cleaned;      // its bytes
  std::string m_cleanedPath;  // where the scan wrote it; empty when it could not
  std::string m_scanned;      // the hosts file as the scan read it

 private:
  int InstallCleanedCopy() {
    if (!m_haveCleaned) return 0;
    const std::string hosts = m_data;
    // When the file changed since the scan (its lines repaired one by one, or
    // written by another program), its present text is cleaned instead, so
    // that nothing added since is lost.
    std::string target = m_cleaned;
    std::string current;
    const bool readable = ReadAll(hosts, &current);
    if (readable && current != m_scanned) target = ScanHostsText(current).cleaned;
    if (readable && current == target) return 1;
    if (!ReplaceFile(hosts, target)) return 0;
    if (!m_cleanedPath.empty()) platform::Get().Files().DeleteFile(m_cleanedPath);
    return 1;
  }

  int CommentOutOwnLine() {
    const std::string hosts = m_data;
    std::string current;
    if (!ReadAll(hosts, &current)) return FileExists(hosts) ? 0 : 1;
    bool found = false;
    const std::string changed = CommentOutHostsLine(current, m_rawLine, &found);
    if (!found) return 1;  // the line is no longer there
    return ReplaceFile(hosts, changed) ? 1 : 0;
  }
};

void FillDetails(CHijackItem& finding) {
  HIJACK_INFO* record = finding.m_info;
  SetText(record->name, ItemTypeName(finding.m_type));
  SetText(record->data, finding.m_data);
  SetText(record->repairMethod, kRepairMethod);
  SetTextF(record->details[0], kFmtName, Text(record->name));
  SetTextF(record->details[1], kFmtGroup, Text(record->groupCode), GetGroupName(record->group));
  SetTextF(record->details[2], kFmtDescription, Text(record->description));
  SetTextF(record->details[3], kFmtPath, Text(record->data));
  SetTextF(record->details[15], kFmtRepairMethod, Text(record->repairMethod));
}

CHijackItem* Keep(CFixModule& module, std::unique_ptr<CHijackItem> finding) {
  finding->Finalize();
  FillDetails(*finding);
  return module.AddFinding(std::move(finding));
}

// An oversized hosts file is moved aside at scan time: the backup is written
// and read back equal before the original is removed. True when that
// happened; false leaves the file in place for the line scan.
bool MoveOversizedAside(CFixModule& module, const std::string& hosts, const std::string& backup) {
  auto& files = platform::Get().Files();
  if (!platform::Get().AllowScanChange("moving the oversized hosts file " + hosts + " to " + backup)) return false;
  std::string original, saved;
  if (!ReadAll(hosts, &original)) return false;
  if (files.WriteFile(backup, original, platform::WriteMode::kCreateAlways) != kErrorSuccess) return false;
  if (!ReadAll(backup, &saved) || saved != original) return false;
  files.SetAttributes(hosts, platform::kFileAttributeNormal);
  RepairLog().Begin();
  const bool removed = files.DeleteFile(hosts) == kErrorSuccess;
  if (removed) RepairLog().AddFileLine(hosts, false);
  RepairLog().End();
  if (!removed) return false;

  auto finding = std::make_unique<CHostsFinding>(kTypeContent, 4, hosts, kOversizedText, 1);
  CopyItemText(finding->m_desc, kOversizedDesc);
  CHijackItem* kept = Keep(module, std::move(finding));
  SetText(kept->m_info->backupPath, std::string(kBackedUpTo) + backup);
  return true;
}

void ScanHostsFile(CFixModule& module) {
  Keep(module, std::make_unique<CFileFinding>(kTypeLocation, 3, kHelpFolderHosts));

  const std::string hosts = HostsPath();
  const std::string backup = FolderOf(hosts) + "\\" + kBackupName;
  auto& files = platform::Get().Files();
  platform::FileInfo info;
  if (files.GetInfo(hosts, &info) != kErrorSuccess || (info.attributes & platform::kFileAttributeDirectory)) return;
  if ((info.size & ~uint64_t{1023}) > kSizeLimit && MoveOversizedAside(module, hosts, backup)) return;

  std::string bytes;
  if (!ReadAll(hosts, &bytes)) return;
  const HostsScan scan = ScanHostsText(bytes);

  // The cleaned copy in the temporary folder, as the scan leaves it.
  const std::string cleanedPath = CleanedCopyPath();
  bool written = false;
  bool prepared = true;
  if (platform::Get().AllowScanChange("writing the cleaned hosts copy " + cleanedPath)) {
    written = files.WriteFile(cleanedPath, scan.cleaned, platform::WriteMode::kCreateAlways) == kErrorSuccess;
    prepared = written;
  }

  for (const HostsLineFinding& line : scan.findings) {
    // A file saved as UTF-8 shows its lines in engine text.
    const std::string shown = scan.utf8Bom ? platform::Utf8ToGbk(line.text) : line.text;
    auto finding = std::make_unique<CHostsFinding>(kTypeContent, line.level, hosts, shown);
    finding->m_rawLine = line.text;
    CopyItemText(finding->m_desc, shown);
    Keep(module, std::move(finding));
  }
  if (!scan.suspiciousLines) return;
  auto whole = std::make_unique<CHostsFinding>(kTypeContent, scan.wholeFileLevel, hosts, "", 1);
  whole->m_haveCleaned = prepared;
  whole->m_cleaned = scan.cleaned;
  whole->m_cleanedPath = written ? cleanedPath : std::string();
  whole->m_scanned = bytes;
  Keep(module, std::move(whole));
}

}  // namespace

TALVOR_FIX_GROUP(hosts_file) { group.Add(FixScan::kHostsFile, &ScanHostsFile); }

}  // namespace talvor

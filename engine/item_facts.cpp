// EngGetItemFacts: evidence about an item's registry key and file, for hosts
// that show or keep it (an analyst's listing, a comparison of two scans).
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "engine/item_facts.h"

#include "engine/hijack_record.h"
#include "platform/platform.h"
#include "scanners/startup/run_module.h"
#include "scanners/system/task_module.h"
#include "system/display_text.h"
#include "system/file_facts.h"
#include "system/paths.h"
#include "system/trust.h"
#include "talvor/talvor.h"

namespace talvor {
namespace {

// One trust library for every item's facts until the machine changes: a
// host asks for the facts of each item in turn, and loading the library for
// each of thousands of items exhausts what a process can load and unload.
std::unique_ptr<CTrustQuery>& FactsTrustSlot() {
  static std::unique_ptr<CTrustQuery> trust;
  return trust;
}

void ForgetFactsTrust() { FactsTrustSlot().reset(); }

CTrustQuery& FactsTrust() {
  static const bool listening = (platform::AddInstallListener(&ForgetFactsTrust), true);
  (void)listening;
  auto& trust = FactsTrustSlot();
  if (!trust) trust = std::make_unique<CTrustQuery>();
  return *trust;
}

using platform::Get;

constexpr uint64_t kFileTimeTicksPerSecond = 10000000ull;
constexpr int64_t kSecondsFrom1601To1970 = 11644473600ll;

bool IsRootKey(uint32_t root) {
  return root == platform::kHkeyClassesRoot || root == platform::kHkeyCurrentUser ||
         root == platform::kHkeyLocalMachine || root == platform::kHkeyUsers ||
         root == platform::kHkeyCurrentConfig;
}

// The item's file: the one the scan located; for a disabled Startup file,
// which no longer lies where it will be restored to, its copy in the store.
std::string ItemFile(const HIJACK_INFO& item) {
  std::string file = Text(item.filePath);
  if (item.group == kRunGroup && item.kind == kRunKindFile && item.ticked == 0 && !FileExists(file))
    file = Text(item.backupPath);
  return file;
}

// The key that holds the item: its key path; for a disabled Run value, the
// store key that holds it now. Empty when the item has no registry key.
std::string ItemKey(const HIJACK_INFO& item) {
  if (!IsRootKey(item.rootKey)) return std::string();
  if (item.group == kRunGroup && item.kind == kRunKindRegistry && item.ticked == 0)
    return Text(item.backupPath);
  return Text(item.keyPath);
}

class FactLines {
 public:
  void Add(const char* name, const std::string& value) {
    m_text += name;
    m_text += '=';
    m_text += EscapeControls(value);
    m_text += '\n';
  }
  const std::string& Text() const { return m_text; }

 private:
  std::string m_text;
};

void AddFileFacts(const std::string& path, FactLines& facts) {
  if (path.empty()) return;
  auto& files = Get().Files();
  platform::FileInfo info;
  if (files.GetInfo(path, &info) != platform::kErrorSuccess ||
      (info.attributes & platform::kFileAttributeDirectory)) {
    facts.Add("fileExists", "0");
    return;
  }
  facts.Add("fileExists", "1");
  facts.Add("size", std::to_string(info.size));
  // The digests come from the read the scan made of the file, when it did.
  FileContentFacts content;
  if (ReadFileContentFacts(path, kFactDigests | kFactVersion, &content) && content.digestsRead) {
    facts.Add("md5", DigestToHex(content.md5));
    facts.Add("sha256", DigestToHex(content.sha256) + DigestToHex(content.sha256 + 16));
  }
  std::string version;
  if (FileVersion(path, &version) && !version.empty()) facts.Add("version", version);
  std::string signedState, signer;
  if (FactsTrust().QueryFileSigner(path, &signedState, &signer)) facts.Add("signed", signedState);
  if (!signer.empty()) facts.Add("signer", signer);
  const std::string modified = IsoUtcTime(info.lastWriteTime);
  if (!modified.empty()) facts.Add("fileModified", modified);
  const std::string created = IsoUtcTime(info.creationTime);
  if (!created.empty()) facts.Add("fileCreated", created);
}

bool IsUserHiveFile(const std::string& hostPath) {
  const size_t slash = hostPath.find_last_of("/\\");
  const std::string name = slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
  return EqualsNoCase(name, "NTUSER.DAT") || EqualsNoCase(name, "UsrClass.dat");
}

bool IsBelowFolder(const std::string& path, const std::string& folder) {
  return !folder.empty() && path.size() > folder.size() + 1 && StartsWithNoCase(path, folder) &&
         path[folder.size()] == '\\';
}

}  // namespace

std::string IsoUtcTime(uint64_t fileTime) {
  if (fileTime == 0) return std::string();
  const int64_t seconds = static_cast<int64_t>(fileTime / kFileTimeTicksPerSecond) - kSecondsFrom1601To1970;
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Civil date of a day count from 1970-01-01 (proleptic Gregorian calendar).
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t dayOfEra = z - era * 146097;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t mp = (5 * dayOfYear + 2) / 153;
  const int64_t day = dayOfYear - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  char text[96];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ",
                static_cast<long long>(year), static_cast<long long>(month), static_cast<long long>(day),
                static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                static_cast<long long>(rest % 60));
  return text;
}

std::string ItemFactsText(const HIJACK_INFO& item) {
  FactLines facts;
  {
    // A process's image is read where the process scan read it: with
    // file-system redirection off.
    std::optional<ScopedFileRedirectionOff> redirectionOff;
    if (item.group == kTaskGroup) redirectionOff.emplace();
    AddFileFacts(ItemFile(item), facts);
  }

  bool perUser = false;
  const std::string keyPath = ItemKey(item);
  if (!keyPath.empty()) {
    auto& registry = Get().Registry();
    platform::KeyHandle key = 0;
    if (registry.OpenKey(item.rootKey, keyPath, platform::kKeyRead, &key) == platform::kErrorSuccess) {
      uint64_t written = 0;
      if (registry.QueryKeyLastWrite(key, &written) == platform::kErrorSuccess) {
        const std::string text = IsoUtcTime(written);
        if (!text.empty()) facts.Add("keyLastWrite", text);
      }
      std::string hive;
      if (registry.QueryKeyHiveFile(key, &hive) == platform::kErrorSuccess && !hive.empty()) {
        perUser = IsUserHiveFile(hive);
        facts.Add("hive", hive);
      }
      registry.CloseKey(key);
    }
  }

  // The profile belongs to the items of the current user only: those whose
  // key lies in the user's hives, and files listed from the user's folders.
  platform::ProfileInfo profile;
  if (Get().System().GetCurrentProfile(&profile)) {
    if (!IsRootKey(item.rootKey)) perUser = IsBelowFolder(Text(item.keyPath), profile.windowsPath);
    if (perUser) {
      if (!profile.name.empty()) facts.Add("profile", profile.name);
      if (!profile.sid.empty()) facts.Add("sid", profile.sid);
    }
  }
  return facts.Text();
}

}  // namespace talvor

extern "C" TALVOR_API int TALVOR_CDECL EngGetItemFacts(const HIJACK_INFO* item, char* buffer,
                                                       uint32_t size) {
  if (!item) return 0;
  try {
    const std::string text = talvor::ItemFactsText(*item);
    const uint32_t needed = static_cast<uint32_t>(text.size() + 1);
    if (buffer && size >= needed) std::memcpy(buffer, text.c_str(), needed);
    return static_cast<int>(needed);
  } catch (...) {
    return 0;
  }
}

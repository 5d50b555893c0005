/*
 * Connects the helper logic in plugins to the machine backend. One adapter object answers the
 * logic's requests for files, registry keys and warnings, and the helper procedures are entered in
 * the backend's table under their DLL names. The adapter holds no data of its own: it asks
 * platform::Get() at the moment of use, so a platform installed later is picked up without
 * registering again. Listeners for scans and installs drop what the trust logic remembers.
 */
#include "platform/machine/helpers/stand_in_helpers.h"

#include <memory>

#include "platform/codepage.h"
#include "platform/machine/builtin_helpers.h"
#include "platform/machine/machine_warnings.h"
#include "platform/platform.h"
#include "plugins/cloud_logic.h"
#include "plugins/helper_files.h"
#include "plugins/karst_logic.h"
#include "plugins/trust_logic.h"

namespace talvor::machine {
namespace {

// Limit for ReadEngineFile, 16,777,216 bytes. A file of exactly this size is still read, since
// ReadFile refuses only larger ones.
constexpr size_t kMaxDataFileBytes = 16u * 1024 * 1024;

// The helpers' file access: the machine's files and the engine's folder as
// the platform in use shows them.
class CMachineHelperFiles : public plugins::IHelperFiles {
 public:
  // The size is checked twice: first from the file's information, so that an oversized file is not
  // loaded at all, then on the bytes read, as the file may have grown in between. After a false
  // result *bytes may hold data, so go by the return value.
  bool ReadFile(const std::string& path, size_t maxBytes, std::string* bytes) override {
    platform::FileInfo info;
    auto& files = platform::Get().Files();
    if (files.GetInfo(path, &info) != platform::kErrorSuccess) return false;
    if ((info.attributes & platform::kFileAttributeDirectory) || info.size > maxBytes) return false;
    return files.ReadFile(path, bytes) == platform::kErrorSuccess && bytes->size() <= maxBytes;
  }
  bool ReadEngineFile(const std::string& name, std::string* bytes) override {
    std::string folder = platform::Get().System().GetEngineFolder();
    if (folder.empty()) return false;
    if (folder.back() != '\\') folder += '\\';
    // Stays in scope until ReadFile has returned; the result is computed before its destructor
    // runs.
    platform::EngineFolderAccess engineFolder;
    return ReadFile(folder + name, kMaxDataFileBytes, bytes);
  }
  // A folder has no stamp. Both outputs are written only on success.
  bool FileStamp(const std::string& path, uint64_t* size, uint64_t* writeTime) override {
    platform::FileInfo info;
    if (platform::Get().Files().GetInfo(path, &info) != platform::kErrorSuccess ||
        (info.attributes & platform::kFileAttributeDirectory))
      return false;
    *size = info.size;
    *writeTime = info.lastWriteTime;
    return true;
  }
  bool KnowsStamps() const override { return true; }
  // Builds the path just as ReadEngineFile does, so a stamp and the contents belong to the same
  // file.
  bool EngineFileStamp(const std::string& name, uint64_t* size, uint64_t* writeTime) override {
    std::string folder = platform::Get().System().GetEngineFolder();
    if (folder.empty()) return false;
    if (folder.back() != '\\') folder += '\\';
    platform::EngineFolderAccess engineFolder;
    return FileStamp(folder + name, size, writeTime);
  }
  // *size is the length of the whole file, not of the part read, and it is already set when the
  // read itself fails.
  bool ReadFileStart(const std::string& path, size_t count, std::string* bytes, uint64_t* size) override {
    std::unique_ptr<platform::IFileReader> file;
    if (platform::Get().Files().OpenForReading(path, &file) != platform::kErrorSuccess) return false;
    *size = file->Size();
    return file->ReadAt(0, count, bytes) == platform::kErrorSuccess;
  }
  bool FileExists(const std::string& path) override {
    platform::FileInfo info;
    return platform::Get().Files().GetInfo(path, &info) == platform::kErrorSuccess &&
           !(info.attributes & platform::kFileAttributeDirectory);
  }
  // Replaces the whole attribute set with "normal" instead of removing single flags.
  bool ClearAttributes(const std::string& path) override {
    return platform::Get().Files().SetAttributes(path, platform::kFileAttributeNormal) ==
           platform::kErrorSuccess;
  }
  // Hands on the platform's own error code, unlike the neighbours that reduce it to a bool.
  long RemoveFile(const std::string& path) override {
    return platform::Get().Files().DeleteFile(path);
  }
  bool GrantAccess(const std::string& path) override {
    // Here 1 means success, not kErrorSuccess as in the other calls.
    return platform::Get().Files().GrantAccess(path) == 1;
  }
  std::string WideToAnsi(const std::u16string& text) override { return platform::Utf16ToGbk(text); }
  // Names are appended, so earlier contents of *names stay. A key without subkeys gives true and
  // adds nothing.
  bool ListMachineSubkeys(const std::string& key, std::vector<std::string>* names) override {
    auto& registry = platform::Get().Registry();
    platform::KeyHandle handle = 0;
    if (registry.OpenKey(platform::kHkeyLocalMachine, key, platform::kKeyRead, &handle) !=
        platform::kErrorSuccess)
      return false;
    std::string name;
    for (uint32_t i = 0; registry.EnumKey(handle, i, &name) == platform::kErrorSuccess; ++i)
      names->push_back(name);
    registry.CloseKey(handle);
    return true;
  }
  // Also appends. Folders that match the pattern are skipped, so true with nothing added is
  // possible.
  bool ListFiles(const std::string& pattern, std::vector<FileEntry>* found) override {
    std::vector<platform::FindEntry> entries;
    if (platform::Get().Files().FindFiles(pattern, &entries) != platform::kErrorSuccess) return false;
    for (const platform::FindEntry& entry : entries)
      if (!(entry.attributes & platform::kFileAttributeDirectory))
        found->push_back({entry.name, entry.size, entry.lastWriteTime});
    return true;
  }
  std::string SystemFolder() override { return platform::Get().System().GetSystemDirectory(); }
  bool ReadMachineValue(const std::string& key, const std::string& value, std::string* bytes) override {
    auto& registry = platform::Get().Registry();
    platform::KeyHandle handle = 0;
    if (registry.OpenKey(platform::kHkeyLocalMachine, key, platform::kKeyRead, &handle) !=
        platform::kErrorSuccess)
      return false;
    uint32_t type = 0;
    // The type is dropped: the caller gets the raw bytes and must know their layout. The result is
    // kept in a variable so that the handle is closed on both outcomes.
    const bool ok = registry.QueryValue(handle, value, &type, bytes) == platform::kErrorSuccess;
    registry.CloseKey(handle);
    return ok;
  }
  void Warn(const std::string& message) override { AddMachineWarning(message); }
};

// The call at the end of a scan drops nothing, which keeps the verdicts available until the next
// scan begins.
void ForgetTrustVerdicts(bool beginning) {
  if (beginning) plugins::ForgetFileVerdicts();
}

}  // namespace

// On a repeated call the static initialiser does not run again, so the listeners are added once,
// while the adapter and the three procedures are simply set again. The adapter is static because
// SetHelperFiles receives a bare pointer that must outlive this call.
void RegisterStandInHelpers() {
  static CMachineHelperFiles files;
  plugins::SetHelperFiles(&files);
  // The trust helper's verdicts on files hold for one scan and its results;
  // what it read of one machine never serves another.
  static const bool listening = (platform::AddScanListener(&ForgetTrustVerdicts),
                                 platform::AddInstallListener(&plugins::ForgetTrustState), true);
  (void)listening;
  RegisterBuiltinHelper("kovoverify.dll", &plugins::TrustHelperProc);
  RegisterBuiltinHelper("rerarodavare.dll", &plugins::CloudHelperProc);
  RegisterBuiltinHelper("karst.dll", &plugins::KarstHelperProc);
}

}  // namespace talvor::machine

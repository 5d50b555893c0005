/*
 * Builds a Windows-like platform from a folder on the host. Opening goes in a fixed order:
 * machine.json is read and parsed, the state and the registry load, drive folders become mounts,
 * and then one platform object takes ownership of it all; a failure before that last step returns
 * null. The system facts answer from the parsed configuration and a table of environment
 * variables, and the file system takes its folders and search path from those facts. Debug lines,
 * the last open error and the host procedure belong to the process, not to a machine.
 */
#include "platform/machine/machine_platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>

#include "platform/codepage.h"
#include "platform/machine/file_services.h"
#include "platform/machine/machine_config.h"
#include "platform/machine/machine_files.h"
#include "platform/machine/machine_processes.h"
#include "platform/machine/machine_registry.h"
#include "platform/machine/machine_services.h"
#include "platform/machine/machine_state.h"
#include "platform/machine/unicode_text.h"


#ifndef TALVOR_DEFAULT_HOME
#define TALVOR_DEFAULT_HOME ""
#endif

namespace talvor::machine {

// Both names mean the same folder, with and without the closing backslash, and must change
// together. OpenMachine accepts drive folders only from A to Y, which keeps Z free for this mount.
const char kEngineFolder[] = "Z:\\Talvor\\";
const char kEngineMountRoot[] = "Z:\\Talvor";
const char kCommandLogName[] = "commands.log";

namespace {

// The process-wide values sit in function-local statics, so each is built on first use and does
// not depend on the order in which other static objects start.
std::mutex& DebugMutex() {
  static std::mutex m;
  return m;
}
std::vector<std::string>& DebugLines() {
  static std::vector<std::string> lines;
  return lines;
}
HostProc& HostProcSlot() {
  static HostProc proc = nullptr;
  return proc;
}
std::string& LastErrorSlot() {
  static std::string error;
  return error;
}

// stat follows links, so a link to a directory counts as one. OpenMachine therefore also checks
// where a drive folder really leads.
bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Resolves links and dot parts. A path that cannot be resolved gives an empty string, which then
// fails the prefix checks in OpenMachine.
std::string Real(const std::string& path) {
  char buf[4096];
  return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// Stops at three characters because the backslash of a drive root belongs to it: "C:\Temp\"
// becomes "C:\Temp", but "C:\" stays.
std::string StripTrailingBackslash(std::string path) {
  while (path.size() > 3 && path.back() == '\\') path.pop_back();
  return path;
}

// ---------------------------------------------------------------------------
class MachineSystemInfo : public platform::ISystemInfo {
 public:
  // `files` may be null: GetSpecialFolder then returns paths without making folders.
  MachineSystemInfo(const MachineConfig& config, std::string machineDir, MachineFiles* files)
      : m_config(config), m_dir(std::move(machineDir)), m_files(files) {
    m_folders = DefaultSpecialFolders(m_config);
    const std::string& win = m_config.windowsDirectory;
    // The first two characters of the Windows directory, "C:" for "C:\Windows"; the folders built
    // from it below land on the same drive.
    std::string drive = win.substr(0, 2);
    std::string profile = m_folders[platform::kCsidlProfile];
    // Major version 6 and up gets the Users and ProgramData layout; lower versions get Documents
    // and Settings and lack LOCALAPPDATA, ProgramData and PUBLIC.
    bool vista = m_config.os.major >= 6;
    // The key is lower case, so lookups ignore case, and a second definition of a name replaces
    // both its spelling and its value.
    auto def = [&](const std::string& name, const std::string& value) { m_env[LowerAscii(name)] = {name, value}; };
    def("SystemRoot", win);
    def("windir", win);
    def("SystemDrive", drive);
    def("USERPROFILE", profile);
    def("ALLUSERSPROFILE", vista ? drive + "\\ProgramData" : drive + "\\Documents and Settings\\All Users");
    def("APPDATA", m_folders[platform::kCsidlAppData]);
    if (vista) {
      def("LOCALAPPDATA", m_folders[platform::kCsidlLocalAppData]);
      def("ProgramData", drive + "\\ProgramData");
      def("PUBLIC", drive + "\\Users\\Public");
    }
    def("ProgramFiles", m_folders[platform::kCsidlProgramFiles]);
    def("CommonProgramFiles", m_folders[platform::kCsidlProgramFilesCommon]);
    std::string temp = vista ? profile + "\\AppData\\Local\\Temp" : profile + "\\Local Settings\\Temp";
    def("TEMP", temp);
    def("TMP", temp);
    def("USERNAME", m_config.userName);
    def("USERDOMAIN", m_config.computerName);
    def("COMPUTERNAME", m_config.computerName);
    def("HOMEDRIVE", drive);
    // The profile path without its drive: "C:\Users\Ann" gives "\Users\Ann", so HOMEDRIVE and
    // HOMEPATH joined name the profile again.
    def("HOMEPATH", profile.size() > 2 ? profile.substr(2) : "\\");
    def("ComSpec", win + "\\system32\\cmd.exe");
    def("PATH", win + "\\system32;" + win + ";" + win + "\\System32\\Wbem");
    def("PATHEXT", ".COM;.EXE;.BAT;.CMD;.VBS;.VBE;.JS;.JSE;.WSF;.WSH");
    if (m_config.os.platformId == platform::kPlatformNt) def("OS", "Windows_NT");
    def("PROCESSOR_ARCHITECTURE", "x86");
    def("NUMBER_OF_PROCESSORS", "1");
    // Must come last: a described variable replaces the built-in one of the same name, so "Path"
    // in the configuration takes the place of PATH above.
    for (const auto& [name, value] : m_config.environment) def(name, value);
  }

  std::string SearchPathText() {
    std::string value;
    GetEnvironmentVariable("PATH", &value);
    return ExpandEnvironmentStrings(value);
  }

  platform::OsVersion GetVersion() override { return m_config.os; }
  std::string GetUserName() override { return m_config.userName; }
  std::string GetComputerName() override { return m_config.computerName; }

  // Replaces %NAME% in one pass from left to right. A lone '%' with no partner is copied along
  // with the rest of the text.
  std::string ExpandEnvironmentStrings(const std::string& text) override {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
      if (text[i] != '%') {
        out.push_back(text[i++]);
        continue;
      }
      size_t close = text.find('%', i + 1);
      if (close == std::string::npos) {
        out += text.substr(i);
        break;
      }
      std::string name = text.substr(i + 1, close - i - 1);
      auto it = name.empty() ? m_env.end() : m_env.find(LowerAscii(name));
      if (it != m_env.end()) {
        // The inserted value is not scanned again, so a %NAME% inside it stays as it is.
        out += it->second.second;
        i = close + 1;
      } else {
        // Unknown: kept as written; the closing '%' may open the next name.
        out += text.substr(i, close - i);
        // Moves to the closing '%' instead of past it. With FOO unknown, "%FOO%windir%" first
        // yields "%FOO", then "%windir%" is read as a name and expanded.
        i = close;
      }
    }
    return out;
  }

  // Gives the stored text unexpanded and leaves `*value` alone when the name is unknown;
  // GetTempPath relies on that to try one name after another.
  bool GetEnvironmentVariable(const std::string& name, std::string* value) override {
    auto it = m_env.find(LowerAscii(name));
    if (it == m_env.end()) return false;
    *value = it->second.second;
    return true;
  }

  platform::MemoryStatus GetMemoryStatus() override {
    platform::MemoryStatus m = m_config.memory;
    // A zero total means no memory was described. The whole set is then replaced, including other
    // fields that were filled in, so the figures agree: 1024 << 20 is 1 GB in bytes.
    if (m.totalPhysical == 0) {
      m.totalPhysical = 1024ull << 20;
      m.availablePhysical = 512ull << 20;
      m.totalPageFile = 2048ull << 20;
      m.availablePageFile = 1536ull << 20;
      m.totalVirtual = 2048ull << 20;
      m.availableVirtual = 1900ull << 20;
      m.memoryLoad = 50;
    }
    return m;
  }
  // The clock of a machine stands still: times and tick count are the configured values on each
  // call, so code that waits for them to advance would not finish.
  platform::SystemTime GetLocalTime() override { return m_config.localTime; }
  platform::SystemTime GetSystemTime() override { return m_config.systemTime; }
  uint32_t GetTickCount() override { return m_config.tickCount; }
  uint32_t GetAnsiCodePage() override { return m_config.ansiCodePage; }

  std::string GetWindowsDirectory() override { return m_config.windowsDirectory; }
  std::string GetSystemDirectory() override { return m_config.windowsDirectory + "\\system32"; }
  // Tries TMP before TEMP, as Windows does, and adds the closing backslash callers expect to
  // append a file name to.
  std::string GetTempPath() override {
    std::string temp;
    if (!GetEnvironmentVariable("TMP", &temp) && !GetEnvironmentVariable("TEMP", &temp) &&
        !GetEnvironmentVariable("USERPROFILE", &temp))
      temp = m_config.windowsDirectory;
    temp = ExpandEnvironmentStrings(temp);
    if (temp.empty() || temp.back() != '\\') temp += "\\";
    return temp;
  }
  std::string GetCurrentDirectory() override {
    return m_config.currentDirectory.empty() ? GetSystemDirectory() : m_config.currentDirectory;
  }
  std::string GetHostExecutablePath() override {
    return m_config.hostProcess.empty() ? "C:\\Program Files\\Talvor\\talvor.exe" : m_config.hostProcess;
  }
  std::string GetEngineFolder() override { return kEngineFolder; }

  bool GetSpecialFolder(uint32_t csidl, bool create, std::string* path) override {
    if (csidl & 0x8000) create = true;  // CSIDL_FLAG_CREATE
    // The low byte is the folder number; the flag bits above it would make the lookup miss.
    auto it = m_folders.find(csidl & 0xFF);
    if (it == m_folders.end()) return false;
    if (create && m_files) {
      // Make every missing folder on the way.
      const std::string& p = it->second;
      // The search starts after the drive root. For "C:\Users\Ann" it makes "C:\Users", then the
      // full path, where no further backslash is found and the loop ends.
      for (size_t at = p.find('\\', 3); ; at = p.find('\\', at + 1)) {
        m_files->CreateDirectory(p.substr(0, at));
        if (at == std::string::npos) break;
      }
      // Results of the single steps are ignored, since a folder may exist already; only whether
      // the final path is there decides.
      platform::FileInfo info;
      if (m_files->GetInfo(p, &info) != platform::kErrorSuccess) return false;
    }
    *path = it->second;
    return true;
  }

  int EnableDebugPrivilege() override { return 1; }
  void OutputDebugString(const std::string& text) override { AddDebugOutput(text); }

  // The catalogue Windows keeps in the registry (a machine exported from a
  // real system has it); else the machine.json "winsock" section.
  long EnumWinsockProviders(std::vector<platform::WinsockProvider>* providers) override {
    providers->clear();
    if (m_registry && platform::ReadWinsockCatalog(*m_registry, providers) && !providers->empty())
      return platform::kErrorSuccess;
    // Drops anything the registry read put in the list, so entries of the two sources never mix.
    providers->clear();
    for (const MachineWinsockProvider& described : m_config.winsock) {
      platform::WinsockProvider p;
      p.path = described.path;
      p.protocolName = described.name;
      p.catalogEntryId = described.catalogId;
      p.protocol = static_cast<int32_t>(described.protocol);
      // Winsock marks a layered protocol with chain length 0 and a base protocol with 1.
      p.chainLength = described.layered ? 0 : 1;
      platform::ProviderIdFromText(described.providerId, p.providerId);
      providers->push_back(std::move(p));
    }
    return platform::kErrorSuccess;
  }
  void SetRegistry(platform::IRegistry* registry) { m_registry = registry; }

  bool RunHidden(const std::string& commandLine, uint32_t timeoutMs) override {
    // Nothing runs on a described machine; the command line is recorded as run.
    std::string line = platform::GbkToUtf8(commandLine);
    // Keeps one command on one log line: each line break character becomes a space, so a CR LF
    // pair leaves two.
    for (char& c : line)
      if (c == '\r' || c == '\n') c = ' ';
    // The command is remembered in its original encoding before the log is tried, so it stays
    // recorded even when the log write fails.
    m_commands.push_back(commandLine);
    if (m_dir.empty()) return true;
    // The log is a file of the machine directory: a symbolic or hard link
    // there (to a host file) is never written through.
    line += "\n";
    int fd = open((m_dir + "/" + kCommandLogName).c_str(),
                  O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    struct stat st;
    // Checks the opened descriptor, not the path, so the file cannot be swapped between check and
    // write. O_NOFOLLOW stops symbolic links; the link count catches hard ones.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink > 1) {
      close(fd);
      return false;
    }
    bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    // close runs first so that the descriptor is released even after a short write, which counts
    // as failure.
    return close(fd) == 0 && written;
  }

  std::map<uint32_t, std::string>& Folders() { return m_folders; }

 private:
  MachineConfig m_config;
  std::string m_dir;
  MachineFiles* m_files;
  std::map<uint32_t, std::string> m_folders;
  std::map<std::string, std::pair<std::string, std::string>> m_env;  // lower name -> (name, value)
  std::vector<std::string> m_commands;
  platform::IRegistry* m_registry = nullptr;
};

// Owns every part of one open machine and hands out references to them, which are valid only as
// long as this object lives.
class MachinePlatform : public FileBackedPlatform {
 public:
  MachinePlatform(std::unique_ptr<MachineState> state, std::unique_ptr<MachineRegistry> registry,
                  const MachineConfig& config, const std::string& dir,
                  std::vector<DriveMount> mounts)
      : m_state(std::move(state)),
        m_registry(std::move(registry)),
        m_liveServices(config.services, m_state.get()),
        m_services(*m_registry, m_liveServices) {
    // The system facts first: the file system takes its folders and PATH from them.
    auto system = std::make_unique<MachineSystemInfo>(config, dir, nullptr);
    FileSystemSettings settings;
    settings.windowsDirectory = system->GetWindowsDirectory();
    settings.systemDirectory = system->GetSystemDirectory();
    settings.currentDirectory = StripTrailingBackslash(system->GetCurrentDirectory());
    std::string host = system->GetHostExecutablePath();
    // Cuts the program name: "C:\Program Files\Talvor\talvor.exe" leaves "C:\Program
    // Files\Talvor".
    settings.hostProgramFolder = host.substr(0, host.find_last_of('\\'));
    settings.searchPath = system->SearchPathText();
    settings.declaredAttributes = config.fileAttributes;
    settings.deniedFiles = config.deniedFiles;
    UseFiles(std::make_unique<MachineFiles>(std::move(mounts), settings, m_state.get(), m_registry.get()));
    // Must follow UseFiles, because FileSystem() supplies the files that GetSpecialFolder creates
    // folders in.
    m_system = std::make_unique<MachineSystemInfo>(config, dir, FileSystem());
    m_system->SetRegistry(m_registry.get());
    m_processes = std::make_unique<MachineProcesses>(config, m_state.get(), m_registry.get(), host);
    m_network = std::make_unique<MachineNetwork>(config, m_state.get());
    m_urlHistory.SetDescribedEntries(config.urlCache, config.urlHistory);
  }

  platform::IRegistry& Registry() override { return *m_registry; }
  platform::ISystemInfo& System() override { return *m_system; }
  platform::IServices& Services() override { return m_services; }
  platform::IProcesses& Processes() override { return *m_processes; }
  platform::INetwork& Network() override { return *m_network; }

 private:
  std::unique_ptr<MachineProcesses> m_processes;
  std::unique_ptr<MachineNetwork> m_network;
  std::unique_ptr<MachineState> m_state;
  std::unique_ptr<MachineRegistry> m_registry;
  // Members are initialised in declaration order: this one needs m_state, and m_services needs
  // both m_registry and this one, so they have to stay below them.
  DescribedServices m_liveServices;
  RegistryServices m_services;
  std::unique_ptr<MachineSystemInfo> m_system;
};

// The engine's folder: the host folder, made when missing.
DriveMount HomeMount(const std::string& homeDir) {
  // mkdir makes only the last level, so the parent folder has to exist.
  if (!homeDir.empty() && !IsDirectory(homeDir)) mkdir(homeDir.c_str(), 0755);
  return {kEngineMountRoot, homeDir, true};
}

}  // namespace

std::string EngineHomeDir() {
  // A variable that is set but empty counts as unset.
  const char* home = std::getenv("TALVOR_HOME");
  return home && *home ? std::string(home) : std::string(TALVOR_DEFAULT_HOME);
}

std::unique_ptr<platform::IPlatform> OpenMachine(const std::string& dirIn, const std::string& homeDir,
                                                 std::string* error) {
  std::string dir = dirIn;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  auto fail = [&](const std::string& message) -> std::unique_ptr<platform::IPlatform> {
    if (error) *error = message;
    return nullptr;
  };
  if (dir.empty() || !IsDirectory(dir)) return fail(dirIn + ": no such machine directory");
  // The resolved path is the base of the containment checks below, since links on the way to the
  // machine directory itself are allowed.
  std::string dirReal = Real(dir);
  std::string jsonPath = dir + "/machine.json";
  std::string text;
  switch (ReadMachineDirFile(jsonPath, &text)) {
    case HostFileRead::kOk:
      break;
    case HostFileRead::kNotRegular:
      return fail(jsonPath + ": not a regular file (a link is never followed)");
    default:
      return fail(jsonPath + ": missing or unreadable (not a machine directory)");
  }
  MachineConfig config;
  if (!ParseMachineConfig(text, jsonPath, &config, error)) return nullptr;
  auto state = std::make_unique<MachineState>();
  if (!state->Load(dir, error)) return nullptr;
  // The registry folder is written back into: it must be the machine's own.
  std::string registryDir = dir + "/registry";
  struct stat registryStat;
  // lstat also sees a link whose target is gone; it resolves to an empty path and is refused. With
  // no registry folder the check is skipped.
  if (lstat(registryDir.c_str(), &registryStat) == 0) {
    std::string real = Real(registryDir);
    // The added slash matters: without it "/data/pc" would also accept "/data/pc2/registry".
    if (real.compare(0, dirReal.size() + 1, dirReal + "/") != 0)
      return fail(registryDir + ": leads outside the machine directory");
  }
  auto registry = std::make_unique<MachineRegistry>(registryDir, state.get());
  if (!registry->Load(error)) return nullptr;
  registry->SetDeniedKeys(config.deniedKeys);

  std::vector<DriveMount> mounts;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name.size() != 7 || LowerAscii(name.substr(0, 6)) != "drive_") continue;
      // Clearing bit 0x20 turns a lower-case letter into upper case, so drive_c and drive_C both
      // give 'C'. Other characters fall outside A to Y and are skipped.
      char letter = static_cast<char>(name[6] & ~0x20);
      if (letter < 'A' || letter > 'Y') continue;
      std::string host = dir + "/" + name;
      if (!IsDirectory(host)) continue;
      std::string real = Real(host);
      if (real.compare(0, dirReal.size() + 1, dirReal + "/") != 0) {
        // The directory handle has no owner object, so this early return must close it.
        closedir(d);
        return fail(host + ": leads outside the machine directory");
      }
      mounts.push_back({std::string(1, letter) + ":", host});
    }
    closedir(d);
  }
  if (!homeDir.empty()) mounts.push_back(HomeMount(homeDir));
  return std::make_unique<MachinePlatform>(std::move(state), std::move(registry), config, dirReal,
                                           std::move(mounts));
}

// Uses empty paths in place of a machine directory and parses "{}" to get the configuration
// defaults. With no directory, RunHidden succeeds without writing a log.
std::unique_ptr<platform::IPlatform> EmptyMachine(const std::string& homeDir) {
  auto state = std::make_unique<MachineState>();
  state->Load(std::string(), nullptr);
  auto registry = std::make_unique<MachineRegistry>(std::string(), state.get());
  registry->Load(nullptr);
  std::vector<DriveMount> mounts;
  if (!homeDir.empty()) mounts.push_back(HomeMount(homeDir));
  MachineConfig config;
  std::string ignored;
  ParseMachineConfig("{}", "machine.json", &config, &ignored);
  return std::make_unique<MachinePlatform>(std::move(state), std::move(registry), config, std::string(),
                                           std::move(mounts));
}

std::string LastOpenError() { return LastErrorSlot(); }
void SetLastOpenError(const std::string& error) { LastErrorSlot() = error; }

std::vector<std::string> TakeDebugOutput() {
  std::lock_guard<std::mutex> lock(DebugMutex());
  std::vector<std::string> lines;
  // Swapping under the lock returns and clears the list in one step, so a line added by another
  // thread is neither lost nor returned twice.
  lines.swap(DebugLines());
  return lines;
}

void AddDebugOutput(const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(DebugMutex());
    DebugLines().push_back(text);
  }
  // Printed after the lock is released, so slow output does not block other threads. Setting the
  // variable to any value, even an empty one, turns this on.
  if (std::getenv("TALVOR_DEBUG")) std::cerr << platform::GbkToUtf8(text) << std::endl;
}

void SetHostProc(HostProc proc) { HostProcSlot() = proc; }
HostProc CurrentHostProc() { return HostProcSlot(); }

}  // namespace talvor::machine

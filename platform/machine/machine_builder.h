// Machines built in code for unit tests: registry values, files with bytes and
// OS facts go into a fresh temporary machine directory (machine.json,
// registry/*.reg, drive_c/) with an engine home folder beside it, both removed
// again when the builder goes away. Texts given to the builder are GBK, like
// engine text.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/platform.h"

namespace talvor::machine {

// What MachineBuilder::Service writes for one service.
struct ServiceSpec {
  std::string imagePath;
  uint32_t type = 0x10;  // SERVICE_WIN32_OWN_PROCESS
  uint32_t start = 2;    // SERVICE_AUTO_START
  std::string displayName;
  std::string description;
  std::string serviceDll;  // Parameters\ServiceDll (REG_EXPAND_SZ) when not empty
  uint32_t state = 1;      // SERVICE_STOPPED
  uint32_t pid = 0;
};

// A running process of a built machine (machine.json "processes").
struct BuiltProcess {
  uint32_t pid = 0;
  uint32_t parentPid = 0;
  std::string imagePath;
  std::string commandLine;
  std::string owner;
  uint64_t workingSet = 0;
  std::vector<std::string> modules;  // loaded libraries after the executable
  bool accessDenied = false;         // full access refused
  std::string name;                  // snapshot name when it is not the image's file name
};

class MachineBuilder {
 public:
  MachineBuilder();  // a fresh temporary machine directory and engine home
  MachineBuilder(const MachineBuilder&) = delete;
  MachineBuilder& operator=(const MachineBuilder&) = delete;

  MachineBuilder& Os(uint32_t platformId, uint32_t major, uint32_t minor, uint32_t build,
                     const std::string& servicePack);
  MachineBuilder& UserName(const std::string& name);
  MachineBuilder& ComputerName(const std::string& name);
  MachineBuilder& Env(const std::string& name, const std::string& value);
  MachineBuilder& SpecialFolder(uint32_t csidl, const std::string& windowsPath);
  MachineBuilder& Key(platform::RootKey root, const std::string& path);
  MachineBuilder& Value(platform::RootKey root, const std::string& path, const std::string& name,
                        uint32_t type, const std::string& bytes);
  // Stored with its terminating NUL.
  MachineBuilder& String(platform::RootKey root, const std::string& path, const std::string& name,
                         const std::string& text, uint32_t type = platform::kRegSz);
  MachineBuilder& Dword(platform::RootKey root, const std::string& path, const std::string& name,
                        uint32_t value);
  // A file below a drive of the machine ("C:\\..."); parent folders are made.
  MachineBuilder& File(const std::string& windowsPath, const std::string& bytes,
                       uint32_t attributes = 0);
  MachineBuilder& Folder(const std::string& windowsPath);
  MachineBuilder& DenyFileAccess(const std::string& windowsPath);
  MachineBuilder& DenyKeyAccess(platform::RootKey root, const std::string& path);
  // A file in the engine's home folder (name may hold backslashes for subfolders).
  MachineBuilder& EngineFile(const std::string& name, const std::string& bytes);
  // A service as Windows keeps it: its key below
  // HKLM\SYSTEM\CurrentControlSet\Services with Type, Start, ImagePath
  // (REG_EXPAND_SZ, left out when empty) and DisplayName (when given), and its
  // run state in machine.json's services (only for a state other than stopped).
  MachineBuilder& Service(const std::string& name, const ServiceSpec& spec);
  // Live state: a running process; a kernel driver (its Services key with
  // Type 1 and ImagePath, and its run state); TCP and UDP endpoints.
  MachineBuilder& Process(const BuiltProcess& process);
  MachineBuilder& Driver(const std::string& name, const std::string& imagePath, uint32_t state = 4);
  MachineBuilder& Tcp(const std::string& localAddress, uint16_t localPort, const std::string& remoteAddress,
                      uint16_t remotePort, uint32_t state, uint32_t pid);
  MachineBuilder& Udp(const std::string& localAddress, uint16_t localPort, uint32_t pid);
  // Any other machine.json fact, e.g. Json("/processes", {...}) (UTF-8 strings).
  MachineBuilder& Json(const std::string& jsonPointer, nlohmann::json value);

  // Writes machine.json, registry/builder.reg and the drive folders; returns
  // the machine directory. Writes again only when facts were added since, so
  // a second Open() sees what the first machine changed.
  std::string Build();
  std::string Dir() const { return m_dir; }
  std::string HomeDir() const { return m_home; }
  // Build() and open it. Throws std::runtime_error when the machine does not open.
  std::unique_ptr<platform::IPlatform> Open();

  ~MachineBuilder();

 private:
  struct RegEntry {
    platform::RootKey root;
    std::string path;
    bool hasValue;
    std::string name;
    uint32_t type;
    std::string bytes;
  };
  struct FileEntry {
    std::string windowsPath;
    bool folder;
    std::string bytes;
    uint32_t attributes;
  };

  std::string m_base;  // temporary folder holding both
  std::string m_dir;   // the machine directory
  std::string m_home;  // the engine's home folder
  nlohmann::json m_json;
  std::vector<RegEntry> m_registry;
  std::vector<FileEntry> m_files;
  std::vector<std::pair<std::string, std::string>> m_engineFiles;
  bool m_dirty = true;
};

// Installs a platform for the scope of a test and restores the previous one.
class ScopedPlatform {
 public:
  explicit ScopedPlatform(std::unique_ptr<platform::IPlatform> platform);
  ~ScopedPlatform();
  ScopedPlatform(const ScopedPlatform&) = delete;
  ScopedPlatform& operator=(const ScopedPlatform&) = delete;
  platform::IPlatform& operator*();
  platform::IPlatform* operator->() { return &**this; }

 private:
  std::unique_ptr<platform::IPlatform> m_previous;
  bool m_hadPrevious;
};

}  // namespace talvor::machine

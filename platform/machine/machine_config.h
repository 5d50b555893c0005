// The facts of machine.json (README.md in this folder gives the schema): OS
// facts, folders, clock, declared attributes and access denials, and the live
// state that a disk does not hold (processes, services, connections ...).
// Texts are GBK here (the file holds UTF-8). Missing sections mean "none".
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/machine/machine_registry.h"
#include "platform/system_info.h"

namespace talvor::machine {

struct MachineModule {
  std::string path;
  uint64_t base = 0;
  uint32_t size = 0;
};

struct MachineProcess {
  uint32_t pid = 0;
  std::string name;  // the snapshot's executable name; default: the image's file name
  uint32_t parentPid = 0;
  std::string imagePath;
  std::string commandLine;
  std::string owner;
  uint64_t workingSet = 0;
  std::vector<MachineModule> modules;
  bool accessDenied = false;  // OpenProcess with full access is refused
};

struct MachineService {
  std::string name;
  uint32_t state = 1;  // SERVICE_STOPPED 1, SERVICE_RUNNING 4 ...
  uint32_t pid = 0;
};

// A kernel driver's run state; its configuration is the driver's key under
// the SYSTEM registry's Services key, as on Windows.
struct MachineDriver {
  std::string name;
  uint32_t state = 4;  // SERVICE_RUNNING: listed drivers are loaded
};

struct MachineConnection {
  std::string protocol;  // "tcp" or "udp"
  std::string localAddress;
  uint16_t localPort = 0;
  std::string remoteAddress;
  uint16_t remotePort = 0;
  uint32_t state = 0;  // MIB_TCP_STATE (2 listen, 5 established ...); 0 for udp
  uint32_t pid = 0;
};

struct MachineAdapter {
  std::string name;
  std::string description;
  std::string macAddress;
  std::vector<std::string> ipAddresses;
  std::vector<std::string> gateways;
  std::vector<std::string> dnsServers;
};

struct MachineWinsockProvider {
  std::string name;
  std::string path;
  uint32_t catalogId = 0;
  uint32_t protocol = 0;
  bool layered = false;
  std::string providerId;  // "{...}"; empty when not given
};

struct MachineUrlEntry {
  std::string url;
  std::string title;
  std::string localFile;
  uint64_t lastVisited = 0;  // FILETIME
};

struct MachineConfig {
  platform::OsVersion os;
  std::string userName = "Administrator";
  std::string computerName = "TALVOR-PC";
  std::map<std::string, std::string> environment;  // names as given; looked up without case
  platform::MemoryStatus memory;
  platform::SystemTime localTime;
  platform::SystemTime systemTime;
  uint32_t tickCount = 3600000;
  uint32_t ansiCodePage = 936;
  std::string windowsDirectory = "C:\\WINDOWS";
  std::string currentDirectory;  // default: the system folder
  std::string hostProcess;       // default: "C:\\Program Files\\Talvor\\talvor.exe"
  std::map<uint32_t, std::string> specialFolders;  // explicit ones; defaults fill the rest
  std::map<std::string, uint32_t> fileAttributes;  // Windows path -> attributes
  std::vector<std::string> deniedFiles;
  std::vector<RegKeyRef> deniedKeys;

  std::vector<MachineProcess> processes;
  std::vector<MachineService> services;
  std::vector<MachineDriver> drivers;
  std::vector<MachineConnection> connections;
  std::vector<MachineAdapter> adapters;
  std::vector<MachineWinsockProvider> winsock;
  std::vector<MachineUrlEntry> urlHistory;
  std::vector<MachineUrlEntry> urlCache;
};

// Seconds since 1970 of a SYSTEMTIME, and back (dayOfWeek filled in).
int64_t ToSeconds(const platform::SystemTime& t);
platform::SystemTime FromSeconds(int64_t seconds, uint16_t milliseconds);

// Parses machine.json text. False with `*error` = "<name>:<line>: <reason>"
// (or "<name>: <json path>: <reason>" for a fact of the wrong form).
bool ParseMachineConfig(const std::string& text, const std::string& displayName,
                        MachineConfig* out, std::string* error);

// The special folders of the standard layout of the machine's Windows version
// (Windows XP "Documents and Settings" below major 6, "Users" from major 6).
std::map<uint32_t, std::string> DefaultSpecialFolders(const MachineConfig& config);
// CSIDL number of a folder name such as "appdata" or "CSIDL_APPDATA"; false when unknown.
bool SpecialFolderId(const std::string& name, uint32_t* csidl);

}  // namespace talvor::machine

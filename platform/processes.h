// Processes of the running system: a toolhelp-like snapshot, opening a process
// with access rights, the facts read through a process handle (image path,
// command line, owner, working set, loaded modules), ending a process, and the
// kernel drivers that the service control manager knows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/services.h"  // a driver's run state is a service state

namespace talvor::platform {

// OpenProcess access rights.
constexpr uint32_t kProcessTerminate = 0x0001;
constexpr uint32_t kProcessVmOperation = 0x0008;
constexpr uint32_t kProcessVmRead = 0x0010;
constexpr uint32_t kProcessVmWrite = 0x0020;
constexpr uint32_t kProcessQueryInformation = 0x0400;
constexpr uint32_t kProcessQueryLimitedInformation = 0x1000;
constexpr uint32_t kProcessAllAccess = 0x1F0FFF;

// An opened process; 0 is none.
using ProcessHandle = uintptr_t;

// One entry of a process snapshot (PROCESSENTRY32).
struct ProcessEntry {
  uint32_t pid = 0;
  uint32_t parentPid = 0;
  std::string exeFile;  // the executable's name as the snapshot gives it (no folder)
};

// One driver as the service control manager enumerates it (SERVICE_DRIVER).
struct DriverEntry {
  std::string name;  // the service name
  uint32_t state = kServiceStopped;
};

class IProcesses {
 public:
  virtual ~IProcesses() = default;
  // The processes running now, in snapshot order; false when no snapshot can
  // be taken (an empty system answers true with no entries).
  virtual bool Snapshot(std::vector<ProcessEntry>* entries) = 0;
  // EnumProcesses: the ids of the running processes, at most `limit`.
  virtual bool EnumProcessIds(std::vector<uint32_t>* ids, size_t limit) = 0;
  // OpenProcess: 0 when the process does not exist or refuses the rights.
  virtual ProcessHandle Open(uint32_t pid, uint32_t access) = 0;
  virtual void Close(ProcessHandle process) = 0;
  // GetModuleFileNameExA of the process's executable; false when unreadable.
  virtual bool ModuleFileName(ProcessHandle process, std::string* path) = 0;
  // QueryFullProcessImageNameA; false where the system lacks it or it fails.
  virtual bool FullImageName(ProcessHandle process, std::string* path) = 0;
  // The command line from the process's parameters block, converted to the
  // ANSI code page; false when it cannot be read.
  virtual bool CommandLine(ProcessHandle process, std::string* commandLine) = 0;
  // The account name of the process's token user; false when unreadable.
  virtual bool Owner(ProcessHandle process, std::string* account) = 0;
  // The working set in bytes; false when unreadable.
  virtual bool WorkingSet(ProcessHandle process, uint64_t* bytes) = 0;
  // EnumProcessModules + GetModuleFileNameExA: the module paths, the
  // executable first, at most `limit`; false when they cannot be read.
  virtual bool Modules(ProcessHandle process, std::vector<std::string>* paths, size_t limit) = 0;
  // TerminateProcess; true when the process was ended.
  virtual bool Terminate(ProcessHandle process, uint32_t exitCode) = 0;
  // GetCurrentProcessId: the process the engine runs in; 0 when the machine
  // runs no such process.
  virtual uint32_t CurrentProcessId() = 0;
  // EnumServicesStatusA for SERVICE_DRIVER in every state; false when the
  // service control manager cannot be asked.
  virtual bool Drivers(std::vector<DriverEntry>* drivers) = 0;
  // Wow64DisableWow64FsRedirection for the calling thread, where Kernel32.dll
  // has both it and Wow64RevertWow64FsRedirection: a 32-bit engine on 64-bit
  // Windows otherwise reads the 32-bit system folder in place of the one a
  // 64-bit program runs from. True when redirection was turned off; `previous`
  // is then what RevertFileRedirection takes back. False everywhere else.
  virtual bool DisableFileRedirection(uintptr_t* previous) = 0;
  virtual void RevertFileRedirection(uintptr_t previous) = 0;
};

// A system without running processes or drivers (an offline installation,
// test platforms that describe none).
class NoProcesses final : public IProcesses {
 public:
  bool Snapshot(std::vector<ProcessEntry>* entries) override {
    entries->clear();
    return true;
  }
  bool EnumProcessIds(std::vector<uint32_t>* ids, size_t) override {
    ids->clear();
    return true;
  }
  ProcessHandle Open(uint32_t, uint32_t) override { return 0; }
  void Close(ProcessHandle) override {}
  bool ModuleFileName(ProcessHandle, std::string*) override { return false; }
  bool FullImageName(ProcessHandle, std::string*) override { return false; }
  bool CommandLine(ProcessHandle, std::string*) override { return false; }
  bool Owner(ProcessHandle, std::string*) override { return false; }
  bool WorkingSet(ProcessHandle, uint64_t*) override { return false; }
  bool Modules(ProcessHandle, std::vector<std::string>*, size_t) override { return false; }
  bool Terminate(ProcessHandle, uint32_t) override { return false; }
  uint32_t CurrentProcessId() override { return 0; }
  bool Drivers(std::vector<DriverEntry>* drivers) override {
    drivers->clear();
    return true;
  }
  bool DisableFileRedirection(uintptr_t*) override { return false; }
  void RevertFileRedirection(uintptr_t) override {}
};

// Opens a process for the scope of a block.
class ScopedProcess {
 public:
  ScopedProcess(IProcesses& processes, uint32_t pid, uint32_t access)
      : m_processes(processes), m_handle(processes.Open(pid, access)) {}
  ~ScopedProcess() {
    if (m_handle) m_processes.Close(m_handle);
  }
  ScopedProcess(const ScopedProcess&) = delete;
  ScopedProcess& operator=(const ScopedProcess&) = delete;
  explicit operator bool() const { return m_handle != 0; }
  ProcessHandle Get() const { return m_handle; }

 private:
  IProcesses& m_processes;
  ProcessHandle m_handle;
};

}  // namespace talvor::platform

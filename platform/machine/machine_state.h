// What the engine changed about a machine beyond its files and registry text:
// access grants of keys and files, the attributes set on files and the run
// state of the services it stopped. Kept in
// "machine-state.json" inside the machine directory so that a second open
// sees it; a machine without a directory keeps it in memory only.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace talvor::machine {

class MachineState {
 public:
  // Reads `dir`/machine-state.json when it exists. False with `*error` on a
  // malformed file.
  bool Load(const std::string& dir, std::string* error);

  // Keys are lower-case canonical names ("hklm\\software\\x") and lower-case
  // Windows paths ("c:\\windows\\x.exe").
  const std::set<std::string>& GrantedKeys() const { return m_grantedKeys; }
  const std::set<std::string>& GrantedFiles() const { return m_grantedFiles; }
  bool GetAttributes(const std::string& path, uint32_t* attributes) const;
  // The run state a repair gave the service (lower-case name); false when
  // none was recorded (machine.json's state holds then).
  bool GetServiceState(const std::string& name, uint32_t* state, uint32_t* pid) const;

  // Each change is saved at once; false when the state file cannot be written
  // (the change is then undone).
  bool GrantKey(const std::string& key);
  bool GrantFile(const std::string& path);
  bool SetAttributes(const std::string& path, uint32_t attributes);
  bool ForgetFile(const std::string& path);  // a deleted file loses its attributes
  bool MoveFile(const std::string& from, const std::string& to);
  bool SetServiceState(const std::string& name, uint32_t state, uint32_t pid);
  // The processes of machine.json that a repair ended: they no longer run.
  bool ProcessEnded(uint32_t pid) const { return m_endedProcesses.count(pid) != 0; }
  bool EndProcess(uint32_t pid);

 private:
  bool Save();

  std::string m_file;  // empty: in memory only
  std::set<std::string> m_grantedKeys;
  std::set<std::string> m_grantedFiles;
  std::map<std::string, uint32_t> m_attributes;
  struct ServiceState {
    uint32_t state;
    uint32_t pid;
  };
  std::map<std::string, ServiceState> m_services;
  std::set<uint32_t> m_endedProcesses;
};

// Writes `bytes` to a temporary file beside `path` and renames it over
// `path`, so readers see the old or the new content, never a part.
bool WriteFileAtomically(const std::string& path, const std::string& bytes);

// Reads a file of the machine directory (machine.json, machine-state.json,
// registry/*.reg). Only a regular file is read: a symbolic link is never
// followed, and a pipe or device is refused without waiting on it.
enum class HostFileRead { kOk, kMissing, kNotRegular, kFailed };
HostFileRead ReadMachineDirFile(const std::string& path, std::string* bytes);
bool ReadHostFile(const std::string& path, std::string* bytes);  // kOk only

}  // namespace talvor::machine

// The loaded-module and driver listing: the libraries ("O40") loaded into a
// fixed set of system processes and the kernel drivers ("O41") that the
// service control manager knows, less those "LibDll.dat" / "LibDrv.dat" know
// as good or the trust library vouches for. No items, no rating, no repair:
// only the kept records, the two report blocks and the two record walkers.
//
// A listing collects once in its life, at its first use. The process-wide
// instance serves EngModNext / EngDrvNext; each report builds its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "library/lib_file.h"
#include "talvor/talvor.h"

namespace talvor {

extern const char kModuleLibraryFile[];  // "LibDll.dat"
extern const char kDriverLibraryFile[];  // "LibDrv.dat"

// A ModuleRecord: owned texts and the C view handed to the host.
struct ModuleEntry {
  uint32_t processId = 0;
  std::string processFile, path, description, company, flag;
  MODULE_RECORD record{};
  void Sync();
};

// A DriverRecord: owned texts and the C view handed to the host.
struct DriverEntry {
  std::string name, path, description, flag, stateText, secondName;
  std::string listedName;  // the name as the system lists it (before trimming)
  uint32_t state = 0;
  DRIVER_RECORD record{};
  void Sync();
};

// The state text of a service or driver state ("running", "not running" ...).
const char* DriverStateText(uint32_t state);

class CModList {
 public:
  CModList() = default;
  virtual ~CModList() = default;
  CModList(const CModList&) = delete;
  CModList& operator=(const CModList&) = delete;

  // The whole collection; 1 (the trust query cannot fail to be made here).
  uint32_t Collect();
  // EngModNext / EngDrvNext: collects on first use; then the kept record at
  // *position and *position + 1, 1; past the end 0, both left unchanged.
  int ModNext(uint32_t* position, MODULE_RECORD** out);
  int DrvNext(uint32_t* position, DRIVER_RECORD** out);
  // Appends the human block to the NUL-terminated text in `buffer`; the
  // block's length, or 0 when a piece did not fit (what fitted stays).
  uint32_t WriteModuleReport(uint32_t sectionMask, char* buffer, uint32_t size, uint32_t colour);
  // Replaces *text with the machine block; its length.
  uint32_t WriteModuleMachineReport(std::string* text);

  const std::vector<const ModuleEntry*>& KeptModules() const { return m_keptModules; }
  const std::vector<const DriverEntry*>& KeptDrivers() const { return m_keptDrivers; }

 private:
  void EnsureCollected();
  void ScanModules();
  void ScanDrivers();
  void LoadLibraries();
  bool ModuleKnown(const ModuleEntry& module) const;
  bool DriverKnown(const DriverEntry& driver) const;

  uint32_t m_collected = 0;
  std::vector<std::unique_ptr<ModuleEntry>> m_moduleLibrary;
  // The first library record of each lower-cased path (the one that decides),
  // and the driver records of each lower-cased name in file order.
  std::unordered_map<std::string, const ModuleEntry*> m_moduleByPath;
  std::unordered_map<std::string, std::vector<const DriverEntry*>> m_driversByName;
  std::vector<std::unique_ptr<ModuleEntry>> m_modules;
  std::vector<const ModuleEntry*> m_keptModules;
  std::vector<std::unique_ptr<DriverEntry>> m_driverLibrary;
  std::vector<std::unique_ptr<DriverEntry>> m_drivers;
  std::vector<const DriverEntry*> m_keptDrivers;
  CLibFile m_dllFile;
  CLibFile m_drvFile;
  std::string m_monitorPath;
};

}  // namespace talvor

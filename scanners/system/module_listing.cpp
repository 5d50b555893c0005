/*
 * Collects the DLLs loaded in a fixed set of processes and the drivers the system reports, drops
 * those that a library record or the trust query accepts, and writes the rest as text. The walkers
 * and both report writers first pass through EnsureCollected, so the first of them to be called
 * pays for the scan and later ones reuse it. Collect scans, loads the library files, then fills
 * the kept lists with plain pointers into entries owned by the m_modules and m_drivers vectors.
 * Those pointers, and the C records inside the entries, hold until the next Collect or the end of
 * the list object.
 */
#include "scanners/system/module_listing.h"

#include <cstring>

#include "platform/platform.h"
#include "scanners/system/task_module.h"
#include "system/display_text.h"
#include "system/file_facts.h"
#include "system/paths.h"
#include "system/registry.h"
#include "system/trust.h"

namespace talvor {

const char kModuleLibraryFile[] = "LibDll.dat";
const char kDriverLibraryFile[] = "LibDrv.dat";

namespace {

constexpr size_t kMaxProcesses = 1024;
constexpr size_t kMaxModules = 1024;
constexpr size_t kModuleFactBuffer = 1000;
constexpr size_t kDriverFactBuffer = 260;
constexpr const char* kServicesKey = "SYSTEM\\CurrentControlSet\\Services";

// The processes whose modules are listed. Internet Explorer's program is
// iexplore.exe; the misspelt name is kept beside it.
const char* const kListedProcesses[] = {"explorer.exe", "iexplorer.exe", "iexplore.exe",
                                        "rundll32.exe", "regsvr32.exe",  "svchost.exe",
                                        "csrss.exe",    "winlogon.exe",  "services.exe",
                                        "lsass.exe"};

// The whole file name must match, ignoring case, so "SVCHOST.EXE" passes and "svchost32.exe" does
// not.
bool IsListedProcess(const std::string& fileName) {
  for (const char* name : kListedProcesses)
    if (EqualsNoCase(fileName, name)) return true;
  return false;
}

// Looks for the last dot in the file name only, so a dot in a folder name does not count:
// "C:\a.dll\tool" has no extension here, while "x.y.DLL" passes.
bool HasDllExtension(const std::string& path) {
  const std::string name = FileNameOfPath(path);
  const size_t dot = name.rfind('.');
  return dot != std::string::npos && EqualsNoCase(name.substr(dot), ".dll");
}

void TrimLeft(std::string& text) {
  size_t start = 0;
  while (start < text.size() && (text[start] == ' ' || text[start] == '\t' || text[start] == '\r' ||
                                 text[start] == '\n'))
    ++start;
  text.erase(0, start);
}

void TrimRight(std::string& text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n'))
    text.pop_back();
}

// 33 is the room for the 32 hex digits of an MD5 and the closing NUL. The digest is worked out at
// report time, for kept entries only, so the scan itself does not have to read whole files.
std::string Md5ForReport(const std::string& path) {
  std::string md5;
  FileMd5Hex(path, &md5, 33, kMd5LimitDefault);
  return md5;
}

// A library record with too few fields gives empty texts for the missing ones instead of a read
// past the end.
std::string Field(const TextRecordView& fields, size_t index) {
  return index < fields.size() ? std::string(fields[index]) : std::string();
}

}  // namespace

// The C view borrows the character pointers of the strings, so call this after the last change to
// any text. An entry must not be moved or copied afterwards, which is why the lists hold entries
// through unique_ptr: a growing vector then moves the pointer, not the strings.
void ModuleEntry::Sync() {
  record.processId = processId;
  record.processFile = processFile.c_str();
  record.path = path.c_str();
  record.description = description.c_str();
  record.company = company.c_str();
  record.flag = flag.c_str();
}

void DriverEntry::Sync() {
  record.name = name.c_str();
  record.path = path.c_str();
  record.description = description.c_str();
  record.flag = flag.c_str();
  record.stateText = stateText.c_str();
  record.secondName = secondName.c_str();
  record.state = state;
}

// The numbers are the Windows service state codes. State 4 is also the one WriteModuleReport tests
// to put running drivers first; 0 or anything above 7 reads "error".
const char* DriverStateText(uint32_t state) {
  switch (state) {
    case 1: return "not running";
    case 2: return "starting";
    case 3: return "stopping";
    case 4: return "running";
    case 5: return "continue is pending";
    case 6: return "pause is pending";
    case 7: return "paused";
    default: return "error";
  }
}

void CModList::EnsureCollected() {
  if (!m_collected) m_collected = Collect();
}

// Running it again frees all earlier entries, so records already handed out through ModNext or
// DrvNext must no longer be used.
uint32_t CModList::Collect() {
  m_moduleLibrary.clear();
  m_modules.clear();
  m_keptModules.clear();
  m_driverLibrary.clear();
  m_drivers.clear();
  m_keptDrivers.clear();
  m_monitorPath = EngineFilePath("Tessel\\Tessel.dll");

  bool haveDrv, haveDll;
  {
    // The engine folder is opened up for these two checks alone; the access ends with the block,
    // before the scans start.
    platform::EngineFolderAccess engineFolder;
    haveDrv = FileExists(EngineFilePath(kDriverLibraryFile));
    haveDll = FileExists(EngineFilePath(kModuleLibraryFile));
  }
  // Without its library file a kind is not scanned at all and its kept list stays empty, since
  // otherwise nearly everything on the machine would count as unknown.
  if (haveDrv) ScanDrivers();
  if (haveDll) ScanModules();
  // Needed even when both files are absent: the lookup maps still point into the library vectors
  // emptied above, and this call clears them.
  LoadLibraries();

  CTrustQuery trust;
  for (const auto& driver : m_drivers) {
    // The library lookup comes first because it only compares texts; the trust query is asked just
    // for drivers the library does not settle.
    if (DriverKnown(*driver) || trust.CheckFileTrustA(driver->path)) continue;
    // Only a kept driver is shown, so only its file's description is read.
    FileVersionStrings(driver->path, &driver->description, kDriverFactBuffer, nullptr, 0);
    // A driver file with no description shows its listed name instead. Sync must follow, because
    // the description has changed since ScanDrivers filled the C view.
    if (driver->description.empty()) driver->description = driver->listedName;
    driver->Sync();
    m_keptDrivers.push_back(driver.get());
  }
  for (const auto& module : m_modules)
    if (!ModuleKnown(*module) && !trust.CheckFileTrustA(module->path)) m_keptModules.push_back(module.get());
  return 1;
}

void CModList::ScanModules() {
  m_modules.clear();
  auto& processes = platform::Get().Processes();
  std::vector<uint32_t> ids;
  if (!processes.EnumProcessIds(&ids, kMaxProcesses)) return;
  for (uint32_t pid : ids) {
    platform::ScopedProcess process(processes, pid,
                                    platform::kProcessQueryInformation | platform::kProcessVmRead);
    // A process that cannot be opened, or whose modules cannot be read, is passed over; the scan
    // goes on with the next one.
    if (!process) continue;
    std::vector<std::string> paths;
    if (!processes.Modules(process.Get(), &paths, kMaxModules) || paths.empty()) continue;
    const std::string processFile = FileNameOfPath(paths[0]);
    if (!IsListedProcess(processFile) || paths.size() < 2) continue;
    // The first path is the program itself, used above for the process name, so the libraries
    // start at index 1. A DLL loaded in three listed processes gives three entries, one for each
    // process id.
    for (size_t i = 1; i < paths.size(); ++i) {
      if (paths[i].empty() || !HasDllExtension(paths[i])) continue;
      auto entry = std::make_unique<ModuleEntry>();
      entry->processId = pid;
      entry->processFile = processFile;
      entry->path = paths[i];
      FileVersionStrings(entry->path, &entry->description, kModuleFactBuffer, &entry->company,
                         kModuleFactBuffer);
      entry->Sync();
      m_modules.push_back(std::move(entry));
    }
  }
}

void CModList::ScanDrivers() {
  m_drivers.clear();
  auto& platform = platform::Get();
  const std::string windowsFolder = platform.System().GetWindowsDirectory();
  std::vector<platform::DriverEntry> drivers;
  if (!platform.Processes().Drivers(&drivers)) return;
  for (const platform::DriverEntry& driver : drivers) {
    // The key uses the name exactly as listed. Only the entry's own name is trimmed later, as a
    // key name with a trailing blank would otherwise not be found.
    const std::string key = std::string(kServicesKey) + "\\" + driver.name;
    uint32_t type = 0;
    std::string path;
    // A ServiceDll under Parameters wins and is taken as read; ImagePath is the fallback and goes
    // through NormaliseImagePath to become a plain file path.
    if (!ReadValueSized(platform::kHkeyLocalMachine, key + "\\Parameters", "ServiceDll", &type, &path,
                        kPathBufferSize)) {
      path.clear();
      if (ReadValueSized(platform::kHkeyLocalMachine, key, "ImagePath", &type, &path, kPathBufferSize))
        NormaliseImagePath(windowsFolder, path);
      else
        path.clear();
    }
    // With no path there is nothing to compare, hash or show, so the driver is left out.
    if (path.empty()) continue;
    std::string longForm;
    // Known paths are compared as text, so a short form such as "PROGRA~1" would miss its library
    // record. If the conversion fails, the path stays as it was.
    if (platform.Files().GetLongPathName(path, &longForm) == platform::kErrorSuccess && !longForm.empty())
      path = longForm;
    TrimLeft(path);
    auto entry = std::make_unique<DriverEntry>();
    entry->name = driver.name;
    entry->listedName = driver.name;
    TrimRight(entry->name);
    entry->path = path;
    entry->stateText = DriverStateText(driver.state);
    entry->secondName = entry->name;
    entry->state = driver.state;
    entry->Sync();
    m_drivers.push_back(std::move(entry));
  }
}

// Turns both library files into lookup maps with lower-cased keys. A file that does not load
// leaves its map empty, so nothing of that kind is known from the library.
void CModList::LoadLibraries() {
  m_moduleLibrary.clear();
  m_driverLibrary.clear();
  m_moduleByPath.clear();
  m_driversByName.clear();
  if (m_dllFile.Load(CLibFile::PathInEngineFolder(kModuleLibraryFile), Coding::kInverted)) {
    m_dllFile.ForEachRecord([this](const TextRecordView& fields) {
      auto entry = std::make_unique<ModuleEntry>();
      entry->path = Field(fields, 0);
      ExpandLibraryPath(entry->path);
      entry->flag = Field(fields, 1);
      entry->description = Field(fields, 2);
      entry->Sync();
      // emplace keeps an existing key, so of two records for one path the earlier in the file
      // stays in the map. The map points at the heap entry, which stays put when the unique_ptr
      // moves into the vector below.
      m_moduleByPath.emplace(ToLower(entry->path), entry.get());
      m_moduleLibrary.push_back(std::move(entry));
      return true;
    });
  }
  if (m_drvFile.Load(CLibFile::PathInEngineFolder(kDriverLibraryFile), Coding::kInverted)) {
    m_drvFile.ForEachRecord([this](const TextRecordView& fields) {
      auto entry = std::make_unique<DriverEntry>();
      entry->name = Field(fields, 0);
      entry->path = Field(fields, 1);
      ExpandLibraryPath(entry->path);
      entry->flag = Field(fields, 2);
      // Field 3 of a driver record is not used; the description is field 4.
      entry->description = Field(fields, 4);
      entry->Sync();
      m_driversByName[ToLower(entry->name)].push_back(entry.get());
      m_driverLibrary.push_back(std::move(entry));
      return true;
    });
  }
}

bool CModList::ModuleKnown(const ModuleEntry& module) const {
  // The engine's own Tessel.dll counts as known whatever the library says about its path.
  if (EqualsNoCase(module.path, m_monitorPath)) return true;
  // The first record with the path decides; later ones are not consulted.
  auto known = m_moduleByPath.find(ToLower(module.path));
  return known != m_moduleByPath.end() && known->second->flag == "0";
}

bool CModList::DriverKnown(const DriverEntry& driver) const {
  auto records = m_driversByName.find(ToLower(driver.name));
  if (records == m_driversByName.end()) return false;
  for (const DriverEntry* known : records->second) {
    if (known->flag != "0") return false;
    if (known->path.empty() || EqualsNoCase(known->path, driver.path)) return true;
  }
  return false;
}

int CModList::ModNext(uint32_t* position, MODULE_RECORD** out) {
  EnsureCollected();
  // A null position counts as the end. With two kept modules, a walk from 0 returns 1 twice,
  // leaving the position at 2, then 0.
  if (!position || *position >= m_keptModules.size()) return 0;
  const ModuleEntry* entry = m_keptModules[*position];
  if (out) *out = const_cast<MODULE_RECORD*>(&entry->record);
  // The position moves on even when `out` is null, so a caller can count records without taking
  // them. The record itself still belongs to this list.
  ++*position;
  return 1;
}

int CModList::DrvNext(uint32_t* position, DRIVER_RECORD** out) {
  EnsureCollected();
  if (!position || *position >= m_keptDrivers.size()) return 0;
  const DriverEntry* entry = m_keptDrivers[*position];
  if (out) *out = const_cast<DRIVER_RECORD*>(&entry->record);
  ++*position;
  return 1;
}

uint32_t CModList::WriteModuleReport(uint32_t sectionMask, char* buffer, uint32_t size, uint32_t colour) {
  EnsureCollected();
  if (!buffer || size == 0) return 0;
  // The search stops at size - 1, so a buffer without a NUL in that range counts as full and the
  // first append fails.
  const size_t start = strnlen(buffer, size - 1);
  size_t used = start;
  // Each piece goes in only while the block stays within size - 1 bytes.
  auto append = [&](const std::string& piece) {
    // One byte is kept for the NUL. With size 100 and 97 bytes used, a piece of 2 fits and ends at
    // 99; a piece of 3 is refused whole.
    if (used + piece.size() > size - 1) return false;
    std::memcpy(buffer + used, piece.data(), piece.size());
    used += piece.size();
    buffer[used] = '\0';
    return true;
  };
  if (!append("\r\n")) return 0;
  for (const ModuleEntry* module : m_keptModules) {
    const std::string line = FormatText(
        4096, colour ? "[color=sienna]O40 - %s - %s - %s - %s - %s[/color]\r\n" : "O40 - %s - %s - %s - %s - %s\r\n",
        DisplayText(module->processFile).c_str(), DisplayText(module->company).c_str(),
        DisplayText(module->path).c_str(), DisplayText(module->description).c_str(),
        Md5ForReport(module->path).c_str());
    if (!append(line)) return 0;
  }
  if ((sectionMask & 4) && !append("\r\n=======================================\r\n\r\n")) return 0;
  // The first pass writes the running drivers, the second all others; within each pass the scan
  // order holds.
  for (int pass = 0; pass < 2; ++pass) {
    for (const DriverEntry* driver : m_keptDrivers) {
      const bool running = driver->state == 4;
      if (running != (pass == 0)) continue;
      std::string fileDescription, company;
      // The file is read again because the entry holds no company, and its description may be the
      // listed name put in by Collect.
      FileVersionStrings(driver->path, &fileDescription, kDriverFactBuffer, &company, kDriverFactBuffer);
      const char* format = !colour ? "O41 - %s - %s - %s - (%s) - %s - %s - %s\r\n"
                           : running ? "[color=sienna]O41 - %s - %s - %s - (%s) - %s - %s - %s[/color]\r\n"
                                     : "[color=slategray]O41 - %s - %s - %s - (%s) - %s - %s - %s[/color]\r\n";
      const std::string line =
          FormatText(4096, format, DisplayText(driver->name).c_str(), DisplayText(driver->description).c_str(),
                     DisplayText(driver->path).c_str(), driver->stateText.c_str(),
                     DisplayText(fileDescription).c_str(), DisplayText(company).c_str(),
                     Md5ForReport(driver->path).c_str());
      if (!append(line)) return 0;
    }
  }
  return static_cast<uint32_t>(used - start);
}

// With nothing kept the block is still two line breaks, 4 bytes. Drivers appear in scan order
// here, not running ones first.
uint32_t CModList::WriteModuleMachineReport(std::string* text) {
  EnsureCollected();
  if (!text) return 0;
  std::string out = "\r\n";
  for (const ModuleEntry* module : m_keptModules)
    out += "O40 - DLL:" + FileNameOfPath(module->path) + "|" + module->company + "|" + module->path + "|" +
           module->description + "|" + Md5ForReport(module->path) + "|" + module->processFile + "|\r\n";
  out += "\r\n";
  for (const DriverEntry* driver : m_keptDrivers)
    out += "O41 - DRIVER:" + driver->name + "|" + driver->description + "|" + driver->path + "|" +
           Md5ForReport(driver->path) + "|\r\n";
  *text = out;
  return static_cast<uint32_t>(out.size());
}

}  // namespace talvor

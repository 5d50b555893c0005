/*
 * Turns the machine options of a command line into an opened machine, and holds the printing and
 * parsing helpers that the commands share. Options bound by the Add functions are checked by
 * CheckMachineOptions, then OpenMachine picks the directory, hands user and flags to the engine
 * and opens it. With --all-users, ProfilesToScan opens the installation to list its profiles. On
 * Windows the checks refuse these options and there is nothing to open. Messages go to standard
 * error line by line, listings to standard output.
 */
#if defined(_WIN32)
#include <windows.h>
#else
#include <dirent.h>
#include <sys/stat.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <vector>

#include "commands.h"
#include "host_engine_text.h"
#include "talvor/talvor.h"
#include "text_encoding.h"
#include "ascii_case.h"

namespace talvor_cli {
namespace {

void PrintLines(const char* prefix, const std::string& message) {
  // Whatever standard output holds goes first, so that a message never
  // lands inside a line of the listing.
  std::fflush(stdout);
  // The message is split so that every line gets the prefix and is escaped separately; escaping it
  // whole would turn its line breaks into visible text. An empty message prints nothing.
  std::istringstream lines(message);
  std::string line;
  while (std::getline(lines, line)) std::fprintf(stderr, "%s%s\n", prefix, DisplayText(line).c_str());
  std::fflush(stderr);
}

#if !defined(_WIN32)
// "Lib*.dat" in any case (Windows matches the pattern itself).
bool IsLibraryFileName(const std::string& name) {
  // "lib" and ".dat" take seven characters, so a longer name has at least one between them:
  // Lib1.dat passes, Lib.dat does not. The length test comes first because it also keeps size() -
  // 4 from wrapping around on short names.
  return name.size() > 7 && talvor_host::EqualsAsciiNoCase(name.substr(0, 3), "lib") &&
         talvor_host::EqualsAsciiNoCase(name.substr(name.size() - 4), ".dat");
}

// A text that the engine writes only when it fits, answering the size needed.
uint32_t OpenFlags(const MachineOptions& options, OpenMode mode) {
  // Read-only wins over exclusive: a repair under --read-only opens with READ_ONLY and without
  // EXCLUSIVE, and a dry run is read-only whatever the global option says. Scan changes count for
  // scans alone and a forced dirty hive for repairs alone, so a flag given to another mode has no
  // effect.
  uint32_t flags = 0;
  if (Globals().readOnly || mode == OpenMode::kDryRun) flags |= TALVOR_MACHINE_READ_ONLY;
  if (mode == OpenMode::kRepair && !Globals().readOnly) flags |= TALVOR_MACHINE_EXCLUSIVE;
  if (mode == OpenMode::kScan && options.allowScanChanges) flags |= TALVOR_MACHINE_SCAN_CHANGES;
  if (mode == OpenMode::kRepair && options.forceDirty) flags |= TALVOR_MACHINE_FORCE_DIRTY;
  return flags;
}
#endif

// The option's count tells an empty name that was typed from no option at all. Options never bound
// to a command line have no such pointer, and there a non-empty name decides.
bool MachineGiven(const MachineOptions& options) {
  return options.machineOption ? options.machineOption->count() > 0 : !options.machine.empty();
}

}  // namespace

// One object for the whole process. The command line binds its global flags to these fields by
// reference, so this must keep returning the same object.
GlobalOptions& Globals() {
  static GlobalOptions options;
  return options;
}

void PrintError(const std::string& message) { PrintLines("talvor: ", message); }
void PrintWarning(const std::string& message) { PrintLines("talvor: warning: ", message); }
// Written by length, so percent signs and zero bytes pass unchanged. Nothing is flushed here; main
// flushes at the end and reports a failed write.
void PrintOut(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// Commas separate and repeated options add up: the values "run, services" and ",plugins " give
// run, services and plugins, in that order. Duplicates are kept.
std::vector<std::string> SplitList(const std::vector<std::string>& values) {
  std::vector<std::string> items;
  for (const std::string& value : values) {
    std::stringstream stream(value);
    std::string item;
    while (std::getline(stream, item, ',')) {
      const size_t first = item.find_first_not_of(" \t");
      // A piece that is empty or all blanks is dropped, so doubled or trailing commas do no harm.
      if (first == std::string::npos) continue;
      // The length is last minus first plus one: for " run " that is 3 - 1 + 1 = 3.
      items.push_back(item.substr(first, item.find_last_not_of(" \t") - first + 1));
    }
  }
  return items;
}

bool ParseNumber(const std::string& option, const std::string& text, long long minimum,
                 long long maximum, long long* value) {
  // strtoll sets errno on overflow but never clears it, so an older ERANGE would reject a good
  // number.
  errno = 0;
  char* end = nullptr;
  const long long number = std::strtoll(text.c_str(), &end, 10);
  // Empty text needs its own test, because strtoll reads it as 0 with nothing left over. In "12x"
  // the end pointer stops at x, which is not the terminator, so it is refused. On refusal *value
  // stays untouched.
  if (text.empty() || !end || *end != '\0' || errno == ERANGE || number < minimum || number > maximum) {
    PrintError(option + " takes a whole number from " + std::to_string(minimum) + " to " +
               std::to_string(maximum) + ", not '" + text + "'");
    return false;
  }
  *value = number;
  return true;
}

// CLI11 keeps references to the fields, so options must outlive the parsing. The stored option
// pointer is what MachineGiven later asks.
void AddMachineOption(CLI::App& command, MachineOptions& options) {
  options.machineOption = command.add_option(
      "--machine", options.machine, "Machine directory or mounted Windows drive to scan (default: the demo machine)");
  command.add_option("--user", options.user,
                     "User profile of a mounted Windows drive (folder name or SID)");
}

void AddAllUsersOption(CLI::App& command, MachineOptions& options) {
  command.add_flag("--all-users", options.allUsers,
                   "Scan every user profile of a mounted Windows drive; one list, each user's items "
                   "marked with the profile");
}

void AddForceDirtyOption(CLI::App& command, MachineOptions& options) {
  command.add_flag("--force-dirty", options.forceDirty,
                   "Write a dirty hive of a mounted Windows drive whose transaction logs are missing "
                   "(it is repaired as it reads, without the changes the logs would have held)");
}

void AddScanChangesOption(CLI::App& command, MachineOptions& options) {
  command.add_flag("--allow-scan-changes", options.allowScanChanges,
                   "Let the scan make its small changes (moving old disabled stores) on a mounted "
                   "Windows drive too; without it an offline drive is never changed by a scan");
}

bool CheckMachineOptions(const MachineOptions& options) {
#if defined(_WIN32)
  if (MachineGiven(options)) {
    PrintError("--machine is not available on Windows: the live system is scanned");
    return false;
  }
  if (!options.user.empty()) {
    PrintError("--user is for mounted Windows drives (Linux only): the live system is scanned as its own user");
    return false;
  }
  if (options.allUsers) {
    PrintError("--all-users is for mounted Windows drives (Linux only)");
    return false;
  }
  return true;
#else
  // An empty name, as from an unset shell variable, is refused here instead of falling back to
  // another machine unnoticed.
  if (MachineGiven(options) && options.machine.empty()) {
    PrintError("--machine needs a machine directory or a mounted Windows drive, not an empty name");
    return false;
  }
  if (!MachineGiven(options)) {
    const char* env = std::getenv("TALVOR_MACHINE");
    // Looked at only when --machine is absent. Unset is fine and leads to the default machine; set
    // but empty is refused.
    if (env && !*env) {
      PrintError("TALVOR_MACHINE is set but empty: name a machine directory or unset it");
      return false;
    }
  }
  if (options.allUsers && !options.user.empty()) {
    PrintError("--all-users and --user exclude each other");
    return false;
  }
  // The environment variable is not enough here, because ProfilesToScan opens options.machine
  // directly.
  if (options.allUsers && !MachineGiven(options)) {
    PrintError("--all-users needs --machine DIR, a mounted Windows drive");
    return false;
  }
  return true;
#endif
}

bool OpenMachine(const MachineOptions& options, OpenMode mode, bool* usageError) {
  *usageError = false;
  if (!CheckMachineOptions(options)) {
    *usageError = true;
    return false;
  }
#if defined(_WIN32)
  (void)mode;
  // The live system needs no opening, so passing the option checks is enough.
  return true;
#else
  std::string dir = options.machine;
  if (!MachineGiven(options)) {
    const char* env = std::getenv("TALVOR_MACHINE");
    // The variable cannot be empty at this point, since CheckMachineOptions has refused that.
    dir = env ? env : TALVOR_DEFAULT_MACHINE;
  }
  struct stat info;
  // Tested before the engine is called, to give a clear message for a wrong path or a plain file.
  // stat follows links, so a link to a directory is accepted.
  if (stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    PrintError("machine directory not found: " + dir);
    return false;
  }
  // User and flags are handed over before EngSetMachine opens the machine. Without --user an
  // existing TALVOR_USER is left as it is.
  if (!options.user.empty()) setenv("TALVOR_USER", options.user.c_str(), 1);
  EngSetMachineOptions(OpenFlags(options, mode));
  if (!EngSetMachine(dir.c_str())) {
    std::string reason = MachineOpenError();
    PrintError("cannot open the machine " + dir +
               (reason.empty() ? std::string(" (run with --debug for the reason)") : ": " + reason));
    return false;
  }
  // A described machine has no profiles to choose from.
  if (!options.user.empty() && EngListProfiles(nullptr, 0) <= 0) {
    PrintError("--user is for mounted Windows drives; " + dir + " is a described machine with one user");
    *usageError = true;
    return false;
  }
  PrintMachineWarnings();
  return true;
#endif
}

std::string MachineOpenError() {
#if defined(_WIN32)
  return std::string();
#else
  return talvor_host::EngineText(EngGetMachineError);
#endif
}

void PrintMachineWarnings() {
#if !defined(_WIN32)
  // The engine keeps every warning since the machine opened, and a scan of
  // each profile opens it again: show each once.
  static std::set<std::string> shown;
  // insert reports true just the first time a line is seen, so a warning repeated by a later
  // opening stays silent for the rest of the process.
  for (const std::string& line : talvor_host::Lines(talvor_host::EngineText(EngGetMachineWarnings)))
    if (shown.insert(line).second) PrintWarning(line);
#endif
}

bool ProfilesToScan(const MachineOptions& options, std::vector<std::string>* profiles) {
  profiles->clear();
  if (!CheckMachineOptions(options)) return false;
  if (!options.allUsers) {
    // The list then has exactly one entry, an empty name when no user was given.
    profiles->push_back(options.user);
    return true;
  }
#if defined(_WIN32)
  // The option check above already refuses --all-users on Windows, so this only completes the
  // function.
  return false;
#else
  // The profiles come from the installation named here.
  unsetenv("TALVOR_USER");
  setenv("TALVOR_MACHINE", options.machine.c_str(), 1);
  // Asking for the dry-run flags makes this opening read-only: listing the profiles must not
  // change the drive.
  EngSetMachineOptions(OpenFlags(options, OpenMode::kDryRun));
  EngSetMachine(options.machine.c_str());
  for (const std::string& line : talvor_host::Lines(talvor_host::EngineText(EngListProfiles)))
    profiles->push_back(line);
  // A described machine has no profiles, so --all-users on one ends here with an error and not
  // with an empty scan.
  if (profiles->empty()) {
    PrintError("no user profiles found: " + options.machine + " is not a mounted Windows drive");
    return false;
  }
  return true;
#endif
}

void WarnWithoutLibraryFiles() {
  static bool warned = false;
  if (warned) return;
  // Set before the search, so the folder is looked at once per process whatever the outcome.
  warned = true;
  const std::string folder = EngineHomeFolder();
  bool found = false;
#if defined(_WIN32)
  // UTF-16 never needs more units than UTF-8 has bytes, so the folder's byte count plus 8 leaves
  // room for the terminator too.
  std::wstring pattern(folder.size() + 8, L'\0');
  int n = MultiByteToWideChar(CP_UTF8, 0, folder.c_str(), -1, &pattern[0], static_cast<int>(pattern.size()));
  // n includes the terminator; it must go before the pattern is appended, or the search would end
  // at the folder name.
  pattern.resize(n > 0 ? static_cast<size_t>(n - 1) : 0);
  pattern += L"\\Lib*.dat";
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW(pattern.c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    found = true;
    FindClose(find);
  }
#else
  // A folder that cannot be opened counts as one without library files and leads to the warning.
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir))
      if (IsLibraryFileName(entry->d_name)) found = true;
    closedir(dir);
  }
#endif
  if (!found)
    PrintWarning("the engine folder " + folder +
                 " holds no library files (Lib*.dat): every item is rated unknown (level 3)");
}

bool ParseModules(const std::string& list, uint32_t* mask) {
  static const struct {
    const char* name;
    uint32_t bit;
  } kModules[] = {{"run", TALVOR_MODULE_RUN},           {"services", TALVOR_MODULE_SERVICES},
                  {"plugins", TALVOR_MODULE_PLUGINS},   {"processes", TALVOR_MODULE_PROCESSES},
                  {"browser", TALVOR_MODULE_BROWSER},   {"special", TALVOR_MODULE_SPECIAL}};
  *mask = 0;
  // Bits are combined, so "run,services" sets both and a repeated name changes nothing. Names are
  // compared exactly: "Run" is unknown.
  for (const std::string& name : SplitList({list})) {
    bool known = false;
    for (const auto& module : kModules) {
      if (name == module.name) {
        *mask |= module.bit;
        known = true;
      }
    }
    if (!known) {
      PrintError("unknown module '" + name + "' (known: run, services, plugins, processes, browser, special)");
      return false;
    }
  }
  // Reached with a list of nothing but commas and blanks, which SplitList turns into no names at
  // all.
  if (*mask == 0) {
    PrintError("--modules names no module");
    return false;
  }
  return true;
}

}  // namespace talvor_cli

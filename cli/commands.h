// The talvor subcommands. Each file registers its own with the application.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "host_items.h"

namespace talvor_cli {

// Options of the whole program, before the command.
struct GlobalOptions {
  bool readOnly = false;  // --read-only: every write to the machine is refused
  bool extraBrowserScans = false;  // --extra-browser-scans: the browser settings' additional checks
};
GlobalOptions& Globals();

// Options shared by the commands that open a machine.
struct MachineOptions {
  std::string machine;  // --machine DIR; not given: TALVOR_MACHINE or the demo machine
  CLI::Option* machineOption = nullptr;  // tells a given empty --machine from none
  std::string user;     // --user NAME: the profile of an offline installation
  bool allUsers = false;  // --all-users: one scan per profile
  bool allowScanChanges = false;  // --allow-scan-changes: scan-time changes offline too
  bool forceDirty = false;  // --force-dirty: repairs write dirty hives whose logs are missing
};

// How a command opens the machine.
enum class OpenMode {
  kScan,    // scans and lists: scan-time changes as the machine kind allows
  kRepair,  // repairs: the machine's exclusive write lock
  kDryRun,  // shows repairs: nothing may be written
};

// Adds --machine and --user to a command.
void AddMachineOption(CLI::App& command, MachineOptions& options);
// Adds --all-users (for the commands that scan and list).
void AddAllUsersOption(CLI::App& command, MachineOptions& options);
// Adds --allow-scan-changes (scan and report).
void AddScanChangesOption(CLI::App& command, MachineOptions& options);
// Adds --force-dirty (the repair commands).
void AddForceDirtyOption(CLI::App& command, MachineOptions& options);
// Checks the options that do not need the machine; false after printing a
// usage error (exit 2).
bool CheckMachineOptions(const MachineOptions& options);
// Opens the machine the options name (as the profile `user` when given);
// false after printing one error line; `*usageError` tells a bad option
// (exit 2) from a failure (exit 1). Prints the machine's warnings.
bool OpenMachine(const MachineOptions& options, OpenMode mode, bool* usageError);
// The profiles to scan one after another: with --all-users every profile of
// the installation, else one empty name (the machine as the options open it).
// False after printing an error.
bool ProfilesToScan(const MachineOptions& options, std::vector<std::string>* profiles);
// Prints the warnings of the machine not shown yet (hives that could not be
// read, writes refused and why), one line each on standard error.
void PrintMachineWarnings();
// Why the last EngSetMachine failed ("" when the engine gave no reason).
std::string MachineOpenError();
// The module mask of a --modules list such as "run,services"; false after
// printing an error for an unknown name.
bool ParseModules(const std::string& list, uint32_t* mask);
// Warns once when the engine's folder holds no library files (Lib*.dat):
// then every item is rated unknown.
void WarnWithoutLibraryFiles();

// "talvor: <message>" and "talvor: warning: <message>" on standard error,
// as whole lines after what standard output holds so far; control
// characters are shown escaped.
void PrintError(const std::string& message);
void PrintWarning(const std::string& message);
// Writes text to standard output.
void PrintOut(const std::string& text);

// A list option such as "--ref a,b --ref c" split at commas, blanks trimmed.
std::vector<std::string> SplitList(const std::vector<std::string>& values);
// A whole number in [minimum, maximum] given to `option`; false after
// printing a sentence that says what is wrong.
bool ParseNumber(const std::string& option, const std::string& text, long long minimum, long long maximum,
                 long long* value);

// Registration of each command; the callback of each returns through
// `exitCode`.
void RegisterGroupsCommand(CLI::App& app, int& exitCode);
void RegisterLevelsCommand(CLI::App& app, int& exitCode);
// level run|service: the single-entry queries.
void RegisterLevelCommand(CLI::App& app, int& exitCode);
void RegisterScanCommand(CLI::App& app, int& exitCode);
void RegisterDiffCommand(CLI::App& app, int& exitCode);
void RegisterReportCommand(CLI::App& app, int& exitCode);
// fix, disable, enable and delete.
void RegisterRepairCommands(CLI::App& app, int& exitCode);
void RegisterLogCommand(CLI::App& app, int& exitCode);
void RegisterProfilesCommand(CLI::App& app, int& exitCode);
// hive recover (Linux only: nothing is registered on Windows).
void RegisterHiveCommand(CLI::App& app, int& exitCode);
// serve: the local web page (web/).
void RegisterServeCommand(CLI::App& app, int& exitCode);
// The engine's own folder (library files, repair log): on Windows the folder
// of the loaded Talvor.dll; elsewhere TALVOR_HOME, else the build's home.
std::string EngineHomeFolder();
// The repair log in the engine's folder, and its bytes (GBK): 1 when read,
// 0 when there is no log yet, -1 when it cannot be read (errno says why).
std::string RepairLogPath();
int ReadRepairLog(std::string* bytes);

}  // namespace talvor_cli

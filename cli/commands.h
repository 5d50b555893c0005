// The talvor subcommands. Each file registers its own with the application.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>
#include <vector>

namespace talvor_cli {

// Options shared by the commands that open a machine.
struct MachineOptions {
  std::string machine;  // --machine DIR; empty: TALVOR_MACHINE or the demo machine
  std::string user;     // --user NAME: the profile of an offline installation
  bool allUsers = false;  // --all-users: one scan per profile
};

// Adds --machine and --user to a command.
void AddMachineOption(CLI::App& command, MachineOptions& options);
// Adds --all-users (for the commands that scan and list).
void AddAllUsersOption(CLI::App& command, MachineOptions& options);
// Opens the machine the options name (as the profile `user` when given);
// false after printing one error line. Prints the machine's warnings.
bool OpenMachine(const MachineOptions& options);
// The profiles to scan one after another: with --all-users every profile of
// the installation, else one empty name (the machine as the options open it).
// False after printing an error.
bool ProfilesToScan(const MachineOptions& options, std::vector<std::string>* profiles);
// Prints the warnings of the machine (hives that could not be read or written).
void PrintMachineWarnings();
// Why the last EngSetMachine failed ("" when the engine gave no reason).
std::string MachineOpenError();
// The module mask of a --modules list such as "run,services"; false after
// printing an error for an unknown name.
bool ParseModules(const std::string& list, uint32_t* mask);

// Prints "talvor: <message>" to standard error.
void PrintError(const std::string& message);

// Registration of each command; the callback of each returns through
// `exitCode`.
void RegisterGroupsCommand(CLI::App& app, int& exitCode);
void RegisterScanCommand(CLI::App& app, int& exitCode);
void RegisterReportCommand(CLI::App& app, int& exitCode);
// fix, disable, enable and delete.
void RegisterRepairCommands(CLI::App& app, int& exitCode);
void RegisterLogCommand(CLI::App& app, int& exitCode);
void RegisterProfilesCommand(CLI::App& app, int& exitCode);
// list processes|modules|drivers|connections.
void RegisterListCommand(CLI::App& app, int& exitCode);
// The engine's own folder: TALVOR_HOME, else the build's home folder.
std::string EngineHomeFolder();

}  // namespace talvor_cli

// The talvor subcommands. Each file registers its own with the application.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>

namespace talvor_cli {

// Options shared by the commands that open a machine.
struct MachineOptions {
  std::string machine;  // --machine DIR; empty: TALVOR_MACHINE or the demo machine
};

// Adds --machine to a command.
void AddMachineOption(CLI::App& command, MachineOptions& options);
// Opens the machine the options name; false after printing one error line.
bool OpenMachine(const MachineOptions& options);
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
// The engine's own folder: TALVOR_HOME, else the build's home folder.
std::string EngineHomeFolder();

}  // namespace talvor_cli

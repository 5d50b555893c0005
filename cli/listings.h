// The host listings of the engine (services, processes, the modules the
// system processes loaded, drivers, connections), printed as a table, as JSON
// whose keys are the record's field names (service and process records with
// ref, root and the facts, as a scan's items), or as CSV with the same
// columns. The machine is opened before each call.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "host_items.h"

namespace talvor_cli {

enum class ListFormat { kTable, kJson, kCsv };

// A listing's records as --json prints them, and its table lines; `ok` is
// false when the engine has no such listing (`error` says so). The machine
// is opened before.
struct ListingResult {
  bool ok = true;
  std::string error;
  talvor_host::Json records = talvor_host::Json::array();
  std::vector<std::string> lines;
};
ListingResult ServiceListing();
ListingResult ProcessListing();
ListingResult ModuleListing();
ListingResult DriverListing();
ListingResult ConnectionListing();

// Each prints a listing and returns the exit code.
int ListServices(ListFormat format);
int ListProcesses(ListFormat format);
int ListModules(ListFormat format);
int ListDrivers(ListFormat format);
int ListConnections(ListFormat format);
int ListAutoruns(ListFormat format);

// True when the machine in use is an offline installation (a mounted drive).
bool MachineIsOfflineInstallation();

// "talvor list services|processes|modules|drivers|connections|autoruns [--json | --csv] [--machine DIR]".
void RegisterListCommand(CLI::App& app, int& exitCode);

}  // namespace talvor_cli

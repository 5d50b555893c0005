#include <unistd.h>

#include <cstdio>

#include "commands.h"
#include "host_window.h"
#include "items.h"
#include "talvor/talvor.h"

namespace talvor_cli {
namespace {

struct ScanOptions {
  MachineOptions machine;
  std::string modules;
  bool listDisabled = false;
  bool json = false;
};

// Scans one machine (or one profile of it) and prints its items; 130 when the
// user stopped the scan.
int ScanOnce(const ScanOptions& options, uint32_t mask, nlohmann::json* json) {
  EngSetLoadDisabled(options.listDisabled ? 1 : 0, 0);
  void* window = InstallHostWindow(isatty(STDERR_FILENO) && !options.json);
  int stopped = EngLoad(window, mask);
  FinishProgress();
  PrintMachineWarnings();
  std::vector<HIJACK_INFO*> items = CollectItems();
  if (options.json) {
    *json = nlohmann::json::array();
    for (const HIJACK_INFO* item : items) json->push_back(ItemToJson(*item));
  } else {
    std::fputs(ItemsTable(items).c_str(), stdout);
  }
  if (stopped) {
    PrintError("scan stopped by the user");
    return 130;
  }
  return 0;
}

int RunScan(const ScanOptions& options) {
  uint32_t mask = 0;
  if (!options.modules.empty() && !ParseModules(options.modules, &mask)) return 2;
  std::vector<std::string> profiles;
  if (!ProfilesToScan(options.machine, &profiles)) return 1;
  nlohmann::json byProfile = nlohmann::json::object();
  for (const std::string& profile : profiles) {
    MachineOptions machine = options.machine;
    machine.user = profile;
    if (!OpenMachine(machine)) return 1;
    if (options.machine.allUsers && !options.json)
      std::printf("==== Profile %s ====\n", profile.c_str());
    nlohmann::json items;
    int result = ScanOnce(options, mask, &items);
    if (options.json) {
      if (options.machine.allUsers)
        byProfile[profile] = items;
      else
        std::printf("%s\n", items.dump(2).c_str());
    }
    if (result) return result;
  }
  if (options.json && options.machine.allUsers) std::printf("%s\n", byProfile.dump(2).c_str());
  return 0;
}

}  // namespace

void RegisterScanCommand(CLI::App& app, int& exitCode) {
  auto options = std::make_shared<ScanOptions>();
  CLI::App* command = app.add_subcommand("scan", "Scan the machine and list what was found");
  AddMachineOption(*command, options->machine);
  AddAllUsersOption(*command, options->machine);
  command->add_option("--modules", options->modules,
                      "Comma-separated modules: run, services, plugins, processes, browser, special (default: all)");
  command->add_flag("--list-disabled", options->listDisabled, "Also list startup entries disabled earlier");
  command->add_flag("--json", options->json, "Print a JSON array of the items (with --all-users an object of arrays by profile)");
  command->callback([options, &exitCode] { exitCode = RunScan(*options); });
}

}  // namespace talvor_cli

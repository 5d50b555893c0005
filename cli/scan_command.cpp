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

}  // namespace

void RegisterScanCommand(CLI::App& app, int& exitCode) {
  auto options = std::make_shared<ScanOptions>();
  CLI::App* command = app.add_subcommand("scan", "Scan the machine and list what was found");
  AddMachineOption(*command, options->machine);
  command->add_option("--modules", options->modules,
                      "Comma-separated modules: run, services, plugins, processes, browser, special (default: all)");
  command->add_flag("--list-disabled", options->listDisabled, "Also list startup entries disabled earlier");
  command->add_flag("--json", options->json, "Print a JSON array of the items");
  command->callback([options, &exitCode] {
    exitCode = 1;
    uint32_t mask = 0;
    if (!options->modules.empty() && !ParseModules(options->modules, &mask)) return;
    if (!OpenMachine(options->machine)) return;
    EngSetLoadDisabled(options->listDisabled ? 1 : 0, 0);
    void* window = InstallHostWindow(isatty(STDERR_FILENO) && !options->json);
    int stopped = EngLoad(window, mask);
    FinishProgress();
    std::vector<HIJACK_INFO*> items = CollectItems();
    if (options->json) {
      nlohmann::json array = nlohmann::json::array();
      for (const HIJACK_INFO* item : items) array.push_back(ItemToJson(*item));
      std::printf("%s\n", array.dump(2).c_str());
    } else {
      std::fputs(ItemsTable(items).c_str(), stdout);
    }
    if (stopped) {
      PrintError("scan stopped by the user");
      exitCode = 130;
      return;
    }
    exitCode = 0;
  });
}

}  // namespace talvor_cli

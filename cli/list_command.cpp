// talvor list: the host listings of the machine.
#include <memory>

#include "commands.h"
#include "listings.h"

namespace talvor_cli {
namespace {

struct ListOptions {
  MachineOptions machine;
  bool json = false;
  bool csv = false;
};

}  // namespace

void RegisterListCommand(CLI::App& app, int& exitCode) {
  CLI::App* list = app.add_subcommand("list", "List what runs on the machine (services ...)");
  list->require_subcommand(1);
  auto options = std::make_shared<ListOptions>();
  CLI::App* services = list->add_subcommand("services", "List the Win32 services with their files and ratings");
  AddMachineOption(*services, options->machine);
  services->add_flag("--json", options->json,
                     "Print a JSON array of the service records (keys: the record's field names; kind = service "
                     "type, number1 = start type, number2 = process id, text2 = image path, text3 = display "
                     "name, text4 = run state)");
  services->add_flag("--csv", options->csv, "Print the service records as CSV (the JSON fields as columns)");
  services->callback([options, &exitCode] {
    if (options->json && options->csv) {
      PrintError("--json and --csv exclude each other");
      exitCode = 2;
      return;
    }
    bool usageError = false;
    if (!OpenMachine(options->machine, OpenMode::kScan, &usageError)) {
      exitCode = usageError ? 2 : 1;
      return;
    }
    exitCode = ListServices(options->json ? ListFormat::kJson : options->csv ? ListFormat::kCsv : ListFormat::kTable);
  });
}

}  // namespace talvor_cli

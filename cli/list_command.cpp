// talvor list: the host listings of the machine.
#include <memory>

#include "commands.h"
#include "listings.h"

namespace talvor_cli {
namespace {

struct ListOptions {
  MachineOptions machine;
  bool json = false;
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
  services->callback([options, &exitCode] {
    if (!OpenMachine(options->machine)) {
      exitCode = 1;
      return;
    }
    exitCode = ListServices(options->json);
  });
}

}  // namespace talvor_cli

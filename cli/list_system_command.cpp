// talvor list processes|modules|drivers|connections [--json] [--machine DIR]:
// what runs on the machine, as the engine's listings see it.
#include <cstdio>
#include <memory>

#include "commands.h"
#include "process_listings.h"

namespace talvor_cli {

// Registers one subcommand per table row. The callbacks run during parsing, after this function
// has returned, so exitCode is taken by reference and must outlive the app.
void RegisterListCommand(CLI::App& app, int& exitCode) {
  CLI::App* list = app.add_subcommand("list", "List what runs on the machine");
  list->require_subcommand(1);
  struct Listing {
    const char* name;
    const char* help;
    int (*run)(bool);
    bool needsRunningSystem;
  };
  // Static because each callback keeps a pointer to its row; an ordinary local array would be gone
  // by the time a callback runs.
  static const Listing kListings[] = {
      {"processes", "The running processes with their file, command line, owner and memory", &ListProcesses,
       true},
      {"modules", "Libraries loaded by the system processes that the libraries do not know", &ListModules, true},
      {"drivers", "Kernel drivers that the libraries do not know", &ListDrivers, false},
      {"connections", "TCP connections and UDP endpoints with their processes", &ListConnections, true},
  };
  for (const Listing& listing : kListings) {
    // Options and flag live on the heap and are shared with the callback, since CLI11 writes to
    // them after this iteration is over.
    auto options = std::make_shared<MachineOptions>();
    auto json = std::make_shared<bool>(false);
    CLI::App* command = list->add_subcommand(listing.name, listing.help);
    AddMachineOption(*command, *options);
    command->add_flag("--json", *json, "Print the records as one JSON array");
    const Listing* chosen = &listing;
    command->callback([options, json, chosen, &exitCode] {
      // A refused option and a machine that does not open both end here with 1.
      if (!OpenMachine(*options)) {
        exitCode = 1;
        return;
      }
      // Not an error: an installation that is not running has nothing of it.
      if (chosen->needsRunningSystem && MachineIsOfflineInstallation())
        std::fprintf(stderr, "talvor: an offline installation has no running processes\n");
      // The notice above does not stop the listing; the exit code comes from it alone.
      exitCode = chosen->run(*json);
    });
  }
}

}  // namespace talvor_cli

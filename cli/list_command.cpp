// talvor list services|processes|modules|drivers|connections|autoruns: the host
// listings of the machine.
#include <memory>

#include "commands.h"
#include "listings.h"

namespace talvor_cli {
namespace {

// Bound to one subcommand: CLI11 writes the parsed values into these fields and the subcommand's
// callback reads them afterwards. With neither flag given the listing comes out as a table.
struct ListOptions {
  MachineOptions machine;
  bool json = false;
  bool csv = false;
};

struct Listing {
  const char* name;
  const char* help;
  int (*run)(ListFormat);
  bool needsRunningSystem;  // an offline installation has none of it
};

// Callbacks keep pointers to these entries, so the array has static storage and outlives the
// registering function. A new listing needs just a row here and its run function.
const Listing kListings[] = {
    {"services",
     "The Win32 services with their files and ratings (JSON: kind = service type, number1 = start type, "
     "number2 = process id, text2 = image path, text3 = display name, text4 = run state)",
     &ListServices, false},
    {"processes", "The running processes with their file, command line, owner and memory", &ListProcesses, true},
    {"modules", "Libraries loaded by the system processes that the libraries do not know", &ListModules, true},
    {"drivers", "Kernel drivers that the libraries do not know", &ListDrivers, false},
    {"connections", "TCP connections and UDP endpoints with their processes", &ListConnections, true},
    {"autoruns",
     "Further places Windows starts programs from (subsystems, shell extensions, Winlogon notify, BootExecute, "
     "image debuggers, AutoRun, LSA packages ...), their stock entries left out (JSON: kind = the place, 1 to 12)",
     &ListAutoruns, false},
};

}  // namespace

void RegisterListCommand(CLI::App& app, int& exitCode) {
  CLI::App* list = app.add_subcommand("list", "List what is installed and runs on the machine");
  list->require_subcommand(1);
  for (const Listing& listing : kListings) {
    // A fresh set per subcommand, shared with its callback. That keeps it alive until parsing,
    // long after this loop iteration has ended.
    auto options = std::make_shared<ListOptions>();
    CLI::App* command = list->add_subcommand(listing.name, listing.help);
    AddMachineOption(*command, options->machine);
    command->add_flag("--json", options->json, "Print the records as one JSON array");
    command->add_flag("--csv", options->csv, "Print the records as CSV (the JSON fields as columns)");
    const Listing* chosen = &listing;
    command->callback([options, chosen, &exitCode] {
      // Tested before the machine is opened, so a contradictory command line ends with 2 and
      // touches nothing.
      if (options->json && options->csv) {
        PrintError("--json and --csv exclude each other");
        exitCode = 2;
        return;
      }
      bool usageError = false;
      if (!OpenMachine(options->machine, OpenMode::kScan, &usageError)) {
        // OpenMachine has already printed the reason; here it is only sorted into a wrong command
        // line (2) or a failed opening (1).
        exitCode = usageError ? 2 : 1;
        return;
      }
      // Not an error: an installation that is not running has nothing of it.
      if (chosen->needsRunningSystem && MachineIsOfflineInstallation())
        PrintError("an offline installation has no running processes");  // a notice, one line
      // Runs even after the offline notice, so --json still gets its output from the listing, and
      // the exit code is the listing's own.
      exitCode = chosen->run(options->json ? ListFormat::kJson
                             : options->csv ? ListFormat::kCsv
                                            : ListFormat::kTable);
    });
  }
}

}  // namespace talvor_cli

// talvor profiles: the user profiles of a mounted Windows drive.
#include <cstdio>
#include <memory>

#include "commands.h"
#include "talvor/talvor.h"
#include "text_encoding.h"

namespace talvor_cli {

// Registers a subcommand whose callback checks the machine options, looks up the profiles and
// prints one per line, leaving 2 in exitCode for bad options and 1 for a failed lookup.
void RegisterProfilesCommand(CLI::App& app, int& exitCode) {
  auto options = std::make_shared<MachineOptions>();
  CLI::App* command =
      app.add_subcommand("profiles", "List the user profiles of a mounted Windows drive");
  options->machineOption = command->add_option("--machine", options->machine, "The mounted Windows drive")->required();
  command->callback([options, &exitCode] {
    // This command has no switch for it, so it is set before both calls below read the options.
    options->allUsers = true;
    std::vector<std::string> profiles;
    if (!CheckMachineOptions(*options)) {
      exitCode = 2;
      return;
    }
    if (!ProfilesToScan(*options, &profiles)) {
      exitCode = 1;
      return;
    }
    for (const std::string& profile : profiles) PrintOut(DisplayText(profile) + "\n");
    exitCode = 0;
  });
}

}  // namespace talvor_cli

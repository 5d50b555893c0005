// talvor level run|service: how safe one startup entry or one service is, as
// the engine's single-entry queries rate it outside a scan.
#include <cstdio>
#include <memory>
#include <string>

#include "commands.h"
#include "host_items.h"
#include "text_encoding.h"
#include "talvor/talvor.h"

namespace talvor_cli {
namespace {

struct LevelOptions {
  MachineOptions machine;
  std::string name;
  std::string file;   // run: --file; service: --image
  CLI::Option* fileOption = nullptr;
  bool online = false;
};

// "<level>  <name>", and why when no source knew the entry.
void PrintLevel(uint32_t level, int answered) {
  std::string line = std::to_string(level) + "  " + talvor_host::LevelName(static_cast<int>(level));
  if (!answered) line += "  (no source rates it)";
  PrintOut(line + "\n");
}

// The common part of both commands; `query` asks the engine.
int RunQuery(const LevelOptions& options, int (*query)(const LevelOptions&, uint32_t*)) {
  if (options.name.empty()) {
    PrintError("NAME must not be empty");
    return 2;
  }
  if (options.fileOption->count() > 0 && options.file.empty()) {
    PrintError(options.fileOption->get_name() + " must not be empty");
    return 2;
  }
  bool usageError = false;
  if (!OpenMachine(options.machine, OpenMode::kScan, &usageError)) return usageError ? 2 : 1;
  WarnWithoutLibraryFiles();
  // Only on request: the lookup sends the file's digest and path to the
  // online file-result service.
  // The query mode is set through the function table, the one way the
  // engine offers.
  ENGLIB_FUNCS table{};
  table.size = ENGLIB_FUNCS_SIZE;
  if (!EngLib_Init(&table) || !table.EngSetQueryModes) {
    PrintError("the engine has no query-mode setting");
    return 1;
  }
  table.EngSetQueryModes(QUERY_LOCAL, options.online ? QUERY_BOTH : QUERY_LOCAL, QUERY_LOCAL);
  uint32_t level = 3;
  const int answered = query(options, &level);
  PrintLevel(level, answered);
  return 0;
}

int AskRunLevel(const LevelOptions& options, uint32_t* level) {
  const std::string name = Utf8ToGbk(options.name);
  if (options.file.empty()) return EngGetRunLevel(name.c_str(), level);
  const std::string file = Utf8ToGbk(options.file);
  return EngGetRunLevelEx(name.c_str(), level, file.c_str());
}

int AskServerLevel(const LevelOptions& options, uint32_t* level) {
  const std::string name = Utf8ToGbk(options.name), image = Utf8ToGbk(options.file);
  return EngGetServerLevel(name.c_str(), image.c_str(), level);
}

void AddOnlineOption(CLI::App& command, LevelOptions& options) {
  command.add_flag("--online", options.online,
                   "Also ask the online file-result service (TALVOR_LOOKUP_URL) about the file: this computer "
                   "sends it the file's MD5 and path, whatever network the scanned machine describes");
}

}  // namespace

void RegisterLevelCommand(CLI::App& app, int& exitCode) {
  CLI::App* level = app.add_subcommand("level", "Rate one startup entry or one service without a scan");
  level->require_subcommand(1);

  auto run = std::make_shared<LevelOptions>();
  CLI::App* runCommand = level->add_subcommand(
      "run", "The level of a startup entry (a Run value or Startup-folder file name) and its name");
  AddMachineOption(*runCommand, run->machine);
  runCommand->add_option("NAME", run->name, "The entry's name as the startup list shows it")->required();
  run->fileOption = runCommand->add_option("--file", run->file, "The file the entry starts (Windows path)");
  AddOnlineOption(*runCommand, *run);
  runCommand->callback([run, &exitCode] { exitCode = RunQuery(*run, &AskRunLevel); });

  auto service = std::make_shared<LevelOptions>();
  CLI::App* serviceCommand =
      level->add_subcommand("service", "The level of a service with its image path, and its name");
  AddMachineOption(*serviceCommand, service->machine);
  serviceCommand->add_option("NAME", service->name, "The service name (its key below Services)")->required();
  service->fileOption =
      serviceCommand->add_option("--image", service->file, "The service's image path as configured")->required();
  AddOnlineOption(*serviceCommand, *service);
  serviceCommand->callback([service, &exitCode] { exitCode = RunQuery(*service, &AskServerLevel); });
}

}  // namespace talvor_cli

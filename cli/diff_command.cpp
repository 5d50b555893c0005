// talvor diff OLD.json NEW.json: what changed between two saved scans.
#include <memory>

#include "commands.h"
#include "host_diff.h"

namespace talvor_cli {
namespace {

struct DiffOptions {
  std::string before, after;
  bool json = false;
  bool csv = false;
};

// Returns 2 when both format flags are given, before either file is opened, 1 when a scan cannot
// be read, and 0 otherwise. Differences between the scans do not change the exit code.
int RunDiff(const DiffOptions& options) {
  if (options.json && options.csv) {
    PrintError("--json and --csv exclude each other");
    return 2;
  }
  std::vector<talvor_host::Json> before, after;
  std::string error;
  // The second read is skipped when the first fails, so error describes the file that stopped the
  // command.
  if (!talvor_host::ReadScanFile(options.before, &before, &error) ||
      !talvor_host::ReadScanFile(options.after, &after, &error)) {
    PrintError(error);
    return 1;
  }
  const talvor_host::ScanDiff diff = talvor_host::DiffScans(before, after);
  if (options.json) PrintOut(talvor_host::DiffJson(diff).dump(2) + "\n");
  else if (options.csv) PrintOut(talvor_host::DiffCsv(diff));
  else PrintOut(talvor_host::DiffText(diff));
  return 0;
}

}  // namespace

void RegisterDiffCommand(CLI::App& app, int& exitCode) {
  // Parsing fills these options and runs the callback after this function has returned. The
  // lambda's copy of the shared pointer keeps them alive until then; exitCode is held by reference
  // and must outlive the parse.
  auto options = std::make_shared<DiffOptions>();
  CLI::App* command = app.add_subcommand(
      "diff", "Show the items new, removed and changed between two scans saved with talvor scan --json");
  command->add_option("OLD", options->before, "The older scan (JSON)")->required();
  command->add_option("NEW", options->after, "The newer scan (JSON)")->required();
  command->add_flag("--json", options->json, "Print the difference as JSON");
  command->add_flag("--csv", options->csv, "Print the difference as CSV");
  command->callback([options, &exitCode] { exitCode = RunDiff(*options); });
}

}  // namespace talvor_cli

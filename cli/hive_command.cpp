// talvor hive recover: a hive file recovered from its transaction logs into
// a new file, for reading with any other hive reader.
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "talvor/talvor.h"
#include "text_encoding.h"

namespace talvor_cli {

void RegisterHiveCommand(CLI::App& app, int& exitCode) {
#if defined(_WIN32)
  (void)app;
  (void)exitCode;
#else
  CLI::App* hive = app.add_subcommand("hive", "Work on registry hive files");
  // A bare "talvor hive" is refused by the parser, as this command has no callback of its own.
  hive->require_subcommand(1);
  struct Options {
    std::string hive;
    std::string out;
  };
  auto options = std::make_shared<Options>();
  CLI::App* recover = hive->add_subcommand(
      "recover", "Replay a dirty hive's transaction logs (HIVE.LOG1, HIVE.LOG2 or HIVE.LOG) into a "
                 "new file; the hive and its logs are only read");
  recover->add_option("HIVE", options->hive, "The hive file")->required();
  recover->add_option("-o,--output", options->out, "The new file (default: HIVE.recovered)");
  recover->callback([options, &exitCode] {
    // The engine writes its text here on failure as well as on success, and the return value tells
    // which it is. The buffer starts zeroed, so an untouched report reads as empty text.
    std::vector<char> report(4096);
    int ok = EngRecoverHive(options->hive.c_str(), options->out.c_str(), report.data(),
                            static_cast<uint32_t>(report.size()));
    std::string text = GbkToUtf8(report.data());
    if (!ok) {
      PrintError(text);
      exitCode = 1;
      return;
    }
    PrintOut(DisplayText(text) + "\n");
    // Without --output the engine receives an empty name and this line rebuilds the default for
    // display: SYSTEM gives SYSTEM.recovered. The suffix must stay in step with the engine's and
    // the help text.
    PrintOut("written to " +
             DisplayText(options->out.empty() ? options->hive + ".recovered" : options->out) + "\n");
    exitCode = 0;
  });
#endif
}

}  // namespace talvor_cli

// talvor: the command-line host of the Talvor engine.
#include <cstdlib>
#include <string>

#include "commands.h"
#include "text_encoding.h"

int main(int argc, char** argv) {
  talvor_cli::PrepareConsoleForUtf8();
  std::vector<std::string> args = talvor_cli::Utf8Arguments(argc, argv);
  CLI::App app{"talvor: scan a Windows machine for hijack items, report and repair them"};
  app.require_subcommand(1);
  bool debug = false;
  app.add_flag("--debug", debug, "Show the engine's debug output on standard error");
  app.parse_complete_callback([&debug] {
    if (!debug) return;
#if defined(_WIN32)
    _putenv_s("TALVOR_DEBUG", "1");
#else
    setenv("TALVOR_DEBUG", "1", 1);
#endif
  });

  int exitCode = 0;
  talvor_cli::RegisterGroupsCommand(app, exitCode);
  talvor_cli::RegisterScanCommand(app, exitCode);
  talvor_cli::RegisterReportCommand(app, exitCode);
  talvor_cli::RegisterRepairCommands(app, exitCode);
  talvor_cli::RegisterLogCommand(app, exitCode);
  talvor_cli::RegisterProfilesCommand(app, exitCode);
  talvor_cli::RegisterListCommand(app, exitCode);

  // An unknown command gets its own clear line.
  if (args.size() > 1 && args[1][0] != '-') {
    bool known = false;
    for (const CLI::App* command : app.get_subcommands({}))
      if (command->check_name(args[1])) known = true;
    if (!known) {
      talvor_cli::PrintError("unknown command '" + args[1] + "' (see talvor --help)");
      return 2;
    }
  }
  try {
    // CLI11 takes the arguments in reverse order, without the program name.
    std::vector<std::string> reversed(args.rbegin(), args.rend() - 1);
    app.parse(reversed);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // One clear line for a bad command or option.
    talvor_cli::PrintError(e.what());
    return 2;
  }
  return exitCode;
}

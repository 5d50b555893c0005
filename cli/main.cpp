// talvor: the command-line host of the Talvor engine.
// Exit codes: 0 done, 1 failed (the machine, a file or a repair), 2 the
// command line was wrong, 130 stopped by the user.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "listings.h"
#include "text_encoding.h"

namespace {

// The arguments CLI11 lists, in the order they were typed: it parses them
// from a reversed list and names them in that order.
std::string InOrder(const std::string& reversed) {
  std::vector<std::string> words;
  size_t start = 0;
  while (start <= reversed.size()) {
    size_t end = reversed.find(' ', start);
    if (end == std::string::npos) end = reversed.size();
    words.push_back(reversed.substr(start, end - start));
    start = end + 1;
  }
  std::string text;
  for (auto word = words.rbegin(); word != words.rend(); ++word) text += (text.empty() ? "" : " ") + *word;
  return text;
}

// CLI11's own texts, made into sentences that say what to do.
std::string UsageMessage(const CLI::ParseError& e, const std::string& command) {
  std::string message = e.what();
  const std::string help = command.empty() ? "talvor --help" : "talvor " + command + " --help";
  if (dynamic_cast<const CLI::ExtrasError*>(&e)) {
    const std::string prefix = "The following argument was not expected: ";
    const std::string prefixes = "The following arguments were not expected: ";
    if (message.rfind(prefix, 0) == 0) message = "unexpected argument '" + message.substr(prefix.size()) + "'";
    else if (message.rfind(prefixes, 0) == 0) message = "unexpected arguments: " + InOrder(message.substr(prefixes.size()));
  } else if (dynamic_cast<const CLI::ArgumentMismatch*>(&e)) {
    const size_t colon = message.find(':');
    if (colon != std::string::npos) message = message.substr(0, colon) + " needs a value";
  } else if (dynamic_cast<const CLI::RequiredError*>(&e)) {
    const std::string suffix = " is required";
    if (message.size() > suffix.size() && message.compare(message.size() - suffix.size(), suffix.size(), suffix) == 0)
      message = message.substr(0, message.size() - suffix.size()) + " must be given";
  } else if (dynamic_cast<const CLI::ConversionError*>(&e)) {
    message = "a value could not be read (" + message + ")";
  }
  return message + " (see " + help + ")";
}

}  // namespace

int main(int argc, char** argv) {
  talvor_cli::PrepareConsoleForUtf8();
  std::vector<std::string> args = talvor_cli::Utf8Arguments(argc, argv);
  CLI::App app{"talvor: scan a Windows machine for hijack items, report and repair them"};
  app.name("talvor");
  app.require_subcommand(1);
  bool debug = false;
  app.add_flag("--debug", debug, "Show the engine's debug output on standard error");
  app.add_flag("--read-only", talvor_cli::Globals().readOnly,
               "Open the machine read-only: every write is refused, so repairs fail and say why");
  app.add_flag("--extra-browser-scans", talvor_cli::Globals().extraBrowserScans,
               "Also check the browser settings' additional places (logon notice and the other extra checks)");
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
  talvor_cli::RegisterLevelsCommand(app, exitCode);
  talvor_cli::RegisterLevelCommand(app, exitCode);
  talvor_cli::RegisterScanCommand(app, exitCode);
  talvor_cli::RegisterDiffCommand(app, exitCode);
  talvor_cli::RegisterReportCommand(app, exitCode);
  talvor_cli::RegisterRepairCommands(app, exitCode);
  talvor_cli::RegisterLogCommand(app, exitCode);
  talvor_cli::RegisterProfilesCommand(app, exitCode);
  talvor_cli::RegisterListCommand(app, exitCode);
  talvor_cli::RegisterHiveCommand(app, exitCode);
  talvor_cli::RegisterUploadCommands(app, exitCode);
  talvor_cli::RegisterServeCommand(app, exitCode);

  // The command named, after the global options; an unknown one gets its own
  // clear line.
  std::string commandName;
  for (size_t i = 1; i < args.size(); ++i) {
    if (!args[i].empty() && args[i][0] == '-') continue;
    bool known = false;
    for (const CLI::App* command : app.get_subcommands({}))
      if (command->check_name(args[i])) known = true;
    if (!known) {
      talvor_cli::PrintError("unknown command '" + args[i] + "' (see talvor --help)");
      return 2;
    }
    commandName = args[i];
    break;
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
    talvor_cli::PrintError(UsageMessage(e, commandName));
    return 2;
  }
  // Output that could not be written (a full disk, a closed pipe) is a failure.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    talvor_cli::PrintError(std::string("cannot write the output: ") + std::strerror(errno));
    return exitCode ? exitCode : 1;
  }
#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__)
  // The output is out (standard output flushed above, standard error
  // unbuffered) and every change a command makes is committed before it
  // returns: what the engine still holds (a scan's records, the machine's
  // registry) goes with the process instead of being freed piece by piece.
  // Builds that check for leaks at exit take the ordinary way out.
  std::fflush(nullptr);
  std::_Exit(exitCode);
#endif
  return exitCode;
}

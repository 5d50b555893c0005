// talvor serve: the local web page host. Registered with the other commands.
#include <memory>

#include "commands.h"
#if !defined(_WIN32)
#include "web_server.h"
#endif

namespace talvor_cli {

void RegisterServeCommand(CLI::App& app, int& exitCode) {
#if defined(_WIN32)
  CLI::App* command = app.add_subcommand("serve", "Show the scan as a local web page (not in this build)");
  command->allow_extras();
  command->callback([&exitCode] {
    PrintError("serve is not available in the Windows build: run talvor serve on Linux");
    exitCode = 1;
  });
#else
  auto options = std::make_shared<talvor_web::ServeOptions>();
  auto port = std::make_shared<std::string>();
  CLI::App* command = app.add_subcommand(
      "serve", "Show the scan, repairs, report and log as a web page on 127.0.0.1 (prints its address)");
  AddMachineOption(*command, options->machine);
  command->add_option("--port", *port, "Port to listen on (default: a free one)");
  command->add_flag("--open", options->open, "Open the page with xdg-open");
  command->callback([options, port, &exitCode] {
    long long value = 0;
    if (!port->empty()) {
      if (!ParseNumber("--port", *port, 0, 65535, &value)) {
        exitCode = 2;
        return;
      }
    }
    options->port = static_cast<int>(value);
    if (!CheckMachineOptions(options->machine)) {
      exitCode = 2;
      return;
    }
    WarnWithoutLibraryFiles();
    exitCode = talvor_web::RunServer(*options);
  });
#endif
}

}  // namespace talvor_cli

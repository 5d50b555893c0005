// talvor serve: the local web page host. Registered with the other commands.
#include <memory>

#include "commands.h"
#include "web_server.h"

namespace talvor_cli {

void RegisterServeCommand(CLI::App& app, int& exitCode) {
  // The callback runs while the command line is parsed, after this function has returned. Its
  // shared pointers keep the bound options alive until then, while exitCode is held by reference
  // and must outlive the parsing.
  auto options = std::make_shared<talvor_web::ServeOptions>();
  auto port = std::make_shared<std::string>();
  CLI::App* command = app.add_subcommand(
      "serve", "Show the scan, repairs, report and log as a web page on 127.0.0.1 (prints its address)");
  AddMachineOption(*command, options->machine);
  command->add_option("--port", *port, "Port to listen on (default: a free one)");
  command->add_flag("--open", options->open, "Open the page in the desktop's browser");
  command->callback([options, port, &exitCode] {
    long long value = 0;
    // Without --port the text stays empty and value stays 0, the same as "--port 0": the server
    // then takes a free port.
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
}

}  // namespace talvor_cli

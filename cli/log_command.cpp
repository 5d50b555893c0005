// talvor log: prints the engine's repair log ("Kovo.log" in the engine's folder).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "commands.h"
#include "text_encoding.h"

namespace talvor_cli {

std::string EngineHomeFolder() {
  const char* home = std::getenv("TALVOR_HOME");
  if (home && *home) return home;
  return TALVOR_HOME_DIR;
}

void RegisterLogCommand(CLI::App& app, int& exitCode) {
  CLI::App* command = app.add_subcommand("log", "Print the repair log (every change repairs made)");
  command->callback([&exitCode] {
    const std::string path = EngineHomeFolder() + "/Kovo.log";
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "talvor: no repairs logged yet (%s does not exist)\n", path.c_str());
      exitCode = 0;
      return;
    }
    std::stringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) {
      PrintError("cannot read " + path);
      exitCode = 1;
      return;
    }
    const std::string text = GbkToUtf8(bytes.str());
    std::fwrite(text.data(), 1, text.size(), stdout);
    exitCode = 0;
  });
}

}  // namespace talvor_cli

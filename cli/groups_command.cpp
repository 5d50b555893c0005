#include <cstdio>

#include "commands.h"
#include "talvor/talvor.h"
#include "text_encoding.h"

namespace talvor_cli {

void RegisterGroupsCommand(CLI::App& app, int& exitCode) {
  CLI::App* command = app.add_subcommand("groups", "List the item groups with their descriptions");
  command->callback([&exitCode] {
    uint32_t index = 0, group = 0;
    const char* code = nullptr;
    const char* description = nullptr;
    while (EngGetGroup(&index, &group, &code, &description))
      std::printf("%4u  %-4s  %s\n", group, code, GbkToUtf8(description).c_str());
    exitCode = 0;
  });
}

}  // namespace talvor_cli

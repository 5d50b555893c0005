// talvor groups and talvor levels: the legends of the listing's GROUP and
// LEVEL columns.
#include <cstdio>

#include "commands.h"
#include "host_items.h"
#include "host_text.h"
#include "talvor/talvor.h"
#include "text_encoding.h"

namespace talvor_cli {

void RegisterGroupsCommand(CLI::App& app, int& exitCode) {
  CLI::App* command = app.add_subcommand("groups", "List the item groups with their descriptions");
  command->callback([&exitCode] {
    uint32_t index = 0, group = 0;
    const char* code = nullptr;
    const char* description = nullptr;
    // The index is the engine's own cursor: it starts at 0 and is only passed back, and the loop
    // ends when the call returns 0. Descriptions arrive as GBK and are converted for output.
    while (EngGetGroup(&index, &group, &code, &description))
      std::printf("%4u  %-4s  %s\n", group, code, GbkToUtf8(description).c_str());
    exitCode = 0;
  });
}

void RegisterLevelsCommand(CLI::App& app, int& exitCode) {
  CLI::App* command = app.add_subcommand("levels", "Explain the safety levels of the LEVEL column");
  command->callback([&exitCode] {
    // Indexed by level, so the order matters and the seven entries must match the loop's 0 to 6.
    static const char* const kMeanings[] = {
        "default: a known standard entry of the system",
        "safe",
        "safe",
        "unknown: rated neither safe nor dangerous (the level of every new item)",
        "low danger",
        "medium danger",
        "high danger"};
    std::printf("LEVEL  NAME    MEANING\n");
    for (int level = 0; level <= 6; ++level) {
      const std::string name = talvor_host::LevelName(level);
      // The padding is counted in display columns, because printf's own field width counts bytes
      // and would misalign names with multibyte characters. A name 4 columns wide is followed by 2
      // blanks from the empty string.
      std::printf("%5d  %s%*s  %s\n", level, name.c_str(),
                  static_cast<int>(6 - talvor_host::DisplayWidth(name)), "", kMeanings[level]);
    }
    std::printf("Items above level 3 count as dangerous and are ticked for repair; "
                "--hide-safe leaves out levels 0 to 2, --min-level N those below N.\n");
    exitCode = 0;
  });
}

}  // namespace talvor_cli

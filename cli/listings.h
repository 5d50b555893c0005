// The host listings of the engine (services ...), printed as a table, as
// JSON whose keys are the record's field names (with ref, root and the
// facts, as a scan's items), or as CSV with the same columns.
#pragma once

#include <CLI/CLI.hpp>

namespace talvor_cli {

enum class ListFormat { kTable, kJson, kCsv };

// Lists the services of the machine opened before (EngSrvList / EngSrvNext);
// the exit code.
int ListServices(ListFormat format);

// "talvor list services [--json | --csv] [--machine DIR]".
void RegisterListCommand(CLI::App& app, int& exitCode);

}  // namespace talvor_cli

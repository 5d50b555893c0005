// The host listings of the engine (services ...), printed as a table or as
// JSON whose keys are the record's field names.
#pragma once

#include <CLI/CLI.hpp>

namespace talvor_cli {

// Lists the services of the machine opened before (EngSrvList / EngSrvNext);
// the exit code.
int ListServices(bool json);

// "talvor list services [--json] [--machine DIR]".
void RegisterListCommand(CLI::App& app, int& exitCode);

}  // namespace talvor_cli

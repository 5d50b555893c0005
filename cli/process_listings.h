// The listings of what runs on a machine: processes, the modules of the
// system processes, drivers and network connections. Each prints to standard
// output (one line per record, or with `json` one JSON array whose keys are
// the record field names) and returns the exit code. The machine is opened
// before the call.
#pragma once

namespace talvor_cli {

int ListProcesses(bool json);
int ListModules(bool json);
int ListDrivers(bool json);
int ListConnections(bool json);

// True when the machine in use is an offline installation (a mounted drive).
bool MachineIsOfflineInstallation();

}  // namespace talvor_cli

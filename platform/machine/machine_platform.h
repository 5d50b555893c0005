// The machine backend's platform: a machine directory (machine.json,
// registry/*.reg, drive_c/ ...) plus the engine's home folder on the host,
// shown to the engine as "Z:\\Talvor\\".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace talvor::machine {

// The engine's own folder as the engine sees it (GetEngineFolder).
extern const char kEngineFolder[];     // "Z:\\Talvor\\"
extern const char kEngineMountRoot[];  // "Z:\\Talvor"

// The host folder behind the engine's own folder: TALVOR_HOME, else the
// folder the build installs the library files to.
std::string EngineHomeDir();

// Opens a machine directory. Null with `*error` naming the file (and line)
// on bad input; nothing is half-loaded.
std::unique_ptr<platform::IPlatform> OpenMachine(const std::string& dir, const std::string& homeDir,
                                                 std::string* error);
// A machine with nothing in its registry and no drives; only the engine's
// folder is there. Changes are kept in memory.
std::unique_ptr<platform::IPlatform> EmptyMachine(const std::string& homeDir);

// Opens `dir` as a machine directory or, when it holds an offline Windows
// installation, as that installation.
std::unique_ptr<platform::IPlatform> OpenMachineOrInstallation(const std::string& dir,
                                                               std::string* error);

// The message of the last failed machine selection (EngSetMachine, the
// default machine); empty after a successful one.
std::string LastOpenError();
void SetLastOpenError(const std::string& error);

// Lines given to OutputDebugString since the last call (returned and cleared).
std::vector<std::string> TakeDebugOutput();
void AddDebugOutput(const std::string& text);

// The host's window procedure (EngSetHostProc); null when none is set.
using HostProc = intptr_t (*)(void* hwnd, unsigned int msg, uintptr_t wparam, intptr_t lparam);
void SetHostProc(HostProc proc);
HostProc CurrentHostProc();

// The command lines RunHidden recorded in `<machine>/commands.log`, one per line.
extern const char kCommandLogName[];

}  // namespace talvor::machine

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "commands.h"
#include "talvor/talvor.h"

namespace talvor_cli {

void PrintError(const std::string& message) { std::fprintf(stderr, "talvor: %s\n", message.c_str()); }

void AddMachineOption(CLI::App& command, MachineOptions& options) {
  command.add_option("--machine", options.machine,
                     "Machine directory or mounted Windows drive to scan (default: the demo machine)");
}

bool OpenMachine(const MachineOptions& options) {
#if defined(_WIN32)
  if (!options.machine.empty()) {
    PrintError("--machine is not available on Windows: the live system is scanned");
    return false;
  }
  return true;
#else
  std::string dir = options.machine;
  if (dir.empty()) {
    if (std::getenv("TALVOR_MACHINE")) return true;  // the engine opens it itself
    dir = TALVOR_DEFAULT_MACHINE;
  }
  struct stat info;
  if (stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    PrintError("machine directory not found: " + dir);
    return false;
  }
  if (!EngSetMachine(dir.c_str())) {
    PrintError("cannot open the machine " + dir + " (run with --debug for the reason)");
    return false;
  }
  return true;
#endif
}

bool ParseModules(const std::string& list, uint32_t* mask) {
  static const struct {
    const char* name;
    uint32_t bit;
  } kModules[] = {{"run", TALVOR_MODULE_RUN},           {"services", TALVOR_MODULE_SERVICES},
                  {"plugins", TALVOR_MODULE_PLUGINS},   {"processes", TALVOR_MODULE_PROCESSES},
                  {"browser", TALVOR_MODULE_BROWSER},   {"special", TALVOR_MODULE_SPECIAL}};
  *mask = 0;
  std::stringstream stream(list);
  std::string name;
  while (std::getline(stream, name, ',')) {
    if (name.empty()) continue;
    bool known = false;
    for (const auto& module : kModules) {
      if (name == module.name) {
        *mask |= module.bit;
        known = true;
      }
    }
    if (!known) {
      PrintError("unknown module '" + name + "' (known: run, services, plugins, processes, browser, special)");
      return false;
    }
  }
  if (*mask == 0) {
    PrintError("--modules names no module");
    return false;
  }
  return true;
}

}  // namespace talvor_cli

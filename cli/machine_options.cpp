#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <vector>

#include "commands.h"
#include "talvor/talvor.h"
#include "text_encoding.h"

namespace talvor_cli {

void PrintError(const std::string& message) { std::fprintf(stderr, "talvor: %s\n", message.c_str()); }

void AddMachineOption(CLI::App& command, MachineOptions& options) {
  command.add_option("--machine", options.machine,
                     "Machine directory or mounted Windows drive to scan (default: the demo machine)");
  command.add_option("--user", options.user,
                     "User profile of a mounted Windows drive (folder name or SID)");
}

void AddAllUsersOption(CLI::App& command, MachineOptions& options) {
  command.add_flag("--all-users", options.allUsers,
                   "Scan every user profile of a mounted Windows drive, one after another");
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
  if (!options.user.empty()) setenv("TALVOR_USER", options.user.c_str(), 1);
  if (!EngSetMachine(dir.c_str())) {
    std::string reason = MachineOpenError();
    PrintError("cannot open the machine " + dir +
               (reason.empty() ? std::string(" (run with --debug for the reason)") : ": " + reason));
    return false;
  }
  PrintMachineWarnings();
  return true;
#endif
}

#if !defined(_WIN32)
// A text that the engine writes only when it fits, answering the size needed.
template <typename Call>
std::string EngineText(Call call) {
  std::vector<char> buffer(4096);
  for (int attempt = 0; attempt < 4; ++attempt) {
    int needed = call(buffer.data(), static_cast<uint32_t>(buffer.size()));
    if (needed <= 0) return std::string();
    if (static_cast<size_t>(needed) <= buffer.size()) return GbkToUtf8(buffer.data());
    buffer.resize(static_cast<size_t>(needed));
  }
  return std::string();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream stream(text);
  std::string line;
  while (std::getline(stream, line))
    if (!line.empty()) lines.push_back(line);
  return lines;
}
#endif

std::string MachineOpenError() {
#if defined(_WIN32)
  return std::string();
#else
  return EngineText(EngGetMachineError);
#endif
}

void PrintMachineWarnings() {
#if !defined(_WIN32)
  // The engine keeps every warning since the machine opened: show each once.
  static std::set<std::string> shown;
  for (const std::string& line : Lines(EngineText(EngGetMachineWarnings)))
    if (shown.insert(line).second) std::fprintf(stderr, "talvor: warning: %s\n", line.c_str());
#endif
}

bool ProfilesToScan(const MachineOptions& options, std::vector<std::string>* profiles) {
  profiles->clear();
  if (!options.allUsers) {
    profiles->push_back(options.user);
    return true;
  }
#if defined(_WIN32)
  PrintError("--all-users is for mounted Windows drives (Linux only)");
  return false;
#else
  if (!options.user.empty()) {
    PrintError("--all-users and --user exclude each other");
    return false;
  }
  if (options.machine.empty()) {
    PrintError("--all-users needs --machine DIR, a mounted Windows drive");
    return false;
  }
  // The profiles come from the installation named here.
  unsetenv("TALVOR_USER");
  setenv("TALVOR_MACHINE", options.machine.c_str(), 1);
  EngSetMachine(options.machine.c_str());
  for (const std::string& line : Lines(EngineText(EngListProfiles))) profiles->push_back(line);
  if (profiles->empty()) {
    PrintError("no user profiles found: " + options.machine + " is not a mounted Windows drive");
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

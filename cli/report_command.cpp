// talvor report: scans and prints the diagnostic report for help forums.
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>
#endif
#include <sys/stat.h>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "host_window.h"
#include "talvor/talvor.h"
#include "text_encoding.h"

namespace talvor_cli {
namespace {

struct ReportOptions {
  MachineOptions machine;
  std::string modules;
  bool color = false;
  std::string sections = "header,versions,separators";
  std::string encoding = "utf8";
  std::string output;
};

bool ParseSections(const std::string& list, uint32_t* mask) {
  *mask = 0;
  std::stringstream stream(list);
  std::string name;
  while (std::getline(stream, name, ',')) {
    if (name.empty() || name == "none") continue;
    if (name == "header") *mask |= 1;
    else if (name == "versions") *mask |= 2;
    else if (name == "separators") *mask |= 4;
    else {
      PrintError("unknown section '" + name + "' (known: header, versions, separators, none)");
      return false;
    }
  }
  return true;
}

// The report text; the buffer grows until the whole report fits.
bool ComposeReport(uint32_t mask, std::string* text) {
  constexpr size_t kLimit = 64u << 20;
  for (size_t size = 64u << 10; size <= kLimit; size *= 2) {
    std::vector<char> buffer(size);
    if (EngGetReport2(mask, buffer.data(), static_cast<uint32_t>(size))) {
      *text = buffer.data();
      return true;
    }
  }
  return false;
}

// Scans and composes the report; 0, else the exit code after printing why.
int ReportOnce(const ReportOptions& options, uint32_t mask, uint32_t modules, std::string* text);
int WriteOutput(const ReportOptions& options, const std::string& report);

int RunReport(const ReportOptions& options) {
  uint32_t mask = 0, modules = 0;
  if (!ParseSections(options.sections, &mask)) return 2;
  if (options.encoding != "utf8" && options.encoding != "gbk") {
    PrintError("unknown encoding '" + options.encoding + "' (known: utf8, gbk)");
    return 2;
  }
  if (!options.modules.empty() && !ParseModules(options.modules, &modules)) return 2;
  if (!CheckMachineOptions(options.machine)) return 2;
  WarnWithoutLibraryFiles();
  std::vector<std::string> profiles;
  if (!ProfilesToScan(options.machine, &profiles)) return 1;
  std::string report;
  for (const std::string& profile : profiles) {
    MachineOptions machine = options.machine;
    machine.user = profile;
    machine.allUsers = false;
    std::string part;
    bool usageError = false;
    if (!OpenMachine(machine, OpenMode::kScan, &usageError)) return usageError ? 2 : 1;
    if (int failed = ReportOnce(options, mask, modules, &part)) return failed;
    if (options.machine.allUsers) report += "==== Profile " + profile + " ====\r\n";
    report += part;
  }
  return WriteOutput(options, report);
}

// Scans and composes the report of the machine as it is open now. A scan
// stopped by the user gives no report: it would look complete.
int ReportOnce(const ReportOptions& options, uint32_t mask, uint32_t modules, std::string* text) {
  EngSetLoadDisabled(0, Globals().extraBrowserScans ? 1 : 0);
  // The colour switch is reached through the function table only.
  ENGLIB_FUNCS table{};
  table.size = ENGLIB_FUNCS_SIZE;
  if (!EngLib_Init(&table) || !table.EngSetColorMode) {
    PrintError("the engine gave no function table");
    return 1;
  }
  table.EngSetColorMode(options.color ? 1 : 0);
  void* window = InstallHostWindow(isatty(fileno(stderr)) != 0);
  const bool stopped = EngLoad(window, modules) != 0;
  FinishProgress();
  PrintMachineWarnings();
  if (stopped) {
    PrintError("scan stopped by the user: no report was written");
    return 130;
  }
  if (!ComposeReport(mask, text)) {
    PrintError("the engine could not write the report");
    return 1;
  }
  if (options.encoding == "utf8") *text = GbkToUtf8(*text);
  return 0;
}

// Writes the report to standard output or to the file of -o.
int WriteOutput(const ReportOptions& options, const std::string& report) {
  if (options.output.empty()) {
#if defined(_WIN32)
    // The report's lines end in CR LF already; text mode would add a CR.
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    std::fwrite(report.data(), 1, report.size(), stdout);
    return 0;
  }
  // A regular file (or a new one) is written under a temporary name and then
  // renamed into place, so a failed write leaves what was there before;
  // anything else (a device, a pipe) is written as it is and never removed.
  struct stat info;
  const bool special = stat(options.output.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
  const std::string target =
      special ? options.output : options.output + ".talvor-tmp-" + std::to_string(static_cast<long>(getpid()));
  std::FILE* file = std::fopen(target.c_str(), "wb");
  if (!file) {
    PrintError("cannot write " + options.output + ": " + std::strerror(errno));
    return 1;
  }
  const bool written = std::fwrite(report.data(), 1, report.size(), file) == report.size();
  const int writeError = errno;
  const bool closed = std::fclose(file) == 0;
  const int closeError = errno;
  if (!written || !closed) {
    PrintError("cannot write " + options.output + ": " + std::strerror(written ? closeError : writeError));
    if (!special) std::remove(target.c_str());
    return 1;
  }
  if (special) return 0;
#if defined(_WIN32)
  const bool renamed = MoveFileExA(target.c_str(), options.output.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
  const std::string why = "the file could not be replaced";
#else
  const bool renamed = std::rename(target.c_str(), options.output.c_str()) == 0;
  const std::string why = std::strerror(errno);
#endif
  if (!renamed) {
    PrintError("cannot write " + options.output + ": " + why);
    std::remove(target.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

void RegisterReportCommand(CLI::App& app, int& exitCode) {
  auto options = std::make_shared<ReportOptions>();
  CLI::App* command = app.add_subcommand("report", "Scan the machine and print the diagnostic report");
  AddMachineOption(*command, options->machine);
  AddAllUsersOption(*command, options->machine);
  AddScanChangesOption(*command, options->machine);
  command->add_option("--modules", options->modules, "Comma-separated modules to scan (default: all)");
  command->add_flag("--color", options->color, "Mark the lines of unknown and dangerous items with colour tags");
  command->add_option("--sections", options->sections,
                      "Comma-separated extra sections: header, versions, separators, or none "
                      "(default: all three)");
  command->add_option("--encoding", options->encoding, "Text encoding of the output: utf8 (default) or gbk");
  command->add_option("-o,--output", options->output, "Write the report to FILE instead of standard output");
  command->callback([options, &exitCode] { exitCode = RunReport(*options); });
}

}  // namespace talvor_cli

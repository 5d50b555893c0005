// talvor post: scans and sends the machine report to the report server
// (or, with --dry-run, shows what would be sent); talvor history: the
// programs and archives the user fetched with the browser.
#if !defined(_WIN32)
#include <unistd.h>
#else
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#endif

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "host_engine_text.h"
#include "host_window.h"
#include "talvor/talvor.h"
#include "text_encoding.h"

namespace talvor_cli {
namespace {

// Empty text means the default: empty modules leave the mask at 0, which the engine takes as every
// module, and an empty url reaches the engine as a null pointer.
struct PostOptions {
  MachineOptions machine;
  std::string modules;
  std::string url;
  bool dryRun = false;
  bool yes = false;
};

struct HistoryOptions {
  MachineOptions machine;
  bool dates = false;
};

// Standard Base64 (the report field of the form); false on a character
// outside the alphabet.
bool DecodeBase64(const std::string& text, std::string* out) {
  out->clear();
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    int value;
    // The padding sign ends the loop, so nothing after it is looked at; a foreign character gives
    // false and leaves the bytes decoded so far in out.
    if (c >= 'A' && c <= 'Z') value = c - 'A';
    else if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
    else if (c >= '0' && c <= '9') value = c - '0' + 52;
    else if (c == '+') value = 62;
    else if (c == '/') value = 63;
    else if (c == '=') break;
    else return false;
    // Each character adds six bits, and count tells how many are still waiting at the low end.
    // "QQ==" brings 16 and 16: after the second, 12 bits wait, the upper eight give 0x41 ("A") and
    // the last four are dropped at the padding.
    bits = (bits << 6) | static_cast<uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out->push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return true;
}

// Opens the machine and scans it; 0, else the exit code after printing why.
int Scan(const MachineOptions& machine, uint32_t modules) {
  if (!CheckMachineOptions(machine)) return 2;
  bool usageError = false;
  if (!OpenMachine(machine, OpenMode::kScan, &usageError)) return usageError ? 2 : 1;
  // The engine only stores these two settings, so they have to be set before EngLoad starts the
  // scan.
  EngSetLoadDisabled(0, 0);
  void* window = InstallHostWindow(isatty(fileno(stderr)) != 0);
  const bool stopped = EngLoad(window, modules) != 0;
  FinishProgress();
  PrintMachineWarnings();
  if (stopped) {
    PrintError("scan stopped by the user: nothing was sent");
    // 130 is the shell convention for a program ended by Ctrl+C (128 + signal 2).
    return 130;
  }
  return 0;
}

std::string Destination(const PostOptions& options) {
  return options.url.empty() ? std::string("the configured report server") : options.url;
}

int RunPost(const PostOptions& options) {
  uint32_t modules = 0;
  if (!options.modules.empty() && !ParseModules(options.modules, &modules)) return 2;
  if (options.machine.allUsers) {
    PrintError("post sends the report of one profile: --all-users does not apply");
    return 2;
  }
  // Checked before the scan, so an unattended run without --yes fails at once and not after the
  // whole scan.
  const bool terminal = isatty(fileno(stdin)) != 0;
  if (!options.dryRun && !options.yes && !terminal) {
    PrintError("sending needs confirmation: give --yes when standard input is no terminal (or --dry-run)");
    return 2;
  }
  WarnWithoutLibraryFiles();
  if (int failed = Scan(options.machine, modules)) return failed;
  const char* url = options.url.empty() ? nullptr : options.url.c_str();
  const std::string form =
      talvor_host::EngineText([&](char* buffer, uint32_t size) { return static_cast<int>(EngGetPostForm(url, buffer, size)); });
  if (form.empty()) {
    PrintError("the engine refused the report server's address " + Destination(options));
    return 2;
  }
  if (options.dryRun) {
    // The report field has to come first, its value starting after the 7 characters of "report=".
    // In "report=QQ==&x=1" end is 11, so the four characters from 7 on are decoded; a missing
    // field gives npos, which is not 0 and fails too.
    const size_t start = form.find("report=");
    const size_t end = form.find('&', start);
    std::string text;
    if (start != 0 || end == std::string::npos || !DecodeBase64(form.substr(7, end - 7), &text)) {
      PrintError("the engine wrote a form without a readable report field");
      return 1;
    }
    PrintOut("# Machine text\n" + GbkToUtf8(text) + "\n# Form (" + std::to_string(form.size()) +
             " bytes) for " + Destination(options) + "\n" + form + "\n");
    return 0;
  }
  if (!options.yes) {
    // The question goes to standard error, which keeps it out of redirected output. End of input
    // and any answer but y, Y or yes mean no.
    std::cerr << "Send the machine report (" << form.size() << " bytes: items, installed software, contact details)"
              << " to " << Destination(options) << "? [y/N] " << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer) || (answer != "y" && answer != "Y" && answer != "yes")) {
      PrintError("nothing was sent");
      return 1;
    }
  }
  if (!EngPostTo(url)) {
    PrintError("the report could not be sent to " + Destination(options) +
               " (TALVOR_DEBUG=1 shows the reason)");
    return 1;
  }
  PrintOut("The report was sent to " + Destination(options) + ".\n");
  return 0;
}

// The whole answer: the engine lists entries while they fit, so the buffer
// grows until a larger one adds nothing.
int RunHistory(const HistoryOptions& options) {
  if (options.machine.allUsers) {
    PrintError("history lists one profile: --all-users does not apply");
    return 2;
  }
  if (!CheckMachineOptions(options.machine)) return 2;
  bool usageError = false;
  if (!OpenMachine(options.machine, OpenMode::kScan, &usageError)) return usageError ? 2 : 1;
  std::string previous;
  bool read = false;
  // With 100 KB of history the 64 KB pass returns a part, 128 KB the whole and 256 KB the same
  // text again, which ends the loop; 64 MB is the last size tried. A failure at a larger size
  // keeps the text already read.
  for (size_t size = 64u << 10; size <= (64u << 20); size *= 2) {
    std::vector<char> buffer(size);
    if (!EngGetUrlHistory2(options.dates ? 1 : 0, buffer.data(), static_cast<uint32_t>(size))) break;
    read = true;
    const std::string text = buffer.data();
    // previous starts empty, so the first pass is not compared: an empty answer would otherwise
    // look like a repeated one.
    if (text == previous && size > (64u << 10)) break;
    previous = text;
  }
  PrintMachineWarnings();
  // A history that could be read but is empty is no error: the output is empty and the exit code
  // 0.
  if (!read) {
    PrintError("the machine has no URL cache or history store that could be read");
    return 1;
  }
  std::string out;
  for (char c : GbkToUtf8(previous))
    if (c != '\r') out += c;
  PrintOut(out);
  return 0;
}

}  // namespace

void RegisterUploadCommands(CLI::App& app, int& exitCode) {
  // CLI11 fills the options and runs the callbacks when the command line is parsed, after this
  // function has returned; the shared pointer held by the callback keeps them alive, and exitCode
  // has to outlive the parse as well.
  auto post = std::make_shared<PostOptions>();
  CLI::App* command = app.add_subcommand("post", "Scan the machine and send its report to the report server");
  AddMachineOption(*command, post->machine);
  AddScanChangesOption(*command, post->machine);
  command->add_option("--modules", post->modules, "Comma-separated modules to scan (default: all)");
  command->add_option("--url", post->url,
                      "Report server address (default: the configured one; without http:// it is HTTPS)");
  command->add_flag("--dry-run", post->dryRun, "Print the machine text and the form; send nothing");
  command->add_flag("--yes", post->yes, "Send without asking");
  command->callback([post, &exitCode] { exitCode = RunPost(*post); });

  auto history = std::make_shared<HistoryOptions>();
  CLI::App* list = app.add_subcommand("history", "List the programs and archives fetched with the browser");
  AddMachineOption(*list, history->machine);
  list->add_flag("--dates", history->dates, "Put the date of the last visit before each address");
  list->callback([history, &exitCode] { exitCode = RunHistory(*history); });
}

}  // namespace talvor_cli

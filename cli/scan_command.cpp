// talvor scan (also: talvor list): scans the machine and lists its items as a
// table, JSON or CSV, or what changed since a scan saved earlier.
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "commands.h"
#include "host_csv.h"
#include "host_diff.h"
#include "host_window.h"
#include "items.h"
#include "talvor/talvor.h"

namespace talvor_cli {
namespace {

struct ScanOptions {
  MachineOptions machine;
  std::string modules;
  bool browserShortcuts = false;
  bool listDisabled = false;
  bool json = false;
  bool csv = false;
  std::string baseline;
  std::string minLevel;
  bool hideSafe = false;
  std::string groups;
  std::vector<std::string> hideSignedBy;
};

// Scans the machine as it is open now, leaving the items in the engine;
// true when the user stopped the scan.
bool RunEngineScan(const ScanOptions& options, uint32_t mask) {
  EngSetLoadDisabled(options.listDisabled ? 1 : 0, Globals().extraBrowserScans ? 1 : 0);
  void* window = InstallHostWindow(isatty(STDERR_FILENO) != 0);
  // The browser-shortcut scan has no stages: it neither reports progress nor stops.
  const bool stopped = options.browserShortcuts ? (EngScanBrowser(), false) : EngLoad(window, mask) != 0;
  FinishProgress();
  PrintMachineWarnings();
  return stopped;
}

// Scans and collects the items; true when the user stopped the scan.
bool ScanOnce(const ScanOptions& options, uint32_t mask, const std::string& profile, std::vector<talvor_host::Item>* items) {
  const bool stopped = RunEngineScan(options, mask);
  *items = talvor_host::CollectItems(profile);
  return stopped;
}

// The options that need no machine; 0 when they are right, else 2 after
// printing why.
int CheckOptions(const ScanOptions& options, uint32_t* mask, talvor_host::ItemFilter* filter) {
  if (options.json && options.csv) {
    PrintError("--json and --csv exclude each other");
    return 2;
  }
  if (options.browserShortcuts && !options.modules.empty()) {
    PrintError("--browser-shortcuts and --modules exclude each other");
    return 2;
  }
  if (!options.modules.empty() && !ParseModules(options.modules, mask)) return 2;
  if (!options.minLevel.empty()) {
    long long level = 0;
    if (!ParseNumber("--min-level", options.minLevel, 0, 6, &level)) return 2;
    filter->minLevel = static_cast<int>(level);
  }
  filter->hideSafe = options.hideSafe;
  for (const std::string& name : options.hideSignedBy) {
    if (name.find_first_not_of(' ') == std::string::npos) {
      PrintError("--hide-signed-by needs an organisation name, e.g. --hide-signed-by Microsoft");
      return 2;
    }
    filter->hideSignedBy.push_back(name);
  }
  filter->groups = SplitList({options.groups});
  if (!options.groups.empty() && filter->groups.empty()) {
    PrintError("--groups names no group (e.g. --groups O4,O23; see talvor groups)");
    return 2;
  }
  if (!CheckMachineOptions(options.machine)) return 2;
  return 0;
}

std::vector<Json> Filtered(std::vector<Json> items, const talvor_host::ItemFilter& filter) {
  std::vector<Json> kept;
  for (Json& item : items)
    if (talvor_host::PassesFilter(filter, item)) kept.push_back(std::move(item));
  return kept;
}

// The items of one scan written as the engine hands them over, each read
// from its record, filtered and printed in turn: neither the items nor the whole text are
// held at once. The text is the one the JSON array or the table of all the
// items would print.
class ItemWriter {
 public:
  explicit ItemWriter(bool json) : m_json(json) {}

  void Add(const HIJACK_INFO& record, const std::map<std::string, std::string>& facts, const std::string& profile) {
    m_text += m_count ? ",\n  " : "[\n  ";
    talvor_host::AppendItemJson(record, facts, profile, 2, &m_text);
    Added();
  }
  void Add(const talvor_host::ItemSummary& item) {
    if (!m_count) m_text += ItemsTableHead();
    AppendItemRow(item, &m_text);
    Added();
  }

  void Finish() {
    if (m_json) m_text += m_count ? "\n]\n" : "[]\n";
    else m_text += ItemsTableFoot(m_count);
    Flush();
  }

 private:
  static constexpr size_t kFlushBytes = 64 * 1024;
  void Added() {
    ++m_count;
    if (m_text.size() >= kFlushBytes) Flush();
  }
  void Flush() {
    PrintOut(m_text);
    m_text.clear();
  }
  bool m_json;
  size_t m_count = 0;
  std::string m_text;
};

// Scans one profile and writes its items as they come; true when the user
// stopped the scan.
bool ScanAndWrite(const ScanOptions& options, uint32_t mask, const std::string& profile,
                  const talvor_host::ItemFilter& filter) {
  const bool stopped = RunEngineScan(options, mask);
  ItemWriter writer(options.json);
  uint32_t position = 0;
  HIJACK_INFO* record = nullptr;
  while (EngGetNext(&position, &record)) {
    if (!record || !talvor_host::PassesFilterWithoutFacts(filter, *record)) continue;
    if (options.json) {
      const auto facts = talvor_host::FactsOf(record);
      if (talvor_host::PassesFilter(filter, *record, facts)) writer.Add(*record, facts, profile);
      continue;
    }
    // A table row shows no facts: they are asked for only where the row or
    // the filter reads them.
    const auto facts = talvor_host::SummaryNeedsFacts(*record, filter) ? talvor_host::FactsOf(record)
                                                                        : std::map<std::string, std::string>();
    const talvor_host::ItemSummary item = talvor_host::SummaryOf(*record, facts, profile);
    if (talvor_host::PassesFilter(filter, item)) writer.Add(item);
  }
  writer.Finish();
  return stopped;
}

int RunScan(const ScanOptions& options) {
  uint32_t mask = 0;
  talvor_host::ItemFilter filter;
  if (int bad = CheckOptions(options, &mask, &filter)) return bad;
  std::vector<Json> baseline;
  if (!options.baseline.empty()) {
    std::string error;
    if (!talvor_host::ReadScanFile(options.baseline, &baseline, &error)) {
      PrintError(error);
      return 1;
    }
  }
  WarnWithoutLibraryFiles();
  std::vector<std::string> profiles;
  if (!ProfilesToScan(options.machine, &profiles)) return 1;
  if (options.baseline.empty() && !options.csv && !options.machine.allUsers) {
    bool usageError = false;
    if (!OpenMachine(options.machine, OpenMode::kScan, &usageError)) return usageError ? 2 : 1;
    if (ScanAndWrite(options, mask, profiles.front(), filter)) {
      PrintError("scan stopped by the user");
      return 130;
    }
    return 0;
  }
  std::vector<talvor_host::Item> all;
  bool stopped = false;
  for (const std::string& profile : profiles) {
    MachineOptions machine = options.machine;
    machine.user = profile;
    machine.allUsers = false;
    bool usageError = false;
    if (!OpenMachine(machine, OpenMode::kScan, &usageError)) return usageError ? 2 : 1;
    std::vector<talvor_host::Item> items;
    stopped = ScanOnce(options, mask, profile, &items);
    talvor_host::MergeProfileItems(&all, std::move(items));
    if (stopped) break;
  }
  std::vector<Json> shown;
  for (talvor_host::Item& item : all) shown.push_back(std::move(item.json));
  shown = Filtered(std::move(shown), filter);

  if (!options.baseline.empty()) {
    const talvor_host::ScanDiff diff = talvor_host::DiffScans(Filtered(std::move(baseline), filter), shown);
    if (options.json) PrintOut(talvor_host::DiffJson(diff).dump(2) + "\n");
    else if (options.csv) PrintOut(talvor_host::DiffCsv(diff));
    else PrintOut(talvor_host::DiffText(diff));
  } else if (options.json) {
    PrintOut(Json(shown).dump(2) + "\n");
  } else if (options.csv) {
    PrintOut(talvor_host::ItemsCsv(shown));
  } else {
    // A table of one profile is written while the scan runs (above).
    PrintOut(ItemsTableByProfile(shown, profiles));
  }
  if (stopped) {
    PrintError("scan stopped by the user");
    return 130;
  }
  return 0;
}

}  // namespace

void RegisterScanCommand(CLI::App& app, int& exitCode) {
  auto options = std::make_shared<ScanOptions>();
  CLI::App* command = app.add_subcommand("scan", "Scan the machine and list what was found");
  AddMachineOption(*command, options->machine);
  AddAllUsersOption(*command, options->machine);
  AddScanChangesOption(*command, options->machine);
  command->add_option("--modules", options->modules,
                      "Comma-separated modules: run, services, plugins, processes, browser, special (default: all)");
  command->add_flag("--browser-shortcuts", options->browserShortcuts,
                    "Scan only the browser shortcuts and desktop icons that start a browser with an address");
  command->add_flag("--list-disabled", options->listDisabled, "Also list startup entries disabled earlier");
  command->add_flag("--extra-browser-scans", Globals().extraBrowserScans,
                    "Also scan the shared task schedulers, the logon message and the shell-execute hooks");
  command->add_flag("--json", options->json,
                    "Print a JSON array of the items: the record's fields, ref, root and the file and key facts");
  command->add_flag("--csv", options->csv, "Print the items as CSV (the JSON fields as columns)");
  command->add_option("--min-level", options->minLevel, "List only items of this level or above (0-6; see talvor levels)");
  command->add_flag("--hide-safe", options->hideSafe, "Leave out items rated default or safe (levels 0-2)");
  command->add_option("--groups", options->groups, "List only these groups, e.g. O4,O23 (see talvor groups)");
  command->add_option("--hide-signed-by", options->hideSignedBy,
                      "Leave out items whose file is validly signed by this organisation, e.g. Microsoft (repeatable)")
      ->allow_extra_args(false);
  command->add_option("--baseline", options->baseline,
                      "Print what changed since the scan saved in this file (talvor scan --json > FILE)");
  command->callback([options, &exitCode] { exitCode = RunScan(*options); });
}

}  // namespace talvor_cli

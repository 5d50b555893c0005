// talvor fix, disable, enable, delete: each runs its own scan, selects items of
// it by stable reference (or by an id of that very scan, or by group and
// name), checks every selection before the first repair, and repairs the
// items through the engine.
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "commands.h"
#include "items.h"
#include "talvor/talvor.h"
#include "text_encoding.h"
#include "ascii_case.h"

namespace talvor_cli {
namespace {

using talvor_host::Item;

// Runs the four repair commands along one path that differs only by the Action passed through it.
// The selection is checked before the machine is opened; then a fresh scan fills the engine, its
// items are collected, and one of three selectors picks pointers into that list. Only when the
// whole selection holds does the loop hand each record to the engine, stopping at the first
// failure. Usage errors end with 2, other failures with 1.
struct RepairOptions {
  MachineOptions machine;
  std::string modules;
  bool browserShortcuts = false;
  // Raw values as typed: one entry may hold a comma-separated list, which CheckSelection splits.
  std::vector<std::string> refs;
  std::vector<std::string> ids;
  std::string group;
  std::string name;
  bool dryRun = false;
};

enum class Action { kFix, kDisable, kEnable, kDelete };

// The command string is both the subcommand's name and the prefix of its error messages, so
// changing it changes the command line.
struct ActionText {
  const char* command;
  const char* done;
  const char* wouldDo;
  const char* help;
};

ActionText TextOf(Action action) {
  switch (action) {
    case Action::kFix:
      return {"fix", "fixed", "would fix", "Repair items (a startup entry is disabled)"};
    case Action::kDisable:
      return {"disable", "disabled", "would disable", "Disable startup entries (they can be enabled again)"};
    case Action::kEnable:
      return {"enable", "enabled", "would enable",
              "Enable startup entries disabled earlier (as 'talvor scan --list-disabled' lists them)"};
    case Action::kDelete:
      return {"delete", "deleted", "would delete",
              "Delete startup entries and their disabled copies (as 'talvor scan --list-disabled' lists them)"};
  }
  // A new action needs its own case above: this fallback holds null pointers, and callers build
  // std::string from them.
  return {};
}

// Both the scan setup and the hint in error messages ask this, so the listing a user is sent to
// covers the same entries as the command's own scan.
bool ListsDisabled(Action action) { return action == Action::kEnable || action == Action::kDelete; }

// A null string in the record reads as empty, so it can be compared like the others.
std::string Field(const ENG_STRING& field) { return field.str ? field.str : ""; }

std::string ListingHint(Action action) {
  return std::string("'talvor scan") + (ListsDisabled(action) ? " --list-disabled" : "") + "'";
}

// The options that need no machine: the references and ids in their
// checked forms; 0 when right, else 2 after printing why.
int CheckSelection(const RepairOptions& options, Action action, std::vector<std::string>* refs,
                   std::vector<uint32_t>* ids) {
  const ActionText text = TextOf(action);
  const std::vector<std::string> givenRefs = SplitList(options.refs);
  const std::vector<std::string> givenIds = SplitList(options.ids);
  // Each test adds 0 or 1: --ref with --id gives 2, no option gives 0. The raw lists count too, so
  // an option whose list splits to nothing gets the more exact message further down.
  const int ways = (!givenRefs.empty() || !options.refs.empty()) + (!givenIds.empty() || !options.ids.empty()) +
                   (!options.group.empty() || !options.name.empty());
  // --group without --name still counts as one way; the second test catches that half pair.
  if (ways != 1 || options.group.empty() != options.name.empty()) {
    PrintError(std::string(text.command) +
               ": choose the items with --ref R (as the listing shows it), or --id N (an id of the scan this "
               "command runs), or --group CODE --name NAME");
    return 2;
  }
  for (const std::string& ref : givenRefs) {
    // Only A to F are folded, so 0A1B2C3D4E goes on as 0a1b2c3d4e, while the error message keeps
    // what was typed.
    std::string folded = ref;
    for (char& c : folded)
      if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!talvor_host::IsRefText(folded)) {
      PrintError("'" + ref + "' is not a reference (10 hex digits, as the REF column of " + ListingHint(action) +
                 " shows them)");
      return 2;
    }
    refs->push_back(folded);
  }
  for (const std::string& id : givenIds) {
    long long value = 0;
    // The upper bound is the largest uint32_t, so the cast below loses nothing.
    if (!ParseNumber("--id", id, 1, 4294967295LL, &value)) return 2;
    ids->push_back(static_cast<uint32_t>(value));
  }
  if (refs->empty() && ids->empty() && options.group.empty()) {
    PrintError(std::string(text.command) + ": --ref and --id need a value");
    return 2;
  }
  return 0;
}

// The items the ids of this scan name; false after printing every id that
// names none.
bool SelectByIds(const std::vector<Item>& items, const std::vector<uint32_t>& ids, Action action,
                 std::vector<const Item*>* selected) {
  // A repeated id is skipped, so 5,5,7 selects two items. Without this the second repair of 5
  // would use a record the first one had destroyed.
  std::set<uint32_t> seen;
  bool ok = true;
  for (uint32_t id : ids) {
    if (!seen.insert(id).second) continue;
    const Item* match = nullptr;
    for (const Item& item : items)
      if (item.record->id == id) match = &item;
    if (!match) {
      PrintError("no item with id " + std::to_string(id) + " in this scan (list them with " + ListingHint(action) +
                 "; ids change from scan to scan, --ref does not)");
      // The loop goes on so that one run reports all the unknown ids.
      ok = false;
      continue;
    }
    selected->push_back(match);
  }
  // One unknown id voids the whole selection, so a partly right list repairs nothing.
  if (!ok) selected->clear();
  return ok;
}

// Succeeds only with exactly one match; group and name are compared without regard to ASCII case.
bool SelectByName(const RepairOptions& options, Action action, const std::vector<Item>& items,
                  std::vector<const Item*>* selected) {
  // The name is typed as UTF-8 but compared with the record's GBK bytes, so it is converted first.
  const std::string name = Utf8ToGbk(options.name);
  for (const Item& item : items)
    if (talvor_host::EqualsAsciiNoCase(Field(item.record->groupCode), options.group) &&
        talvor_host::EqualsAsciiNoCase(Field(item.record->name), name))
      selected->push_back(&item);
  // Enabling is for disabled entries: when an active entry has the same name, it is not meant.
  if (action == Action::kEnable && selected->size() > 1) {
    std::vector<const Item*> disabled;
    for (const Item* item : *selected)
      if (!item->record->ticked) disabled.push_back(item);
    // One active and one disabled match leave the disabled one; two disabled matches stay two and
    // are refused below. With no disabled match the full list is kept.
    if (!disabled.empty()) *selected = disabled;
  }
  if (selected->empty()) {
    PrintError("no item of group " + options.group + " named '" + options.name + "' in this scan");
    return false;
  }
  if (selected->size() > 1) {
    std::string refs;
    for (const Item* item : *selected) refs += (refs.empty() ? "" : ", ") + item->json.value("ref", std::string());
    PrintError("the selection matches " + std::to_string(selected->size()) + " items (refs " + refs +
               "); choose one with --ref");
    selected->clear();
    return false;
  }
  return true;
}

// Nonzero means success to the caller. The browser flag matters only for fixing, the one command
// that offers it.
int Repair(Action action, bool browserShortcuts, HIJACK_INFO* item) {
  switch (action) {
    case Action::kFix: return browserShortcuts ? EngFixBrowser(item) : EngRemove(item);
    case Action::kDisable: return EngDisable(item, 1);
    case Action::kEnable: return EngEnable(item);
    case Action::kDelete: return EngDelete(item);
  }
  return 0;
}

int RunRepair(const RepairOptions& options, Action action) {
  const ActionText text = TextOf(action);
  std::vector<std::string> refs;
  std::vector<uint32_t> ids;
  // Runs first, so a mistyped selection is reported without opening or scanning the machine.
  if (int bad = CheckSelection(options, action, &refs, &ids)) return bad;
  uint32_t mask = 0;
  if (options.browserShortcuts && !options.modules.empty()) {
    PrintError("--browser-shortcuts and --modules exclude each other");
    return 2;
  }
  if (!options.modules.empty() && !ParseModules(options.modules, &mask)) return 2;
  if (!CheckMachineOptions(options.machine)) return 2;
#if defined(_WIN32)
  // The live system has no read-only mode of its own: the CLI refuses.
  if (Globals().readOnly && !options.dryRun) {
    PrintError(std::string(text.command) + " refused: --read-only allows no repairs (nothing was changed)");
    return 1;
  }
#endif
  bool usageError = false;
  if (!OpenMachine(options.machine, options.dryRun ? OpenMode::kDryRun : OpenMode::kRepair, &usageError))
    return usageError ? 2 : 1;
  // Must come before the scan: enable and delete also act on entries disabled earlier, which have
  // to be loaded to be found.
  EngSetLoadDisabled(ListsDisabled(action) ? 1 : 0, Globals().extraBrowserScans ? 1 : 0);
  // The shortcut scan takes no module mask, which is why the two options exclude each other above.
  if (options.browserShortcuts) EngScanBrowser();
  else EngLoad(nullptr, mask);
  PrintMachineWarnings();
  // The selection points into this vector, so it must stay unchanged until the repairs are over.
  const std::vector<Item> items = talvor_host::CollectItems(options.machine.user);
  std::vector<const Item*> selected;
  std::string error;
  // CheckSelection let exactly one way through, so the order of these branches decides nothing.
  if (!refs.empty()) {
    if (!talvor_host::SelectByRefs(items, refs, action == Action::kEnable, &selected, &error)) {
      PrintError(error);
      PrintError("nothing was changed");
      return 1;
    }
  } else if (!ids.empty()) {
    if (!SelectByIds(items, ids, action, &selected)) return 1;
  } else if (!SelectByName(options, action, items, &selected)) {
    return 1;
  }
  // Each line is printed before the repair: a successful repair destroys the record.
  size_t done = 0;
  for (const Item* item : selected) {
    const std::string what = DescribeItem(item->json);
    // A dry run leaves here, before the engine is asked to change anything.
    if (options.dryRun) {
      PrintOut(std::string(text.wouldDo) + ": " + what + "\n");
      continue;
    }
    // The first failure ends the run and earlier repairs stay: if the second of three fails, the
    // message says 1 of 3.
    if (!Repair(action, options.browserShortcuts, item->record)) {
      PrintError(std::string("could not ") + text.command + " " + what);
      // Why: every write the machine refused or that failed says so.
      PrintMachineWarnings();
      if (selected.size() > 1)
        PrintError(std::to_string(done) + " of " + std::to_string(selected.size()) + " item(s) " + text.done +
                   "; the others were not tried");
      return 1;
    }
    ++done;
    PrintOut(std::string(text.done) + ": " + what + "\n");
  }
  PrintMachineWarnings();
  return 0;
}

void RegisterRepair(CLI::App& app, int& exitCode, Action action) {
  const ActionText text = TextOf(action);
  // The parser writes into these fields and the callback reads them after this function has
  // returned, so the callback's copy of the pointer keeps them alive. exitCode is held by
  // reference and must outlive the parse.
  auto options = std::make_shared<RepairOptions>();
  CLI::App* command = app.add_subcommand(text.command, text.help);
  AddMachineOption(*command, options->machine);
  AddForceDirtyOption(*command, options->machine);
  command->add_option("--modules", options->modules, "Comma-separated modules to scan (default: all)");
  if (action == Action::kFix)
    command->add_flag("--browser-shortcuts", options->browserShortcuts,
                      "Choose among the items of the browser-shortcut scan (talvor scan --browser-shortcuts)");
  command->add_option("--ref", options->refs,
                      "The item's reference as the listing shows it; several: --ref A,B or --ref A --ref B")
      ->take_all();
  command->add_option("--id", options->ids,
                      "An item's id in the scan this command runs itself (ids change from scan to scan: "
                      "an id from an earlier listing may name another item; use --ref)")
      ->take_all();
  command->add_option("--group", options->group, "The item's group code, e.g. O4 (with --name)");
  command->add_option("--name", options->name, "The item's name (with --group)");
  command->add_flag("--dry-run", options->dryRun, "Show what would be done; the machine is opened read-only");
  // This flag is stored in the globals rather than in the options, and RunRepair reads it there
  // when it sets up the scan.
  command->add_flag("--extra-browser-scans", Globals().extraBrowserScans,
                    "Scan the shared task schedulers, the logon message and the shell-execute hooks too, so that "
                    "their items can be chosen");
  command->callback([options, action, &exitCode] { exitCode = RunRepair(*options, action); });
}

}  // namespace

// A new action needs a line here as well as a case in TextOf and in Repair.
void RegisterRepairCommands(CLI::App& app, int& exitCode) {
  RegisterRepair(app, exitCode, Action::kFix);
  RegisterRepair(app, exitCode, Action::kDisable);
  RegisterRepair(app, exitCode, Action::kEnable);
  RegisterRepair(app, exitCode, Action::kDelete);
}

}  // namespace talvor_cli

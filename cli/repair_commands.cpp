// talvor fix, disable, enable, delete: each runs its own scan, selects items of
// it by id or by group and name, and repairs them through the engine.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "items.h"
#include "talvor/talvor.h"
#include "text_encoding.h"

namespace talvor_cli {
namespace {

struct RepairOptions {
  MachineOptions machine;
  std::string modules;
  uint32_t id = 0;
  bool haveId = false;
  std::string group;
  std::string name;
  bool dryRun = false;
};

enum class Action { kFix, kDisable, kEnable, kDelete };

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
              "Enable startup entries disabled earlier (ids as 'talvor scan --list-disabled' shows them)"};
    case Action::kDelete:
      return {"delete", "deleted", "would delete",
              "Delete startup entries and their disabled copies (ids as 'talvor scan --list-disabled' shows them)"};
  }
  return {};
}

bool EqualsNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string Field(const ENG_STRING& field) { return field.str ? field.str : ""; }

// One line naming an item: "[id] CODE name = data".
std::string Describe(const HIJACK_INFO& item) {
  std::string line = "[" + std::to_string(item.id) + "] " + Field(item.groupCode) + " " + GbkToUtf8(Field(item.name));
  if (!Field(item.data).empty()) line += " = " + GbkToUtf8(Field(item.data));
  return line;
}

// The items the options select; false after printing why there are none.
bool Select(const RepairOptions& options, Action action, const std::vector<HIJACK_INFO*>& items,
            std::vector<HIJACK_INFO*>* selected) {
  if (options.haveId) {
    for (HIJACK_INFO* item : items)
      if (item->id == options.id) selected->push_back(item);
    if (selected->empty()) {
      PrintError("no item with id " + std::to_string(options.id) + " in this scan (list them with 'talvor scan" +
                 std::string(action == Action::kEnable || action == Action::kDelete ? " --list-disabled" : "") +
                 "')");
      return false;
    }
    return true;
  }
  const std::string name = Utf8ToGbk(options.name);
  for (HIJACK_INFO* item : items)
    if (EqualsNoCase(Field(item->groupCode), options.group) && EqualsNoCase(Field(item->name), name))
      selected->push_back(item);
  // Enabling is for disabled entries: when an active entry has the same name, it is not meant.
  if (action == Action::kEnable && selected->size() > 1) {
    std::vector<HIJACK_INFO*> disabled;
    for (HIJACK_INFO* item : *selected)
      if (!item->ticked) disabled.push_back(item);
    if (!disabled.empty()) *selected = disabled;
  }
  if (selected->empty()) {
    PrintError("no item of group " + options.group + " named '" + options.name + "' in this scan");
    return false;
  }
  if (selected->size() > 1) {
    std::string ids;
    for (const HIJACK_INFO* item : *selected) ids += (ids.empty() ? "" : ", ") + std::to_string(item->id);
    PrintError("the selection matches " + std::to_string(selected->size()) + " items (ids " + ids +
               "); choose one with --id");
    selected->clear();
    return false;
  }
  return true;
}

int Repair(Action action, HIJACK_INFO* item) {
  switch (action) {
    case Action::kFix: return EngRemove(item);
    case Action::kDisable: return EngDisable(item, 1);
    case Action::kEnable: return EngEnable(item);
    case Action::kDelete: return EngDelete(item);
  }
  return 0;
}

int RunRepair(const RepairOptions& options, Action action) {
  const ActionText text = TextOf(action);
  if (options.haveId == !options.group.empty() || options.group.empty() != options.name.empty()) {
    PrintError(std::string(text.command) + ": choose the item with --id N, or with --group CODE --name NAME");
    return 2;
  }
  uint32_t mask = 0;
  if (!options.modules.empty() && !ParseModules(options.modules, &mask)) return 2;
  if (!OpenMachine(options.machine)) return 1;
  const bool listDisabled = action == Action::kEnable || action == Action::kDelete;
  EngSetLoadDisabled(listDisabled ? 1 : 0, 0);
  EngLoad(nullptr, mask);
  std::vector<HIJACK_INFO*> selected;
  if (!Select(options, action, CollectItems(), &selected)) return 1;
  // Each line is printed before the repair: a successful repair destroys the record.
  for (HIJACK_INFO* item : selected) {
    const std::string what = Describe(*item);
    if (options.dryRun) {
      std::printf("%s: %s\n", text.wouldDo, what.c_str());
      continue;
    }
    if (!Repair(action, item)) {
      PrintError(std::string("could not ") + text.command + " " + what + " (nothing was changed for it)");
      return 1;
    }
    std::printf("%s: %s\n", text.done, what.c_str());
  }
  return 0;
}

void RegisterRepair(CLI::App& app, int& exitCode, Action action) {
  const ActionText text = TextOf(action);
  auto options = std::make_shared<RepairOptions>();
  CLI::App* command = app.add_subcommand(text.command, text.help);
  AddMachineOption(*command, options->machine);
  command->add_option("--modules", options->modules, "Comma-separated modules to scan (default: all)");
  command->add_option("--id", options->id, "The item's id in the scan")->each([options](const std::string&) {
    options->haveId = true;
  });
  command->add_option("--group", options->group, "The item's group code, e.g. O4");
  command->add_option("--name", options->name, "The item's name (with --group)");
  command->add_flag("--dry-run", options->dryRun, "Show what would be done, change nothing");
  command->callback([options, action, &exitCode] { exitCode = RunRepair(*options, action); });
}

}  // namespace

void RegisterRepairCommands(CLI::App& app, int& exitCode) {
  RegisterRepair(app, exitCode, Action::kFix);
  RegisterRepair(app, exitCode, Action::kDisable);
  RegisterRepair(app, exitCode, Action::kEnable);
  RegisterRepair(app, exitCode, Action::kDelete);
}

}  // namespace talvor_cli

// Scans of an offline installation change nothing on it: every file stays
// byte-identical and nothing is created, unless the host allows the scan-time
// changes; a machine opened read-only refuses repairs without a trace.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/machine/machine_builder.h"
#include "platform/machine/machine_platform.h"
#include "platform/machine/offline/offline_machine.h"
#include "platform/platform.h"
#include "offline_tree.h"
#include "talvor/talvor.h"
#include "tree_snapshot.h"

namespace {

using namespace offline_test;
using talvor::machine::ScopedPlatform;

constexpr const char* kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* kUserShellFolders = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
// The user's Startup folder of the fixture: outside AppData\Roaming, which the
// real profile lacks, so that a store below it would have to be created.
constexpr const char* kStartup = "Users/vibranium/Start Menu/Programs/Startup";
constexpr const char* kStartupWindows = "C:\\Users\\vibranium\\Start Menu\\Programs\\Startup";
constexpr const char* kStore = "Users/vibranium/AppData/Roaming/Ardent/KovoDisabled";

// The real hives as shipped: SYSTEM, SOFTWARE, the user's NTUSER.DAT and the
// dirty UsrClass.dat with its two transaction logs.
void AddRealHives(OfflineTree& tree) {
  tree.AddStandard();
  const std::string classes = "Users/vibranium/AppData/Local/Microsoft/Windows/UsrClass.dat";
  tree.AddHive("UsrClass.dat.LOG1", classes + ".LOG1");
  tree.AddHive("UsrClass.dat.LOG2", classes + ".LOG2");
}

// The real hives plus everything a scan used to change: an entry of the
// registry store without its "rem " mark, and an older file store (with its
// desktop.ini) in a Startup folder whose application-data folder is missing.
void AddStoresToMove(OfflineTree& tree) {
  AddRealHives(tree);
  HiveEditor hive(tree.Path("Users/vibranium/NTUSER.DAT"));
  hive.Text(kUserShellFolders, "Startup", kStartupWindows)
      .Text(std::string(kRun) + "\\KovoDisabled", "unmarked", "C:\\Tools\\helper.exe");
  hive.Save();
  tree.AddFile(std::string(kStartup) + "/active.exe", "MZ active");
  tree.AddFile(std::string(kStartup) + "/KovoDisabled/old.exe", "MZ old");
  tree.AddFile(std::string(kStartup) + "/KovoDisabled/desktop.ini", "[.ShellClassInfo]");
}

// The open options last for the test only.
class OpenOptions {
 public:
  explicit OpenOptions(uint32_t flags) { EngSetMachineOptions(flags); }
  ~OpenOptions() {
    EngSetMachineOptions(0);
    EngSetLoadDisabled(0, 0);
  }
};

// Opens `dir` as the engine's machine selection does, with `flags`.
std::unique_ptr<ScopedPlatform> Select(const std::string& dir, uint32_t flags) {
  OpenOptions options(flags);
  std::string error;
  auto opened = talvor::machine::OpenMachineOrInstallation(dir, &error);
  if (!opened) throw std::runtime_error(error);
  return std::make_unique<ScopedPlatform>(std::move(opened));
}

struct Found {
  std::string name;
  uint32_t ticked;
  std::string backupPath;
};

std::vector<Found> Listing() {
  std::vector<Found> found;
  uint32_t position = 0;
  HIJACK_INFO* item = nullptr;
  while (EngGetNext(&position, &item) && item)
    found.push_back({item->name.str, item->ticked, item->backupPath.str});
  return found;
}

const Found* FindItem(const std::vector<Found>& listing, const std::string& name) {
  for (const Found& f : listing)
    if (f.name == name) return &f;
  return nullptr;
}

// Every scan a host can ask for: all modules, the browser scans and the
// report of a module scan. Returns the listing of the module scan.
std::vector<Found> ScanEverything(bool listDisabled) {
  EngSetLoadDisabled(listDisabled ? 1 : 0, 1);
  uint32_t findings = 0;
  EngIEFixLoad(nullptr, 0, &findings);
  EngScanBrowser();
  EngLoad(nullptr, 0);
  std::vector<char> report(1 << 20);
  EngGetReport(report.data(), static_cast<uint32_t>(report.size()));
  EngSetLoadDisabled(0, 0);
  return Listing();
}

std::string Warnings() {
  std::string text;
  for (const std::string& line : talvor::machine::OfflineWarnings()) text += line + "\n";
  return text;
}

int Occurrences(const std::string& text, const std::string& part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(OfflineScanWrites, ScansLeaveEveryFileAsItWasAndCreateNothing) {
  struct Case {
    const char* fixture;
    void (*build)(OfflineTree&);
    bool listDisabled;
  };
  const Case cases[] = {
      {"real hives", AddRealHives, false},
      {"real hives", AddRealHives, true},
      {"stores to move", AddStoresToMove, false},
      {"stores to move", AddStoresToMove, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + (c.listDisabled ? ", listing disabled entries" : ""));
    OfflineTree tree;
    c.build(tree);
    const tree_snapshot::Snapshot before = tree_snapshot::Take(tree.Root());
    std::vector<Found> listing;
    std::string warnings;
    {
      auto selected = Select(tree.Root(), 0);
      listing = ScanEverything(c.listDisabled);
      warnings = Warnings();
    }
    EXPECT_EQ(tree_snapshot::Differences(before, tree_snapshot::Take(tree.Root())), "");
    EXPECT_NE(FindItem(listing, "Sidebar"), nullptr);  // the real Run entry was scanned
    if (c.build != AddStoresToMove) continue;
    EXPECT_NE(FindItem(listing, "active.exe"), nullptr);
    if (!c.listDisabled) {
      EXPECT_EQ(warnings.find("scan-time changes"), std::string::npos) << warnings;
      continue;
    }
    // The disabled entries are listed where they are, and each skipped
    // change is named once.
    const Found* unmarked = FindItem(listing, "unmarked");
    ASSERT_NE(unmarked, nullptr);
    EXPECT_EQ(unmarked->ticked, 0u);
    const Found* old = FindItem(listing, "old.exe");
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->ticked, 0u);
    EXPECT_EQ(old->backupPath, std::string(kStartupWindows) + "\\KovoDisabled\\old.exe");
    EXPECT_EQ(FindItem(listing, "desktop.ini"), nullptr);
    EXPECT_EQ(Occurrences(warnings, "scan-time changes skipped on an offline installation (marking the entries of "
                                    "HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\\KovoDisabled"),
              1)
        << warnings;
    EXPECT_EQ(Occurrences(warnings, "scan-time changes skipped on an offline installation (moving the old "
                                    "disabled store " +
                                        std::string(kStartupWindows) + "\\KovoDisabled"),
              1)
        << warnings;
    EXPECT_EQ(Occurrences(warnings, "pass --allow-scan-changes to make them"), 2) << warnings;
  }
}

TEST(OfflineScanWrites, AllowedScanChangesAreMade) {
  OfflineTree tree;
  AddStoresToMove(tree);
  {
    auto selected = Select(tree.Root(), TALVOR_MACHINE_SCAN_CHANGES);
    EngSetLoadDisabled(1, 0);
    EngLoad(nullptr, TALVOR_MODULE_RUN);
    EngSetLoadDisabled(0, 0);
    const std::vector<Found> listing = Listing();
    const Found* old = FindItem(listing, "old.exe");
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->backupPath, "C:\\Users\\vibranium\\AppData\\Roaming\\Ardent\\KovoDisabled\\old.exe");
    EXPECT_EQ(Warnings().find("scan-time changes"), std::string::npos) << Warnings();
  }
  const std::string hive = tree.Path("Users/vibranium/NTUSER.DAT");
  EXPECT_EQ(Capture("hivexget " + ShellQuote(hive) + " '\\" + kRun + "\\KovoDisabled' unmarked"),
            "rem C:\\Tools\\helper.exe\n");
  EXPECT_EQ(ReadAll(tree.Path(std::string(kStore) + "/old.exe")), "MZ old");
  EXPECT_FALSE(Exists(tree.Path(std::string(kStartup) + "/KovoDisabled")));
}

TEST(OfflineScanWrites, AnyWriteDuringAScanIsRefused) {
  OfflineTree tree;
  AddRealHives(tree);
  const tree_snapshot::Snapshot before = tree_snapshot::Take(tree.Root());
  auto selected = Select(tree.Root(), 0);
  auto& platform = talvor::platform::Get();
  auto& registry = platform.Registry();
  using namespace talvor::platform;
  KeyHandle key = 0;
  ASSERT_EQ(registry.OpenKey(kHkeyCurrentUser, kRun, kKeyReadWrite, &key), kErrorSuccess);
  {
    ScanSpan scan;
    EXPECT_EQ(registry.SetValue(key, "planted", kRegSz, std::string("x.exe\0", 6)), kErrorWriteProtect);
    KeyHandle created = 0;
    bool isNew = false;
    EXPECT_EQ(registry.CreateKey(kHkeyCurrentUser, "Software\\Planted", &created, &isNew), kErrorWriteProtect);
    EXPECT_EQ(platform.Files().WriteFile("C:\\planted.txt", "x", WriteMode::kCreateAlways), kErrorWriteProtect);
    EXPECT_EQ(platform.Files().CreateDirectory("C:\\Planted"), kErrorWriteProtect);
    std::string path;
    EXPECT_FALSE(platform.System().GetSpecialFolder(kCsidlAppData, true, &path));
  }
  EXPECT_EQ(tree_snapshot::Differences(before, tree_snapshot::Take(tree.Root())), "");
  const std::string warnings = Warnings();
  EXPECT_NE(warnings.find("(setting the value [planted] of HKCU\\" + std::string(kRun) + ")"), std::string::npos)
      << warnings;
  EXPECT_NE(warnings.find("(writing C:\\planted.txt)"), std::string::npos) << warnings;
  EXPECT_NE(warnings.find("(creating the folder C:\\Users\\vibranium\\AppData\\Roaming)"), std::string::npos)
      << warnings;
  // Outside a scan, a repair writes as before.
  EXPECT_EQ(registry.SetValue(key, "planted", kRegSz, std::string("x.exe\0", 6)), kErrorSuccess);
  registry.CloseKey(key);
}

TEST(OfflineReadOnly, ARepairFailsCleanlyAndChangesNothing) {
  OfflineTree tree;
  AddStoresToMove(tree);
  const tree_snapshot::Snapshot before = tree_snapshot::Take(tree.Root());
  {
    auto selected = Select(tree.Root(), TALVOR_MACHINE_READ_ONLY);
    EngSetLoadDisabled(1, 0);
    EngLoad(nullptr, TALVOR_MODULE_RUN);
    EngSetLoadDisabled(0, 0);
    const int listed = EngCount();
    // An active value, an active Startup file, a disabled value: each repair
    // is refused and the item stays in the list.
    for (const char* name : {"Sidebar", "active.exe", "unmarked"}) {
      SCOPED_TRACE(name);
      uint32_t position = 0;
      HIJACK_INFO* item = nullptr;
      HIJACK_INFO* target = nullptr;
      while (EngGetNext(&position, &item) && item)
        if (std::string(item->name.str) == name) target = item;
      ASSERT_NE(target, nullptr);
      if (target->ticked) EXPECT_EQ(EngDisable(target, 1), 0);
      else EXPECT_EQ(EngEnable(target), 0);
      EXPECT_EQ(EngCount(), listed);
    }
    const std::string warnings = Warnings();
    EXPECT_NE(warnings.find("the machine was opened read-only: creating the folder C:\\Users\\vibranium\\AppData"),
              std::string::npos)
        << warnings;
    EXPECT_NE(warnings.find("the machine was opened read-only: setting the value [Sidebar]"), std::string::npos)
        << warnings;
    // The scan's own changes were refused for the same reason.
    EXPECT_NE(warnings.find("the machine was opened read-only: moving the old disabled store"), std::string::npos)
        << warnings;
  }
  EXPECT_EQ(tree_snapshot::Differences(before, tree_snapshot::Take(tree.Root())), "");
}

}  // namespace

// The registry of an offline installation read from real hives.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/codepage.h"
#include "platform/machine/offline/offline_open.h"
#include "registry_helpers.h"
#include "offline_tree.h"

namespace {

using namespace offline_test;
using namespace talvor::platform;
using talvor::machine::offline::OpenInstallationRegistry;

constexpr const char* kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::unique_ptr<talvor::machine::offline::OpenedInstallation> Open(const OfflineTree& tree,
                                                                   const std::string& user = "") {
  std::string error;
  auto opened = OpenInstallationRegistry(tree.Root(), user, &error);
  if (!opened) ADD_FAILURE() << error;
  return opened;
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(OfflineRegistry, ReadsTheUsersRunKeyAsTheEngineSeesIt) {
  OfflineTree tree;
  tree.AddStandard();
  auto opened = Open(tree);
  ASSERT_TRUE(opened);
  auto values = Values(*opened->registry, kHkeyCurrentUser, kRun);
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].name, "Sidebar");
  EXPECT_EQ(values[0].type, kRegExpandSz);
  // UTF-16LE in the hive, 8-bit text with the stored terminator here.
  EXPECT_EQ(values[0].data, std::string("%ProgramFiles%\\Windows Sidebar\\Sidebar.exe /autoRun") +
                                std::string(1, '\0'));
  std::string data;
  uint32_t type = 0;
  ASSERT_TRUE(ReadValue(*opened->registry, kHkeyCurrentUser,
                        "SOFTWARE\\microsoft\\WINDOWS\\CurrentVersion\\run", "SIDEBAR", &data, &type));
  EXPECT_EQ(data, values[0].data);
  EXPECT_FALSE(ReadValue(*opened->registry, kHkeyCurrentUser, kRun, "NoSuchValue", &data));
}

TEST(OfflineRegistry, CurrentControlSetFollowsSelectCurrent) {
  OfflineTree tree;
  tree.AddStandard();
  auto opened = Open(tree);
  ASSERT_TRUE(opened);
  auto& reg = *opened->registry;
  EXPECT_EQ(opened->registry->CurrentControlSetName(), "ControlSet001");
  auto current = Subkeys(reg, kHkeyLocalMachine, "SYSTEM\\CurrentControlSet\\Services");
  auto direct = Subkeys(reg, kHkeyLocalMachine, "SYSTEM\\ControlSet001\\Services");
  EXPECT_GT(direct.size(), 300u);
  EXPECT_EQ(current, direct);
  EXPECT_NE(direct, Subkeys(reg, kHkeyLocalMachine, "SYSTEM\\ControlSet002\\Services"));
  std::string name;
  EXPECT_TRUE(ReadValue(reg, kHkeyLocalMachine,
                        "SYSTEM\\currentcontrolset\\Control\\ComputerName\\ComputerName",
                        "ComputerName", &name));
  EXPECT_EQ(Text(name), "WKS-WIN732BITA");
  // Windows lists the link beside the real control sets.
  auto top = Subkeys(reg, kHkeyLocalMachine, "SYSTEM");
  EXPECT_TRUE(Contains(top, "CurrentControlSet"));
  EXPECT_TRUE(Contains(top, "ControlSet001"));
}

TEST(OfflineRegistry, RootsShowTheHivesThatArePresent) {
  OfflineTree tree;
  tree.AddStandard();
  auto opened = Open(tree);
  ASSERT_TRUE(opened);
  auto& reg = *opened->registry;
  EXPECT_EQ(Subkeys(reg, kHkeyLocalMachine, ""), (std::vector<std::string>{"SOFTWARE", "SYSTEM"}));
  // No ProfileList in this SOFTWARE hive: the user is known by folder only.
  EXPECT_EQ(Subkeys(reg, kHkeyUsers, ""),
            (std::vector<std::string>{"vibranium", "vibranium_Classes"}));
  std::string data;
  EXPECT_TRUE(ReadValue(reg, kHkeyUsers, std::string("vibranium\\") + kRun, "Sidebar", &data));
  EXPECT_TRUE(ReadValue(reg, kHkeyLocalMachine,
                        "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", "OneDrive", &data));
  EXPECT_EQ(Text(data),
            "\"C:\\Users\\tony\\AppData\\Local\\Microsoft\\OneDrive\\OneDrive.exe\" /background");
  EXPECT_FALSE(KeyExists(reg, kHkeyLocalMachine, "SAM"));
  KeyHandle key = 0;
  EXPECT_EQ(reg.OpenKey(0x1234567, "", kKeyRead, &key), kErrorInvalidHandle);
}

TEST(OfflineRegistry, ClassesRootMergesTheUsersClassesOverTheMachines) {
  OfflineTree tree;
  tree.AddStandard();
  std::string software = tree.Path("Windows/System32/config/SOFTWARE");
  {
    HiveEditor edit(software);
    edit.Text("Classes\\.3g2", "", "machine-3g2");
    edit.Text("Classes\\.3g2", "MachineOnly", "m");
    edit.Text("Classes\\MachineType", "", "machine-type");
    edit.Save();
  }
  auto opened = Open(tree);
  ASSERT_TRUE(opened);
  auto& reg = *opened->registry;
  auto names = Subkeys(reg, kHkeyClassesRoot, "");
  EXPECT_TRUE(Contains(names, ".3g2"));         // both
  EXPECT_TRUE(Contains(names, "MachineType"));  // machine only
  EXPECT_TRUE(Contains(names, "*"));            // user only
  EXPECT_EQ(std::count(names.begin(), names.end(), ".3g2"), 1);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    std::string ua = a, ub = b;
    std::transform(ua.begin(), ua.end(), ua.begin(), ::toupper);
    std::transform(ub.begin(), ub.end(), ub.begin(), ::toupper);
    return ua < ub;
  }));
  // The user's key wins as a whole: its values, not the machine's.
  std::string data;
  EXPECT_FALSE(ReadValue(reg, kHkeyClassesRoot, ".3g2", "MachineOnly", &data));
  EXPECT_TRUE(ReadValue(reg, kHkeyClassesRoot, "MachineType", "", &data));
  EXPECT_EQ(Text(data), "machine-type");
}

TEST(OfflineRegistry, TreeWithoutSoftwareHiveStillScans) {
  OfflineTree tree;
  tree.AddStandard(false);
  auto opened = Open(tree);
  ASSERT_TRUE(opened);
  auto& reg = *opened->registry;
  EXPECT_EQ(Subkeys(reg, kHkeyLocalMachine, ""), (std::vector<std::string>{"SYSTEM"}));
  EXPECT_FALSE(KeyExists(reg, kHkeyLocalMachine, "SOFTWARE\\Microsoft"));
  EXPECT_EQ(Values(reg, kHkeyCurrentUser, kRun).size(), 1u);
  auto warnings = talvor::machine::OfflineWarnings();
  ASSERT_FALSE(warnings.empty());
  EXPECT_NE(warnings[0].find("SOFTWARE is missing"), std::string::npos) << warnings[0];
}

// Every Run value that RegRipper, an independent reader, lists as text is
// listed here with the same name and data.
struct RipCase {
  const char* hive;     // test hive file
  RootKey root;
  const char* key;      // the key RegRipper prints
  const char* engineKey;
};

std::vector<std::pair<std::string, std::string>> RipperRunValues(const std::string& hive,
                                                                  const std::string& key,
                                                                  std::string* out) {
  // RegRipper guesses the hive's kind by walking a Perl hash, so a hive that
  // looks like two kinds (the partial SOFTWARE hive is a user's Software
  // tree) is read as either, by hash order. Fixed hash seeds make each run
  // repeatable; the first seed that reads it as the kind asked for is used.
  for (int seed = 0; seed < 16; ++seed) {
    *out = Capture("PERL_HASH_SEED=" + std::to_string(seed) + " PERL_PERTURB_KEYS=0 regripper -r " +
                   ShellQuote(hive) + " -p run 2>&1");
    if (out->find("\n" + key + "\n") != std::string::npos) break;
  }
  std::vector<std::pair<std::string, std::string>> values;
  std::istringstream lines(*out);
  std::string line;
  bool inKey = false;
  while (std::getline(lines, line)) {
    if (line == key) {
      inKey = true;
      continue;
    }
    if (!inKey) continue;
    if (line.empty()) break;
    if (line.compare(0, 2, "  ") != 0) continue;
    size_t dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    values.push_back({line.substr(2, dash - 2), line.substr(dash + 3)});
  }
  return values;
}

TEST(OfflineRegistry, RunValuesMatchRegRipper) {
  const RipCase cases[] = {
      {"NTUSER.DAT", kHkeyCurrentUser,
       "Software\\Microsoft\\Windows\\CurrentVersion\\Run",
       "Software\\Microsoft\\Windows\\CurrentVersion\\Run"},
      {"ntuser_software_partial", kHkeyLocalMachine,
       "Microsoft\\Windows\\CurrentVersion\\Run",
       "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run"},
  };
  OfflineTree tree;
  tree.AddStandard();
  auto opened = Open(tree);
  ASSERT_TRUE(opened);
  for (const RipCase& c : cases) {
    SCOPED_TRACE(c.hive);
    // RegRipper reads the test file itself (it guesses the hive kind from its name).
    std::string output;
    auto expected = RipperRunValues(CachedHive(c.hive), c.key, &output);
    ASSERT_FALSE(expected.empty()) << "RegRipper listed nothing:\n" << output;
    auto ours = Values(*opened->registry, c.root, c.engineKey);
    for (const auto& value : expected) {
      auto it = std::find_if(ours.begin(), ours.end(),
                             [&](const ValueEntry& v) { return v.name == value.first; });
      ASSERT_NE(it, ours.end()) << value.first;
      EXPECT_EQ(Text(it->data), value.second);
    }
  }
}

}  // namespace

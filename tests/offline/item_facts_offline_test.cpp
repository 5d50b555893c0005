// Evidence about items of an offline installation: the hive file and its key
// time, and the profile of per-user items.
#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/item_facts.h"
#include "platform/machine/offline/offline_machine.h"
#include "platform/platform.h"
#include "offline_tree.h"
#include "talvor/talvor.h"

namespace {

using namespace offline_test;

// SetUp writes startup entries for the machine and for one user into an offline tree, makes that
// installation the current platform and scans it with EngLoad. FactsOf then finds a scanned item
// by its name and returns its facts as name=value lines, from which Fact picks one. KeyTime reads
// the expected key time from the hive file with hivex, independently of the engine. Hives and
// files are put in place before the installation is opened.
const char kRun[] = "Microsoft\\Windows\\CurrentVersion\\Run";
const char kProfileList[] = "Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
const char kSid[] = "S-1-5-21-1004336348-1177238915-682003330-1001";
const char kUserRun[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

intptr_t QuietHost(void*, unsigned int, uintptr_t, intptr_t) { return 0; }

// The hive's own time stamp of a key, read straight from the file.
std::string KeyTime(const std::string& hivePath, const std::string& key) {
  hive_h* hive = hivex_open(hivePath.c_str(), 0);
  if (!hive) return "cannot open " + hivePath;
  hive_node_h node = hivex_root(hive);
  std::stringstream parts(key);
  std::string part;
  while (node && std::getline(parts, part, '\\')) node = hivex_node_get_child(hive, node, part.c_str());
  const int64_t stamp = node ? hivex_node_timestamp(hive, node) : -1;
  hivex_close(hive);
  // Failures come back as text that can match no time stamp, so the comparison in the test fails
  // and prints the reason.
  return stamp > 0 ? talvor::IsoUtcTime(static_cast<uint64_t>(stamp)) : "no key " + key;
}

// The value of one "name=value" line; "(absent)" when the name is not listed.
std::string Fact(const std::string& facts, const std::string& name) {
  const std::string label = name + "=";
  // A label counts only at the start of a line, so size= is not found inside a longer name. The
  // first line has no newline before it and is therefore compared on its own.
  size_t at = facts.compare(0, label.size(), label) == 0 ? 0 : facts.find("\n" + label);
  if (at == std::string::npos) return "(absent)";
  if (at) ++at;
  const size_t start = at + label.size();
  // For a last line without a newline, find gives npos and substr takes the rest of the text.
  return facts.substr(start, facts.find('\n', start) - start);
}

class OfflineItemFactsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.AddStandard();
    software = tree.Path("Windows/System32/config/SOFTWARE");
    userHive = tree.Path("Users/vibranium/NTUSER.DAT");
    // The profile list entry ties the SID to the user's folder, and the tests of user items expect
    // that SID back.
    HiveEditor(software)
        .Text(kRun, "machinetool", "C:\\Tools\\tool.exe /q")
        .Text(std::string(kProfileList) + "\\" + kSid, "ProfileImagePath", "%SystemDrive%\\Users\\vibranium",
              hive_t_REG_EXPAND_SZ)
        .Save();
    HiveEditor(userHive)
        .Text(kUserRun, "usertool", "C:\\Tools\\tool.exe")
        .Text(kUserRun, "envtool", "%APPDATA%\\evil.exe -hide", hive_t_REG_EXPAND_SZ)
        .Save();
    tree.AddFile("Users/vibranium/AppData/Roaming/evil.exe", "abc");
    tree.AddFile("Tools/tool.exe", "abc");
    tree.AddFile("Users/vibranium/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Startup/start.exe", "MZ");
    std::string error;
    auto profiles = talvor::machine::ListOfflineProfiles(tree.Root(), &error);
    ASSERT_EQ(profiles.size(), 1u) << error;
    auto platform = talvor::machine::OpenOfflineInstallation(tree.Root(), "", &error);
    ASSERT_TRUE(platform) << error;
    // Install hands back the platform it replaces, which TearDown puts in place again for the
    // tests that follow.
    previous = talvor::platform::Install(std::move(platform));
    int window = 0;
    EngSetHostProc(&QuietHost);
    EngLoad(&window, TALVOR_MODULE_RUN);
    EngSetHostProc(nullptr);
  }
  void TearDown() override { talvor::platform::Install(std::move(previous)); }

  // The facts of the scanned item of that name; empty when it was not found.
  std::string FactsOf(const std::string& name) {
    uint32_t position = 0;
    HIJACK_INFO* item = nullptr;
    while (EngGetNext(&position, &item) && item) {
      if (name != item->name.str) continue;
      filePath = item->filePath.str;
      // The first call, without a buffer, tells the size including the final zero; the second
      // fills the text, and the zero is then cut off.
      const int needed = EngGetItemFacts(item, nullptr, 0);
      std::string text(static_cast<size_t>(needed), '\0');
      EngGetItemFacts(item, &text[0], static_cast<uint32_t>(needed));
      text.resize(static_cast<size_t>(needed) - 1);
      return text;
    }
    // The empty text alone would not do: Fact answers (absent) for a name it cannot find, so
    // checks that expect just that would pass without an item.
    ADD_FAILURE() << "no item " << name;
    return std::string();
  }

  OfflineTree tree;
  std::string software, userHive;
  std::string filePath;  // of the item FactsOf found
  std::unique_ptr<talvor::platform::IPlatform> previous;
};

TEST_F(OfflineItemFactsTest, AMachineItemNamesItsHiveAndKeyTimeButNoProfile) {
  const std::string facts = FactsOf("machinetool");
  // The MD5 sum of the three bytes abc that SetUp wrote to tool.exe.
  EXPECT_EQ(Fact(facts, "md5"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Fact(facts, "keyLastWrite"), KeyTime(software, kRun));
  EXPECT_EQ(Fact(facts, "hive"), software);
  EXPECT_EQ(Fact(facts, "profile"), "(absent)");
  EXPECT_EQ(Fact(facts, "sid"), "(absent)");
}

TEST_F(OfflineItemFactsTest, AUserItemNamesItsProfileSidAndHive) {
  const std::string facts = FactsOf("usertool");
  EXPECT_EQ(Fact(facts, "fileExists"), "1");
  EXPECT_EQ(Fact(facts, "keyLastWrite"), KeyTime(userHive, kUserRun));
  EXPECT_EQ(Fact(facts, "hive"), userHive);
  EXPECT_EQ(Fact(facts, "profile"), "vibranium");
  EXPECT_EQ(Fact(facts, "sid"), kSid);
}

// A file of the user's Startup folder has no key, but is the user's.
TEST_F(OfflineItemFactsTest, AFileOfTheUsersStartupFolderNamesTheProfile) {
  const std::string facts = FactsOf("start.exe");
  EXPECT_EQ(Fact(facts, "size"), "2");
  EXPECT_EQ(Fact(facts, "profile"), "vibranium");
  EXPECT_EQ(Fact(facts, "sid"), kSid);
  EXPECT_EQ(Fact(facts, "keyLastWrite"), "(absent)");
  EXPECT_EQ(Fact(facts, "hive"), "(absent)");
}

// The user's environment names the file of a Run value.
TEST_F(OfflineItemFactsTest, TheUsersEnvironmentLocatesTheFile) {
  const std::string facts = FactsOf("envtool");
  // %APPDATA% has become the Roaming folder of this user, and the argument -hide is no part of the
  // path.
  EXPECT_EQ(filePath, "C:\\Users\\vibranium\\AppData\\Roaming\\evil.exe");
  EXPECT_EQ(Fact(facts, "fileExists"), "1");
  EXPECT_EQ(Fact(facts, "md5"), "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace

// Startup entries whose names or data hold characters GBK cannot hold: a
// disable and an enable move the stored text, and such names stay apart from
// look-alike names, on described machines and offline installations.
#include <gtest/gtest.h>

#include <dirent.h>

#include "../offline/offline_tree.h"
#include "platform/machine/offline/offline_machine.h"
#include "platform/machine/unicode_text.h"
#include "run_test_support.h"

namespace talvor {
namespace {

using machine::MachineBuilder;
using machine::ScopedPlatform;
using namespace platform;
using namespace testing;

const std::string kStoreKey = kRunKey + "\\KovoDisabled";
// The engine's names of the texts below ("앱", "C:\Program Files\한국어\app.exe").
const std::string kAppName = "\x7F" "C571;";
const std::string kKoreanPath = "C:\\Program Files\\\x7F" "D55C;\x7F" "AD6D;\x7F" "C5B4;\\app.exe";
// The same texts as stored (UTF-8; kept out of the test macros, which quote
// their arguments as narrow text).
const std::string kAppNameUtf8 = u8"앱";
const std::string kKoreanPathUtf8 = u8"C:\\Program Files\\한국어\\app.exe";
const std::string kQuestionMarks = "?" "?" "?";  // no trigraph
// Lines of the value in a .reg file, active and disabled.
const std::string kActiveLine = u8"\"앱\"=\"C:\\\\Program Files\\\\한국어\\\\app.exe\"";
const std::string kDisabledLine = u8"\"앱\"=\"rem C:\\\\Program Files\\\\한국어\\\\app.exe\"";

// The text of every .reg file of a machine, as UTF-8.
std::string RegistryText(const std::string& machineDir) {
  std::string text;
  const std::string folder = machineDir + "/registry";
  DIR* dir = opendir(folder.c_str());
  if (!dir) return text;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() < 4 || name.substr(name.size() - 4) != ".reg") continue;
    const std::string bytes = offline_test::ReadAll(folder + "/" + name);
    if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE')
      text += machine::Utf16ToUtf8(machine::Utf16LeBytesToText(bytes.substr(2)));
    else
      text += bytes;
  }
  closedir(dir);
  return text;
}

// A UTF-16 export with the two look-alike names in the user's Run key.
std::string KoreanRunExport() {
  const std::u16string text =
      u"Windows Registry Editor Version 5.00\r\n\r\n"
      u"[HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run]\r\n"
      u"\"앱\"=\"C:\\\\Program Files\\\\한국어\\\\app.exe\"\r\n"
      u"\"?\?\?\"=\"C:\\\\question.exe\"\r\n";
  return "\xFF\xFE" + machine::Utf16TextToLeBytes(text);
}

class RunUnicodeRepairTest : public ::testing::Test {
 protected:
  void Open() {
    builder.Build();
    offline_test::WriteAll(builder.Dir() + "/registry/korean.reg", KoreanRunExport());
    platform = std::make_unique<ScopedPlatform>(builder.Open());
  }
  HIJACK_INFO* Item(const std::string& name, uint32_t ticked = 2) {
    scan = Scan(module);
    HIJACK_INFO* item = scan.Find(name, ticked);
    EXPECT_NE(item, nullptr) << name;
    return item;
  }
  SettingsGuard settings;
  MachineBuilder builder;
  std::unique_ptr<ScopedPlatform> platform;
  CRunModule module;
  ScanResult scan;
  uint32_t claimed = 0;
};

TEST_F(RunUnicodeRepairTest, AKoreanPathRoundTripsThroughTheStoreOfAUtf16Export) {
  Open();
  HIJACK_INFO* item = Item(kAppName);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(Text(item->data), kKoreanPath);
  ASSERT_EQ(module.Remove(item, &claimed), 1);
  const std::string disabled = RegistryText(builder.Dir());
  EXPECT_NE(disabled.find(kDisabledLine), std::string::npos) << disabled;
  EXPECT_EQ(disabled.find(kActiveLine), std::string::npos) << "still in the Run key";

  Settings().listDisabled = 1;
  HIJACK_INFO* stored = Item(kAppName, 0);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(Text(stored->data), kKoreanPath);
  ASSERT_EQ(module.Enable(stored, &claimed), 1);
  const std::string enabled = RegistryText(builder.Dir());
  EXPECT_NE(enabled.find(kActiveLine), std::string::npos) << enabled;
  EXPECT_EQ(enabled.find("rem "), std::string::npos) << enabled;
  EXPECT_EQ(enabled.find(kQuestionMarks + "\\\\app.exe"), std::string::npos) << enabled;
}

TEST_F(RunUnicodeRepairTest, DisablingOneOfTwoLookAlikeNamesLeavesTheOther) {
  struct Case {
    std::string disabled, kept;
  } cases[] = {{kAppName, kQuestionMarks}, {kQuestionMarks, kAppName}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.disabled);
    Open();
    std::string bytes;
    ASSERT_EQ(module.Remove(Item(c.disabled), &claimed), 1);
    EXPECT_FALSE(StoredValue(kHkeyCurrentUser, kRunKey, c.disabled, &bytes));
    EXPECT_TRUE(StoredValue(kHkeyCurrentUser, kStoreKey, c.disabled, &bytes));
    EXPECT_TRUE(StoredValue(kHkeyCurrentUser, kRunKey, c.kept, &bytes));
    EXPECT_FALSE(StoredValue(kHkeyCurrentUser, kStoreKey, c.kept, &bytes));
    // Back as it was for the next case.
    Settings().listDisabled = 1;
    ASSERT_EQ(module.Enable(Item(c.disabled, 0), &claimed), 1);
    Settings().listDisabled = 0;
    platform.reset();
  }
}

// A Startup folder named in machine.json and a file in it, both with Korean
// names on the host: the disable and the enable move the file by its host name.
TEST_F(RunUnicodeRepairTest, AStartupFileWithAKoreanNameRoundTripsThroughTheStore) {
  const std::string startup = u8"/drive_c/사용자/Startup";
  const std::string store = "/drive_c/Documents and Settings/Administrator/Application Data/Ardent/KovoDisabled";
  builder.Json("/specialFolders", {{"7", u8"C:\\사용자\\Startup"}});
  Open();
  offline_test::Capture("mkdir -p " + offline_test::ShellQuote(builder.Dir() + startup));
  offline_test::WriteAll(builder.Dir() + startup + "/" + kAppNameUtf8 + ".exe", "the app");
  HIJACK_INFO* item = Item(kAppName + ".exe");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(Text(item->keyPath), "C:\\\x7F" "C0AC;\x7F" "C6A9;\x7F" "C790;\\Startup\\" + kAppName + ".exe");
  ASSERT_EQ(module.Remove(item, &claimed), 1);
  EXPECT_FALSE(offline_test::Exists(builder.Dir() + startup + "/" + kAppNameUtf8 + ".exe"));
  EXPECT_EQ(offline_test::ReadAll(builder.Dir() + store + "/" + kAppNameUtf8 + ".exe"), "the app");

  Settings().listDisabled = 1;
  HIJACK_INFO* stored = Item(kAppName + ".exe", 0);
  ASSERT_NE(stored, nullptr);
  ASSERT_EQ(module.Enable(stored, &claimed), 1);
  EXPECT_EQ(offline_test::ReadAll(builder.Dir() + startup + "/" + kAppNameUtf8 + ".exe"), "the app");
  EXPECT_FALSE(offline_test::Exists(builder.Dir() + store + "/" + kAppNameUtf8 + ".exe"));
}

// The same round trip on an offline installation: the user's hive is written
// through hivex, which stores names and data as UTF-16.
TEST(RunUnicodeOfflineRepair, AKoreanNameAndPathRoundTripThroughTheHive) {
  using namespace offline_test;
  SettingsGuard settings;
  OfflineTree tree;
  tree.AddStandard();
  const std::string hive = tree.Path("Users/vibranium/NTUSER.DAT");
  const std::string run = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  const std::string korean = kKoreanPathUtf8;
  const std::string hivexRun = "'\\" + run + "'";
  const std::string appName = ShellQuote(kAppNameUtf8);
  const std::string question = ShellQuote(kQuestionMarks);
  {
    HiveEditor editor(hive);
    editor.Text(run, kAppNameUtf8, korean).Text(run, kQuestionMarks, "C:\\question.exe");
    editor.Save();
  }
  auto open = [&]() {
    std::string error;
    auto opened = machine::OpenOfflineInstallation(tree.Root(), "", &error);
    if (!opened) ADD_FAILURE() << error;
    return std::make_unique<ScopedPlatform>(std::move(opened));
  };
  CRunModule module;
  uint32_t claimed = 0;
  {
    auto platform = open();
    ScanResult scan = Scan(module);
    HIJACK_INFO* item = scan.Find(kAppName);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(Text(item->data), kKoreanPath);
    ASSERT_EQ(module.Remove(item, &claimed), 1);
  }
  EXPECT_EQ(Capture("hivexget " + ShellQuote(hive) + " '\\" + run + "\\KovoDisabled' " + appName),
            "rem " + korean + "\n");
  int status = 0;
  Capture("hivexget " + ShellQuote(hive) + " " + hivexRun + " " + appName + " 2>/dev/null", &status);
  EXPECT_NE(status, 0) << "still in the Run key";
  EXPECT_EQ(Capture("hivexget " + ShellQuote(hive) + " " + hivexRun + " " + question), "C:\\question.exe\n");
  {
    auto platform = open();
    Settings().listDisabled = 1;
    ScanResult scan = Scan(module);
    HIJACK_INFO* item = scan.Find(kAppName, 0);
    ASSERT_NE(item, nullptr);
    ASSERT_EQ(module.Enable(item, &claimed), 1);
  }
  EXPECT_EQ(Capture("hivexget " + ShellQuote(hive) + " " + hivexRun + " " + appName), korean + "\n");
  EXPECT_EQ(Capture("hivexget " + ShellQuote(hive) + " " + hivexRun + " " + question), "C:\\question.exe\n");
}

}  // namespace
}  // namespace talvor

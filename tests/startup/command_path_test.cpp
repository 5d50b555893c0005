// The file of a startup command line: CleanCommandPath and shortcut resolution.
#include <gtest/gtest.h>

#include "platform/machine/machine_builder.h"
#include "platform/machine/shell_link_file.h"
#include "scanners/startup/command_path.h"
#include "scanners/startup/run_module.h"
#include "scanners/startup/shortcut_resolver.h"
#include "run_test_support.h"

namespace talvor {
namespace {

using machine::MachineBuilder;
using machine::ScopedPlatform;

std::string LinkTo(const std::string& target) {
  platform::ShellLink link;
  link.targetPath = target;
  return machine::SerializeShellLink(link);
}

class CommandPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    builder.File("C:\\WINDOWS\\system32\\shell32.dll", "MZ")
        .File("C:\\WINDOWS\\system32\\notepad.exe", "MZ")
        .File("C:\\Tools\\app.exe", "MZ")
        .File("C:\\Tools\\app.lnk", LinkTo("C:\\Tools\\app.exe"))
        .File("C:\\Tools\\gone.lnk", LinkTo("C:\\Tools\\missing.exe"))
        .File("C:\\Tools\\broken.lnk", "not a shortcut")
        .File("C:\\Tools\\NOTEPAD.LNK", LinkTo("notepad"))
        .File("C:\\Program Files\\My App\\a.exe", "MZ")
        .File(testing::kUserAppData + "\\svchost.exe", "MZ");
    platform = std::make_unique<ScopedPlatform>(builder.Open());
  }
  MachineBuilder builder;
  std::unique_ptr<ScopedPlatform> platform;
};

TEST_F(CommandPathTest, CleansTheStartupCommandForms) {
  const struct {
    const char* command;
    const char* file;
  } cases[] = {
      {"\"C:\\Program Files\\a b\\x.exe\" /s -q", "C:\\Program Files\\a b\\x.exe"},
      {"C:\\Tools\\prog.exe /s", "C:\\Tools\\prog.exe"},
      // Cut before the last switch only; the file named there is missing,
      // so what follows its program extension is an argument.
      {"C:\\a\\b.exe /x /y", "C:\\a\\b.exe"},
      {"rundll32.exe C:\\dir\\x.dll,Entry", "C:\\dir\\x.dll"},
      {"rundll32 shell32.dll,Control_RunDLL", "C:\\WINDOWS\\system32\\shell32.dll"},
      {"C:\\dir\\x.exe -s", "C:\\dir\\x.exe"},  // missing: the arguments still go
      {"C:\\dir\\noext -s", "C:\\dir\\noext -s"},  // missing, no program extension: as written
      {"C:\\Program Files\\My App\\a.exe -x", "C:\\Program Files\\My App\\a.exe"},
      {"C:\\Program Files\\Gone App\\a.exe -x", "C:\\Program Files\\Gone App\\a.exe"},
      {"notepad C:\\x.txt", "C:\\WINDOWS\\system32\\notepad.exe"},
      {"foo,bar", "foo,bar"},                       // no drive, no blank: not even cut
      {"notepad.exe", "C:\\WINDOWS\\system32\\notepad.exe"},
      {"unknown.exe", "unknown.exe"},
      {"\"C:\\half quoted.exe /s", "\"C:\\half quoted.exe"},
      {"", ""},
      // Forms that would reach before the start of the text.
      {"/s", ""},
      {":x,y", ":x"},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanCommandPath(c.command), c.file) << c.command;
}

TEST_F(CommandPathTest, ExpandsTheMachinesEnvironmentAndTheEnginePlaceholders) {
  const struct {
    const char* command;
    std::string file;
  } cases[] = {
      {"%APPDATA%\\svchost.exe", testing::kUserAppData + "\\svchost.exe"},
      {"\"%appdata%\\svchost.exe\" -run", testing::kUserAppData + "\\svchost.exe"},
      {"%SystemRoot%\\system32\\notepad.exe /s", "C:\\WINDOWS\\system32\\notepad.exe"},
      {"%WinSystem%\\shell32.dll,Control_RunDLL", "C:\\WINDOWS\\system32\\shell32.dll"},
      {"%APPDATA%\\gone.exe -s", testing::kUserAppData + "\\gone.exe"},
      {"%NoSuchVariable%\\x.exe", "%NoSuchVariable%\\x.exe"},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanCommandPath(c.command), c.file) << c.command;
}

TEST_F(CommandPathTest, WorksOnTheFirst259Characters) {
  const std::string longPath = "C:\\" + std::string(300, 'a') + ".exe";
  EXPECT_EQ(CleanCommandPath(longPath), longPath.substr(0, 259));
}

TEST_F(CommandPathTest, ResolvesShortcutsToTheirTargets) {
  std::string target = "kept";
  EXPECT_TRUE(ResolveShortcut("C:\\Tools\\app.lnk", &target));
  EXPECT_EQ(target, "C:\\Tools\\app.exe");
  // The target is looked up with ".exe" as default extension.
  target.clear();
  EXPECT_TRUE(ResolveShortcut("C:\\Tools\\NOTEPAD.LNK", &target));
  EXPECT_EQ(target, "C:\\WINDOWS\\system32\\notepad.exe");
  // Resolved, but the target is not there: the output keeps what it held.
  target = "kept";
  EXPECT_TRUE(ResolveShortcut("C:\\Tools\\gone.lnk", &target));
  EXPECT_EQ(target, "kept");
  // Not resolved: missing file, another extension, unreadable link.
  EXPECT_FALSE(ResolveShortcut("C:\\Tools\\none.lnk", &target));
  EXPECT_FALSE(ResolveShortcut("C:\\Tools\\app.exe", &target));
  EXPECT_FALSE(ResolveShortcut("C:\\Tools\\broken.lnk", &target));
  EXPECT_EQ(target, "kept");
}

TEST_F(CommandPathTest, RunValueFilesFollowShortcuts) {
  EXPECT_EQ(RunCommandFile("\"C:\\Tools\\app.lnk\" /min"), "C:\\Tools\\app.exe");
  EXPECT_EQ(RunCommandFile("C:\\Tools\\gone.lnk"), "");
  EXPECT_EQ(RunCommandFile("C:\\Tools\\app.exe /x"), "C:\\Tools\\app.exe");
}

}  // namespace
}  // namespace talvor

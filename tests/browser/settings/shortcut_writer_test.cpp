// The shortcut writer: where CreateShortcut puts a shortcut, and that what it
// writes is a valid shell link for an independent reader (lnkinfo).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/codepage.h"
#include "scanners/shortcuts/shell_links.h"
#include "tests/browser/settings/shortcut_test_support.h"

namespace talvor {
namespace {

using namespace talvor::testing;

std::string Capture(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  pclose(pipe);
  return output;
}

// The host path of a file on drive C: of a built machine.
std::string HostPath(const machine::MachineBuilder& builder, std::string windowsPath) {
  for (char& c : windowsPath)
    if (c == '\\') c = '/';
  return builder.Dir() + "/drive_c" + platform::GbkToUtf8(windowsPath.substr(2));
}

TEST(ShortcutWriterTest, WithoutFolderOrPathTheShortcutGoesToQuickLaunch) {
  machine::MachineBuilder builder;
  XpWithBrowser(builder);
  builder.Folder(kQuickLaunch).Folder(kDesktop);
  machine::ScopedPlatform scoped(builder.Open());
  LINK_DESC desc;
  desc.name = "Internet Explorer";
  desc.targetPath = kIe;
  EXPECT_EQ(CreateShortcut(desc, "", ""), 1);
  platform::ShellLink link;
  ASSERT_TRUE(LinkOnMachine(kQuickLaunch + "\\Internet Explorer.lnk", &link));
  EXPECT_EQ(link.targetPath, kIe);
  EXPECT_EQ(link.showCommand, 1);

  EXPECT_EQ(CreateShortcut(desc, kDesktop, ""), 1);
  EXPECT_TRUE(LinkOnMachine(kDesktop + "\\Internet Explorer.lnk", &link));
  // An icon whose file is missing is left out; no target, no shortcut.
  desc.iconPath = "C:\\missing.ico";
  EXPECT_EQ(CreateShortcut(desc, "", kDesktop + "\\NoIcon.lnk"), 1);
  ASSERT_TRUE(LinkOnMachine(kDesktop + "\\NoIcon.lnk", &link));
  EXPECT_EQ(link.iconPath, "");
  desc.targetPath.clear();
  EXPECT_EQ(CreateShortcut(desc, "", kDesktop + "\\Nothing.lnk"), 0);
  EXPECT_FALSE(FileOnMachine(kDesktop + "\\Nothing.lnk"));
}

// lnkinfo prints each text field; the show command it does not report (its
// report leaves it 0), so that one is read from the header as the format
// defines it (a 32-bit value at offset 60).
TEST(ShortcutWriterTest, IndependentReaderSeesEveryField) {
  if (Capture("command -v lnkinfo").empty()) GTEST_SKIP() << "lnkinfo is not installed (Debian: liblnk-utils)";
  machine::MachineBuilder builder;
  XpWithBrowser(builder);
  const std::string icon = "C:\\WINDOWS\\system32\\shell32.dll";
  builder.File(icon, "MZ");
  builder.Folder(kDesktop);
  machine::ScopedPlatform scoped(builder.Open());
  LINK_DESC desc;
  desc.name = "浏览器";
  desc.targetPath = kIe;
  desc.arguments = "-nohome http://start.example/";
  desc.iconPath = icon;
  desc.iconIndex = 14;
  desc.workingFolder = "C:\\Program Files\\Internet Explorer";
  desc.description = "Browse the web";
  desc.showCommand = 3;
  ASSERT_EQ(CreateShortcut(desc, kDesktop, ""), 1);
  const std::string file = HostPath(builder, kDesktop + "\\" + desc.name + ".lnk");
  const std::string report = Capture("lnkinfo '" + file + "' 2>&1");
  SCOPED_TRACE(report);
  for (const std::string& line :
       {"Local path\t\t\t: " + kIe, "Command line arguments\t\t: " + desc.arguments,
        "Icon location\t\t\t: " + icon, std::string("Icon index\t\t\t: 14"), "Working directory\t\t: " + desc.workingFolder,
        "Description\t\t\t: " + desc.description})
    EXPECT_NE(report.find("\t" + platform::GbkToUtf8(line) + "\n"), std::string::npos) << line;
  std::string bytes;
  ASSERT_TRUE(FileOnMachine(kDesktop + "\\" + desc.name + ".lnk", &bytes));
  ASSERT_GE(bytes.size(), 64u);
  EXPECT_EQ(static_cast<unsigned char>(bytes[60]), 3u);
  EXPECT_EQ(bytes.substr(61, 3), std::string(3, '\0'));
}

}  // namespace
}  // namespace talvor

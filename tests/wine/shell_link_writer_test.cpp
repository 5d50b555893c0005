// The machine backend's shortcut writer, checked by the Windows shell itself:
// what the Linux build writes into a machine's folders must load through
// IShellLinkA with every field it was given.
#include <gtest/gtest.h>

#include <string>

#include "platform/machine/shell_link_file.h"
#include "platform/win32/backend.h"

namespace talvor::platform {
namespace {

TEST(MachineShellLinkWriter, TheShellLoadsWhatItWrites) {
  win32::Win32Platform platform;
  auto& files = platform.Files();
  files.CreateDirectory("C:\\talvor-tests");
  const std::string target = "C:\\talvor-tests\\browser.exe";
  files.WriteFile(target, "MZ", WriteMode::kCreateAlways);
  struct Case {
    const char* label;
    ShellLink link;
  };
  ShellLink full;
  full.targetPath = target;
  full.arguments = "-nohome http://start.example/";
  full.workingDirectory = "C:\\talvor-tests";
  full.iconPath = "C:\\windows\\system32\\shell32.dll";
  full.iconIndex = 14;
  full.description = "浏览器";
  full.showCommand = SW_SHOWMAXIMIZED;
  ShellLink bare;
  bare.targetPath = target;
  for (const Case& c : {Case{"every field", full}, Case{"the target alone", bare}}) {
    SCOPED_TRACE(c.label);
    const std::string path = "C:\\talvor-tests\\written.lnk";
    ASSERT_EQ(files.WriteFile(path, machine::SerializeShellLink(c.link), WriteMode::kCreateAlways), kErrorSuccess);
    ShellLink loaded;
    ASSERT_TRUE(platform.ShellLinks().Load(path, &loaded));
    EXPECT_EQ(loaded.targetPath, c.link.targetPath);
    EXPECT_EQ(loaded.arguments, c.link.arguments);
    EXPECT_EQ(loaded.workingDirectory, c.link.workingDirectory);
    EXPECT_EQ(loaded.iconPath, c.link.iconPath);
    EXPECT_EQ(loaded.iconIndex, c.link.iconIndex);
    EXPECT_EQ(loaded.description, c.link.description);
    // Wine's IShellLinkA::Load reports every show command as a normal window,
    // so the reader of the machine backend, which the header's value decides,
    // is asked for the show command of the same bytes.
    std::string bytes;
    ASSERT_EQ(files.ReadFile(path, &bytes), kErrorSuccess);
    ShellLink parsed;
    ASSERT_TRUE(machine::ParseShellLink(bytes, &parsed));
    EXPECT_EQ(parsed.showCommand, c.link.showCommand);
  }
}

}  // namespace
}  // namespace talvor::platform

// Shared pieces of the browser-shortcut tests: the folders of a Windows XP
// machine of user "Wei", shortcut bytes as the machine backend's writer makes
// them, and what a shortcut on the machine in use holds.
#pragma once

#include <string>

#include "platform/machine/machine_builder.h"
#include "platform/machine/shell_link_file.h"
#include "platform/platform.h"
#include "tests/browser/settings/fix_test_support.h"

namespace talvor::testing {

inline const std::string kProfile = "C:\\Documents and Settings\\Wei";
inline const std::string kAllUsers = "C:\\Documents and Settings\\All Users";
inline const std::string kDesktop = kProfile + "\\Desktop";
inline const std::string kCommonDesktop = kAllUsers + "\\Desktop";
inline const std::string kStartMenu = kProfile + "\\Start Menu";
inline const std::string kCommonStartMenu = kAllUsers + "\\Start Menu";
inline const std::string kQuickLaunch = kProfile + "\\Application Data\\Microsoft\\Internet Explorer\\Quick Launch";
inline const std::string kIe = "C:\\Program Files\\Internet Explorer\\iexplore.exe";
inline const std::string kIeLower = "c:\\program files\\internet explorer\\iexplore.exe";
inline const std::string kFirefox = "C:\\Program Files\\Mozilla Firefox\\firefox.exe";

inline std::string LinkBytes(const std::string& target, const std::string& arguments = "") {
  platform::ShellLink link;
  link.targetPath = target;
  link.arguments = arguments;
  return machine::SerializeShellLink(link);
}

// A Windows XP machine of user Wei with the system browser installed.
inline void XpWithBrowser(machine::MachineBuilder& builder) {
  builder.Os(platform::kPlatformNt, 5, 1, 2600, "Service Pack 3").UserName("Wei");
  builder.File(kIe, "MZ");
}

inline void FirefoxInstalled(machine::MachineBuilder& builder) {
  builder.File(kFirefox, "MZ");
  builder.String(platform::kHkeyLocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\firefox.exe",
                 "", kFirefox);
}

// The shortcut at `path` on the machine in use; false when it does not load.
inline bool LinkOnMachine(const std::string& path, platform::ShellLink* link) {
  return platform::Get().ShellLinks().Load(path, link);
}

inline std::string Field(const ENG_STRING& field) { return Text(field); }

}  // namespace talvor::testing

// Writes the demo machine's shortcuts (Startup folders, desktop) below ../drive_c with the
// machine backend's shell-link writer. The results are committed; rebuild
// them only after changing the list below:
//   g++ -std=c++17 -I../../.. make_links.cpp <build>/platform/machine/libtalvor_backend_machine.a \
//       <build>/libtalvor_static.a -o /tmp/make_links && /tmp/make_links
#include <cstdio>
#include <fstream>
#include <string>

#include "platform/machine/shell_link_file.h"

namespace {

struct DemoLink {
  const char* file;  // below drive_c, with forward slashes
  const char* target;
  const char* arguments;
  const char* workingDirectory;
  const char* description;
};

const DemoLink kLinks[] = {
    {"Documents and Settings/All Users/Start Menu/Programs/Startup/Microsoft Office.lnk",
     "C:\\Program Files\\Microsoft Office\\Office10\\OSA.EXE", "-b -l",
     "C:\\Program Files\\Microsoft Office\\Office10", "Microsoft Office"},
    // What the dropper left: a "system" program in the user's application data.
    {"Documents and Settings/ZhangWei/Start Menu/Programs/Startup/svchost.lnk",
     "C:\\Documents and Settings\\ZhangWei\\Application Data\\svchost.exe", "",
     "C:\\Documents and Settings\\ZhangWei\\Application Data", ""},
    // A navigation site's installer appended its address to the browser's
    // desktop shortcut.
    {"Documents and Settings/ZhangWei/Desktop/Mozilla Firefox.lnk",
     "C:\\Program Files\\Mozilla Firefox\\firefox.exe", "http://www.hao-nav.example/?u=8812",
     "C:\\Program Files\\Mozilla Firefox", "Mozilla Firefox"},
};

}  // namespace

int main() {
  for (const DemoLink& demo : kLinks) {
    talvor::platform::ShellLink link;
    link.targetPath = demo.target;
    link.arguments = demo.arguments;
    link.workingDirectory = demo.workingDirectory;
    link.description = demo.description;
    const std::string bytes = talvor::machine::SerializeShellLink(link);
    const std::string path = std::string("../drive_c/") + demo.file;
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
    std::printf("wrote %s (%zu bytes)\n", path.c_str(), bytes.size());
  }
  return 0;
}

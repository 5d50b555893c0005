// The services of a real SYSTEM hive, listed and scanned through the talvor
// command, against RegRipper's services and svcdll plugins on the same file;
// and a service deleted from an offline installation's hive.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/machine/offline/offline_machine.h"
#include "system/registry.h"
#include "tests/offline/offline_tree.h"
#include "tests/services/service_test_support.h"

namespace talvor {
namespace {

using namespace offline_test;

// Sets two readings of one SYSTEM hive side by side: RegRipper's text, parsed into maps by service
// name, and the JSON that the talvor command prints for a listing and a scan. The comparison walks
// RegRipper's Win32 services, checking the listing against the values as stored and the scan
// against the expanded path of the file that does the work. The other test writes to its hive: it
// plants a service, removes it through the service module, and reads the file again with a
// separate tool after the platform has been released.
struct RipperService {
  std::string imagePath;
  std::string type;
  std::string start;
};

// "  Name      = X" blocks of the services plugin, by service name.
std::map<std::string, RipperService> RipperServices(const std::string& out) {
  std::map<std::string, RipperService> services;
  std::istringstream lines(out);
  std::string line, name;
  // On a match the value is what follows the first "= " after the label, so "  Name      = X"
  // gives "X", and a later "= " stays part of the value. A label without "= " gives an empty
  // value; a line that does not match leaves the value alone.
  auto field = [&line](const char* label, std::string* value) {
    const std::string prefix = std::string("  ") + label;
    if (line.compare(0, prefix.size(), prefix) != 0) return false;
    const size_t equals = line.find("= ", prefix.size());
    *value = equals == std::string::npos ? std::string() : line.substr(equals + 2);
    return true;
  };
  std::string value;
  while (std::getline(lines, line)) {
    // The name stays in force until the next Name line, so the fields after it go to that service.
    // A block without any of the three fields makes no entry.
    if (field("Name ", &value)) name = value;
    else if (field("ImagePath ", &value)) services[name].imagePath = value;
    else if (field("Type ", &value)) services[name].type = value;
    else if (field("Start ", &value)) services[name].start = value;
  }
  return services;
}

// "  Name -> ServiceDll" lines of the svcdll plugin.
std::map<std::string, std::string> RipperServiceDlls(const std::string& out) {
  std::map<std::string, std::string> dlls;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t arrow = line.find(" -> ");
    // With "  BITS -> C:\x.dll" the arrow is at 6, so the name is the 4 characters from 2 and the
    // path starts at 10. Headings and other lines lack the indent or the arrow and are passed
    // over.
    if (line.compare(0, 2, "  ") != 0 || arrow == std::string::npos) continue;
    dlls[line.substr(2, arrow - 2)] = line.substr(arrow + 4);
  }
  return dlls;
}

// An unknown text gives 99, outside the start types 0 to 4, so the comparison fails instead of
// matching some real type by accident.
uint32_t StartNumber(const std::string& start) {
  static const std::map<std::string, uint32_t> kStarts = {
      {"Boot Start", 0}, {"System Start", 1}, {"Auto Start", 2}, {"Manual", 3}, {"Disabled", 4}};
  auto it = kStarts.find(start);
  return it == kStarts.end() ? 99 : it->second;
}

// The environment of this installation (Windows 7 in C:\Windows), as Windows
// expands a service's expandable strings.
std::string Expanded(std::string text) {
  // Each pass replaces one occurrence, and the loop ends because the replacement holds no
  // variable: "%SystemRoot%\a.exe" becomes "C:\Windows\a.exe".
  for (const char* variable : {"%SystemRoot%", "%windir%"})
    for (size_t at; (at = FindNoCase(text, variable)) != std::string::npos;)
      text.replace(at, std::string(variable).size(), "C:\\Windows");
  for (size_t at; (at = FindNoCase(text, "%ProgramFiles%")) != std::string::npos;)
    text.replace(at, 14, "C:\\Program Files");
  while (!text.empty() && text.back() == ' ') text.pop_back();
  // The cut follows the removal of trailing spaces, so a text cut to 259 characters may still end
  // in one.
  if (text.size() > 259) text.resize(259);
  return text;
}

// The arguments go to the shell as they are, so callers must quote paths themselves. Error output
// is dropped to keep it out of the JSON; text that does not parse throws and so fails the test.
nlohmann::json RunTalvor(const std::string& arguments, const std::string& home) {
  int status = 0;
  const std::string out = Capture("TALVOR_HOME=" + ShellQuote(home) + " " +
                                  ShellQuote(std::string(TALVOR_BINARY_DIR) + "/cli/talvor") + " " + arguments +
                                  " 2>/dev/null", &status);
  EXPECT_EQ(status, 0) << arguments;
  return nlohmann::json::parse(out);
}

bool HaveRegRipper() {
  int status = 0;
  Capture("command -v regripper >/dev/null 2>&1", &status);
  return status == 0;
}

TEST(ServicesHive, EveryWin32ServiceOfRegRipperIsListedAndScannedAlike) {
  if (!HaveRegRipper()) GTEST_SKIP() << "regripper is not installed (scripts/install-deps.sh installs it)";
  OfflineTree tree;
  const std::string hive = tree.AddHive("SYSTEM", "Windows/System32/config/SYSTEM");
  tree.AddFolder("engine-home");  // no library: no service is rated away as stock
  const auto ripped = RipperServices(Capture("regripper -r " + ShellQuote(hive) + " -p services 2>/dev/null"));
  const auto dlls = RipperServiceDlls(Capture("regripper -r " + ShellQuote(hive) + " -p svcdll 2>/dev/null"));
  // Without these floors a plugin that failed or changed its format would give empty maps, and the
  // loop below would pass with nothing compared. The count after the loop guards the type filter
  // in the same way.
  ASSERT_GT(ripped.size(), 400u);
  ASSERT_GT(dlls.size(), 50u);

  const std::string machine = "--machine " + ShellQuote(tree.Root());
  std::map<std::string, nlohmann::json> listed, scanned;
  for (const auto& record : RunTalvor("list services --json " + machine, tree.Path("engine-home")))
    listed[record["name"].get<std::string>()] = record;
  for (const auto& record : RunTalvor("scan --modules services --json " + machine, tree.Path("engine-home")))
    scanned[record["name"].get<std::string>()] = record;

  size_t compared = 0;
  for (const auto& [name, service] : ripped) {
    if (service.type != "Own_Process" && service.type != "Share_Process") continue;
    ++compared;
    // Asserted before the lookup, because operator[] would quietly add a null record for a missing
    // name.
    ASSERT_TRUE(listed.count(name)) << name << " is not in the listing";
    const nlohmann::json& record = listed[name];
    EXPECT_EQ(record["text2"], service.imagePath) << name;
    EXPECT_EQ(record["number1"], StartNumber(service.start)) << name << " " << service.start;
    EXPECT_EQ(record["text4"], "not running") << name;

    ASSERT_TRUE(scanned.count(name)) << name << " is not in the scan";
    // A service hosted by svchost has its real code in its ServiceDll, so the scan is expected to
    // report that file and falls back to the image path only where there is no DLL.
    auto dll = dlls.find(name);
    const std::string expected = Expanded(dll != dlls.end() ? dll->second : service.imagePath);
    EXPECT_EQ(scanned[name]["data"], expected) << name;
    EXPECT_EQ(scanned[name]["groupCode"], "O23") << name;
  }
  EXPECT_GT(compared, 150u);
  // Drivers are no Win32 services.
  EXPECT_FALSE(listed.count("AsyncMac"));
}

TEST(ServicesHive, DeletingAServiceOfAnOfflineInstallationRemovesItsKeyFromTheHive) {
  OfflineTree tree;
  const std::string hive = tree.AddHive("SYSTEM", "Windows/System32/config/SYSTEM");
  // ControlSet001 is written directly because CurrentControlSet is a link that Windows makes at
  // run time and a hive does not store. The record below names CurrentControlSet, so the open
  // installation has to lead it to this set.
  HiveEditor(hive)
      .Dword("ControlSet001\\Services\\evilsvc", "Type", 0x10)
      .Dword("ControlSet001\\Services\\evilsvc", "Start", 2)
      .Text("ControlSet001\\Services\\evilsvc", "ImagePath", "C:\\Windows\\evil.exe", hive_t_REG_EXPAND_SZ)
      .Save();
  {
    std::string error;
    auto platform = machine::OpenOfflineInstallation(tree.Root(), "", &error);
    ASSERT_TRUE(platform) << error;
    machine::ScopedPlatform scoped(std::move(platform));
    EXPECT_EQ(testing::CurrentState("evilsvc"), platform::kServiceStopped);
    HIJACK_INFO* record = CreateRecord();
    InitRecord(kSrvGroup, record, "O23");
    SetText(record->name, "evilsvc");
    SetText(record->keyPath, testing::ServiceKey("evilsvc"));
    // The level decides how far the repair goes: at 6 the key is deleted too, while the repair
    // tests show a service of level 3 keeping its key.
    record->level = 6;
    CSrvModule module;
    uint32_t claimed = 0;
    EXPECT_EQ(module.Remove(record, &claimed), 0);  // nothing was running to stop
    DestroyRecord(record);
    EXPECT_FALSE(KeyExists(platform::kHkeyLocalMachine, testing::ServiceKey("evilsvc")));
    EXPECT_TRUE(KeyExists(platform::kHkeyLocalMachine, testing::ServiceKey("BITS")));
  }
  // hivex's own reader of the committed file: the key is gone, its neighbours are not.
  int status = 0;
  Capture("hivexget " + ShellQuote(hive) + " '\\ControlSet001\\Services\\evilsvc' >/dev/null 2>&1", &status);
  EXPECT_NE(status, 0);
  // BITS must still be found, which shows that the failure above came from the missing key and not
  // from an unreadable hive or a missing tool.
  Capture("hivexget " + ShellQuote(hive) + " '\\ControlSet001\\Services\\BITS' >/dev/null 2>&1", &status);
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace talvor

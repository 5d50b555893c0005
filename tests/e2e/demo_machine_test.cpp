// The startup workflow on a copy of the demo machine, through the engine's C
// interface: scan, disable, list disabled, enable, delete; for a Run value and
// for a Startup-folder shortcut. What the repairs wrote is checked after the
// machine was opened afresh from its files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "talvor/talvor.h"

namespace {

namespace fs = std::filesystem;
using namespace talvor::platform;

// Runs the engine's scan and repair calls on a throwaway copy of the example machine and judges
// each repair by what ends up in registry and files. The fixture copies the machine, sets
// TALVOR_HOME and then opens the copy with EngSetMachine. A test scans, picks a record by name and
// ticked state, hands its pointer to a repair call, calls Reopen and reads the result through the
// platform interface. The engine owns the records and a new scan replaces them, so text needed
// later is copied into strings first.
const std::string kLmRun = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::string kCuRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::string kProfile = "C:\\Documents and Settings\\ZhangWei";
const std::string kStartup = kProfile + "\\Start Menu\\Programs\\Startup";
const std::string kStore = kProfile + "\\Application Data\\Ardent\\KovoDisabled";

// A file that cannot be opened gives an empty string, so a log that was not written shows up as a
// failed search. Binary mode keeps the CR LF pairs that the log checks look for.
std::string ReadHostFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Building a std::string from a null pointer is undefined, so a null field is read as "". Tests
// therefore cannot tell an unset field from an empty one.
std::string Field(const ENG_STRING& field) { return field.str ? field.str : ""; }

// Gives each test its own copy of the machine and its own engine home, so repairs made by one test
// reach neither the next one nor the example in the source tree.
class DemoMachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time apart. Tests within one process
    // share the path, so SetUp clears it before use: copy_file fails on a target that exists.
    base = fs::temp_directory_path() / ("talvor-e2e-" + std::to_string(::getpid()));
    fs::remove_all(base);
    machine = base / "demo-xp";
    home = base / "home";
    const fs::path source = fs::path(TALVOR_SOURCE_DIR) / "examples" / "demo-xp";
    fs::create_directories(machine);
    fs::copy_file(source / "machine.json", machine / "machine.json");
    fs::copy(source / "registry", machine / "registry", fs::copy_options::recursive);
    fs::copy(source / "drive_c", machine / "drive_c", fs::copy_options::recursive);
    fs::create_directories(home);
    const fs::path library = fs::path(TALVOR_HOME_DIR) / "LibRun.dat";
    // A fatal failure here skips the test body, but TearDown still runs and removes the partial
    // copy.
    ASSERT_TRUE(fs::exists(library)) << "the build puts LibRun.dat into " << TALVOR_HOME_DIR;
    fs::copy_file(library, home / "LibRun.dat");
    // Set before the machine is opened, and pointing into the temporary tree, because Log() reads
    // the engine's Kovo.log from this directory.
    setenv("TALVOR_HOME", home.c_str(), 1);
    ASSERT_EQ(EngSetMachine(machine.c_str()), 1);
  }
  void TearDown() override {
    // Goes back to the build's home instead of leaving the variable on a directory that the next
    // line deletes.
    setenv("TALVOR_HOME", TALVOR_HOME_DIR, 1);
    fs::remove_all(base);
  }
  // A scan of the Run module alone; the items in list order.
  std::vector<HIJACK_INFO*> ScanRun(bool listDisabled) {
    // The flag is an engine setting that outlasts the call, so it is set on every scan; otherwise
    // ScanRun(false) after ScanRun(true) would still list disabled entries.
    EngSetLoadDisabled(listDisabled ? 1 : 0, 0);
    // Without a window there is nobody to answer a stop question, so the load has to run through
    // and give 0. EXPECT is used because ASSERT cannot return from a function with a result.
    EXPECT_EQ(EngLoad(nullptr, TALVOR_MODULE_RUN), 0);
    std::vector<HIJACK_INFO*> items;
    uint32_t position = 0;
    HIJACK_INFO* item = nullptr;
    while (EngGetNext(&position, &item)) items.push_back(item);
    return items;
  }
  // The name alone is not enough: an entry carries ticked 1 while active and 0 once disabled, and
  // tests look for either state. Gives the first match, or null.
  static HIJACK_INFO* Find(const std::vector<HIJACK_INFO*>& items, const std::string& name, uint32_t ticked) {
    for (HIJACK_INFO* item : items)
      if (Field(item->name) == name && item->ticked == ticked) return item;
    return nullptr;
  }
  // Opens the machine again from its files: what a second process would see.
  void Reopen() { ASSERT_EQ(EngSetMachine(machine.c_str()), 1); }
  // Gives the stored bytes as they are, including a terminator if the value has one. A missing key
  // and a missing value both give false, and the key is closed in either case once it was opened.
  // An empty name asks for the key's default value.
  bool ValueBytes(RootKey root, const std::string& key, const std::string& name, std::string* bytes) {
    auto& registry = Get().Registry();
    KeyHandle handle = 0;
    if (registry.OpenKey(root, key, kKeyRead, &handle) != 0) return false;
    uint32_t type = 0;
    const bool found = registry.QueryValue(handle, name, &type, bytes) == 0;
    registry.CloseKey(handle);
    return found;
  }
  bool KeyThere(RootKey root, const std::string& key) {
    KeyHandle handle = 0;
    if (Get().Registry().OpenKey(root, key, kKeyRead, &handle) != 0) return false;
    Get().Registry().CloseKey(handle);
    return true;
  }
  bool FileBytes(const std::string& path, std::string* bytes) { return Get().Files().ReadFile(path, bytes) == 0; }
  std::string Log() { return ReadHostFile(home / "Kovo.log"); }

  // The other two lie below base, so removing base clears everything.
  fs::path base, machine, home;
};

TEST_F(DemoMachineTest, ScanFindsTheStandardEntriesAndTheHijacks) {
  std::vector<HIJACK_INFO*> items = ScanRun(false);
  ASSERT_EQ(items.size(), 11u);
  const HIJACK_INFO* dropper = Find(items, "WinUpdateSvc", 1);
  ASSERT_NE(dropper, nullptr);
  EXPECT_EQ(Field(dropper->filePath), kProfile + "\\Local Settings\\Temp\\wupd32.exe");
  EXPECT_EQ(dropper->level, 3);
  const std::string dropperData = Field(dropper->data);  // the records go with the next scan
  EXPECT_EQ(dropper->rootKey, kHkeyLocalMachine);
  EXPECT_EQ(Field(dropper->details[0]), "名称:WinUpdateSvc");
  EXPECT_EQ(Field(dropper->details[3]), "注册表路径:HKLM\\" + kLmRun);
  EXPECT_EQ(Field(dropper->details[6]), "文件大小:3 KB");
  EXPECT_EQ(Field(dropper->details[8]).size(), 38u);
  const HIJACK_INFO* rundll = Find(items, "SysInit", 1);
  ASSERT_NE(rundll, nullptr);
  // The file reported for this entry is a DLL, and the company line in details[5] is checked on
  // the same record.
  EXPECT_EQ(Field(rundll->filePath), "C:\\WINDOWS\\system32\\msupd64.dll");
  EXPECT_EQ(Field(rundll->details[5]), "出品公司:Microsoft Corporation");
  const HIJACK_INFO* ctfmon = Find(items, "ctfmon.exe", 1);
  ASSERT_NE(ctfmon, nullptr);
  EXPECT_EQ(ctfmon->level, 0);
  EXPECT_EQ(Field(ctfmon->details[4]), "描述:Windows 文字服务（输入法语言栏）");
  EXPECT_EQ(Find(items, "NvCplDaemon", 1)->level, 1);
  EXPECT_EQ(Field(Find(items, "NvCplDaemon", 1)->filePath), "C:\\WINDOWS\\system32\\NvCpl.dll");
  const HIJACK_INFO* policies = Find(items, "mssvc", 1);
  ASSERT_NE(policies, nullptr);
  EXPECT_NE(Field(policies->keyPath).find("policies\\Explorer\\Run"), std::string::npos);
  const HIJACK_INFO* link = Find(items, "svchost.lnk", 1);
  ASSERT_NE(link, nullptr);
  // For a shortcut filePath is the link's target, not the .lnk file, while the name stays that of
  // the link.
  EXPECT_EQ(link->kind, 1u);
  EXPECT_EQ(Field(link->filePath), kProfile + "\\Application Data\\svchost.exe");
  EXPECT_EQ(Field(link->details[7]), "文件版本:5.1.2600.0");
  // The entry disabled earlier shows up only when disabled entries are asked for.
  EXPECT_EQ(Find(items, "TkBellExe", 0), nullptr);
  // This scan replaces the records of the first one, so dropper, link and the other pointers must
  // not be used from here on.
  std::vector<HIJACK_INFO*> all = ScanRun(true);
  ASSERT_NE(Find(all, "TkBellExe", 0), nullptr);
  EXPECT_EQ(Field(Find(all, "TkBellExe", 0)->data),
            "\"C:\\Program Files\\Common Files\\Real\\Update_OB\\realsched.exe\"  -osboot");

  // The report lists the unknown entries before the safe ones.
  ScanRun(false);
  std::vector<char> buffer(1 << 16);
  ASSERT_EQ(EngGetReport2(4u, buffer.data(), buffer.size()), 1);
  const std::string report = buffer.data();
  // The whole line is matched up to its CR LF. The empty brackets are the missing description, and
  // the data comes from the copy taken before the rescans.
  const size_t unknown = report.find("O4 - 未知 - HKLM\\..\\Run: [WinUpdateSvc] [] " + dropperData + "\r\n");
  const size_t safe = report.find("O4 - 默认 - HKCU\\..\\Run: [ctfmon.exe]");
  ASSERT_NE(unknown, std::string::npos);
  ASSERT_NE(safe, std::string::npos);
  EXPECT_LT(unknown, safe);
  // A buffer one byte too small (no room for the terminator) fails and
  // keeps what fitted.
  std::vector<char> small(report.size());
  EXPECT_EQ(EngGetReport2(4u, small.data(), small.size()), 0);
  // Only requires that the kept text is a true beginning of the full report, since the writer may
  // stop at the end of a piece well before the buffer is full.
  EXPECT_EQ(std::string(small.data()), report.substr(0, std::strlen(small.data())));
}

TEST_F(DemoMachineTest, ARunValueIsDisabledEnabledAndDeleted) {
  std::string original;
  // The raw bytes are kept so that the value can be compared byte for byte after the round trip,
  // not just as displayed text.
  ASSERT_TRUE(ValueBytes(kHkeyLocalMachine, kLmRun, "WinUpdateSvc", &original));
  std::vector<HIJACK_INFO*> items = ScanRun(false);
  HIJACK_INFO* dropper = Find(items, "WinUpdateSvc", 1);
  ASSERT_NE(dropper, nullptr);
  // Copied before EngRemove, which takes the item off the list; the log check below still needs
  // the text.
  const std::string data = Field(dropper->data);
  const int before = EngCount();
  ASSERT_EQ(EngRemove(dropper), 1);
  EXPECT_EQ(EngCount(), before - 1);
  EXPECT_NE(Log().find("Reg:DelValue: HKEY_LOCAL_MACHINE\\" + kLmRun + " [WinUpdateSvc][" + data + "]\r\n"),
            std::string::npos);

  Reopen();
  std::string bytes;
  EXPECT_FALSE(ValueBytes(kHkeyLocalMachine, kLmRun, "WinUpdateSvc", &bytes));
  ASSERT_TRUE(ValueBytes(kHkeyLocalMachine, kLmRun + "\\KovoDisabled", "WinUpdateSvc", &bytes));
  // Disabling moves the value into the KovoDisabled subkey and puts four characters before its
  // data: c:\a.exe would be stored as rem c:\a.exe.
  EXPECT_EQ(bytes, "rem " + original);

  // The vector is a temporary that ends with this statement, but the record belongs to the engine
  // and stays valid until the next scan.
  HIJACK_INFO* disabled = Find(ScanRun(true), "WinUpdateSvc", 0);
  ASSERT_NE(disabled, nullptr);
  // The scan shows the data without the stored "rem " prefix.
  EXPECT_EQ(Field(disabled->data), data);
  ASSERT_EQ(EngEnable(disabled), 1);
  // Enabling updates the record in place, unlike EngRemove, which drops it from the list.
  EXPECT_EQ(disabled->ticked, 1u);

  Reopen();
  ASSERT_TRUE(ValueBytes(kHkeyLocalMachine, kLmRun, "WinUpdateSvc", &bytes));
  EXPECT_EQ(bytes, original);
  // The store key has to go together with its last value, so that a full round trip leaves no
  // empty key behind.
  EXPECT_FALSE(KeyThere(kHkeyLocalMachine, kLmRun + "\\KovoDisabled"));

  // The entry disabled earlier is deleted from its store.
  std::vector<HIJACK_INFO*> all = ScanRun(true);
  HIJACK_INFO* old = Find(all, "TkBellExe", 0);
  ASSERT_NE(old, nullptr);
  const int count = EngCount();
  ASSERT_EQ(EngDelete(old), 1);
  EXPECT_EQ(EngCount(), count - 1);
  Reopen();
  // The deleted entry was the last one in this store, so the key itself must be gone too, not only
  // the value.
  EXPECT_FALSE(KeyThere(kHkeyCurrentUser, kCuRun + "\\KovoDisabled"));
  EXPECT_EQ(Find(ScanRun(true), "TkBellExe", 0), nullptr);
}

TEST_F(DemoMachineTest, AStartupShortcutIsDisabledEnabledAndDeleted) {
  const std::string link = kStartup + "\\svchost.lnk";
  std::string original;
  ASSERT_TRUE(FileBytes(link, &original));
  HIJACK_INFO* item = Find(ScanRun(false), "svchost.lnk", 1);
  ASSERT_NE(item, nullptr);
  ASSERT_EQ(EngRemove(item), 1);
  EXPECT_NE(Log().find("File: " + link + "\r\n"), std::string::npos);

  Reopen();
  std::string bytes;
  EXPECT_FALSE(FileBytes(link, &bytes));
  // Disabling a shortcut moves the file into the store folder under the same name and with the
  // same bytes; no prefix is added here.
  ASSERT_TRUE(FileBytes(kStore + "\\svchost.lnk", &bytes));
  EXPECT_EQ(bytes, original);

  HIJACK_INFO* disabled = Find(ScanRun(true), "svchost.lnk", 0);
  ASSERT_NE(disabled, nullptr);
  // The two paths of a disabled shortcut: data still names its place in the Startup folder,
  // backupPath the file in the store.
  EXPECT_EQ(Field(disabled->data), link);
  EXPECT_EQ(Field(disabled->backupPath), kStore + "\\svchost.lnk");
  ASSERT_EQ(EngEnable(disabled), 1);
  Reopen();
  ASSERT_TRUE(FileBytes(link, &bytes));
  EXPECT_EQ(bytes, original);
  // Enabling moves the file back; a copy left in the store would be listed as a disabled entry
  // again.
  EXPECT_FALSE(FileBytes(kStore + "\\svchost.lnk", &bytes));

  // Disabled once more (without dropping the item), then deleted for good.
  std::vector<HIJACK_INFO*> items = ScanRun(false);
  HIJACK_INFO* again = Find(items, "svchost.lnk", 1);
  ASSERT_NE(again, nullptr);
  ASSERT_EQ(EngDisable(again, 0), 1);
  // The rescan replaces the record behind again. The stored file now comes back as a fresh record
  // with ticked 0, which is the one to delete.
  HIJACK_INFO* stored = Find(ScanRun(true), "svchost.lnk", 0);
  ASSERT_NE(stored, nullptr);
  ASSERT_EQ(EngDelete(stored), 1);
  Reopen();
  // Both places are checked, because deleting a stored entry must not put the link back into the
  // Startup folder.
  EXPECT_FALSE(FileBytes(link, &bytes));
  EXPECT_FALSE(FileBytes(kStore + "\\svchost.lnk", &bytes));
  EXPECT_EQ(Find(ScanRun(true), "svchost.lnk", 0), nullptr);
}

// The browser-shortcut scan: the Firefox shortcut with a navigation site's
// address and the Computer icon's verb that opens Firefox on it.
TEST_F(DemoMachineTest, BrowserShortcutScanFindsAndRepairsTheHijackedShortcutAndIcon) {
  const std::string desktopLink = kProfile + "\\Desktop\\Mozilla Firefox.lnk";
  const std::string computer = "CLSID\\{20D04FE0-3AEA-1069-A2D8-08002B30309D}";
  // Another browser than the system one: the repairs rebuild the shortcuts.
  EXPECT_EQ(EngScanBrowser(), 1);
  std::vector<HIJACK_INFO*> items;
  uint32_t position = 0;
  HIJACK_INFO* item = nullptr;
  while (EngGetNext(&position, &item)) items.push_back(item);
  ASSERT_EQ(items.size(), 2u);
  // The order is part of the check: the icon's registry key comes first, the desktop shortcut
  // second.
  EXPECT_EQ(Field(items[0]->keyPath), computer);
  EXPECT_EQ(Field(items[1]->data), "http://www.hao-nav.example/?u=8812");
  // Runs over the test's own vector, so a repair that changes the engine's list cannot upset the
  // loop.
  for (HIJACK_INFO* found : items) {
    EXPECT_EQ(Field(found->groupCode), "O28");
    EXPECT_EQ(EngFixBrowser(found), 1);
  }
  Reopen();
  ShellLink link;
  ASSERT_TRUE(Get().ShellLinks().Load(desktopLink, &link));
  EXPECT_EQ(link.targetPath, "C:\\Program Files\\Mozilla Firefox\\firefox.exe");
  // The shortcut must open the browser itself, with no address left in its arguments.
  EXPECT_EQ(link.arguments, "");
  EXPECT_FALSE(KeyThere(kHkeyClassesRoot, computer + "\\shell\\Web"));
  std::string name;
  ASSERT_TRUE(ValueBytes(kHkeyClassesRoot, computer, "", &name));
  // The bytes read may end in a terminator, so the text is cut at the first NUL; without one, find
  // gives npos and substr keeps everything.
  EXPECT_EQ(name.substr(0, name.find('\0')), "我的电脑");
  EXPECT_NE(Log().find("Reg:DelKey: HKEY_CLASSES_ROOT\\" + computer), std::string::npos) << Log();
}

}  // namespace

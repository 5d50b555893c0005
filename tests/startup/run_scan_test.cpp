// The Run module's scan: places and their order, the value rules, the disabled
// stores, the library, the file facts and the advice.
#include <gtest/gtest.h>

#include "engine/vocabulary.h"
#include "platform/machine/machine_builder.h"
#include "platform/machine/shell_link_file.h"
#include "platform/machine/builtin_helpers.h"
#include "run_test_support.h"

namespace talvor {
namespace {

using machine::MachineBuilder;
using machine::ScopedPlatform;
using namespace platform;
using namespace testing;

// Returns the bytes of a shortcut file with nothing but its target path set, ready to be placed in
// a Startup folder.
std::string LinkTo(const std::string& target) {
  ShellLink link;
  link.targetPath = target;
  return machine::SerializeShellLink(link);
}

// These tests describe a machine, scan it and check the records field by field. What a record says
// comes from several sources in turn: the registry value or Startup file, the file it names, the
// rating library and the trust library. Each test sets up just the sources it needs. The opened
// machine is kept in a local declared before the scan result, so it is still there when the
// records are released.
class RunScanTest : public ::testing::Test {
 protected:
  // The caller must hold the result for as long as it scans or reads the machine; dropping it
  // closes the machine.
  std::unique_ptr<ScopedPlatform> Open() { return std::make_unique<ScopedPlatform>(builder.Open()); }
  SettingsGuard settings;
  MachineBuilder builder;
  CRunModule module;
};

TEST_F(RunScanTest, ListsTheElevenPlacesInOrder) {
  const std::string v = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\";
  // The entries are added in the reverse of the expected order, so the order in the result can
  // come only from the module. It takes the six machine keys, the three user keys, then the common
  // Startup folder and the user's own.
  builder.String(kHkeyCurrentUser, v + "policies\\Explorer\\Run", "cu-policies", "c.exe")
      .String(kHkeyCurrentUser, v + "RunOnce", "cu-runonce", "c.exe")
      .String(kHkeyCurrentUser, v + "Run", "cu-run", "c.exe")
      .String(kHkeyLocalMachine, v + "policies\\Explorer\\Run", "lm-policies", "c.exe")
      .String(kHkeyLocalMachine, v + "RunServicesOnce", "lm-servicesonce", "c.exe")
      .String(kHkeyLocalMachine, v + "RunServices", "lm-services", "c.exe")
      .String(kHkeyLocalMachine, v + "RunOnceEx", "lm-runonceex", "c.exe")
      .String(kHkeyLocalMachine, v + "RunOnceEx\\0001", "in-subkey", "c.exe")
      .String(kHkeyLocalMachine, v + "RunOnce", "lm-runonce", "c.exe")
      .String(kHkeyLocalMachine, v + "Run", "lm-run", "c.exe")
      .File(kUserStartup + "\\user.exe", "MZ")
      .File(kCommonStartup + "\\common.exe", "MZ");
  auto p = Open();
  ScanResult scan = Scan(module);
  EXPECT_EQ(scan.Names(), (std::vector<std::string>{"lm-run", "lm-runonce", "lm-runonceex", "lm-services",
                                                    "lm-servicesonce", "lm-policies", "cu-run", "cu-runonce",
                                                    "cu-policies", "common.exe", "user.exe"}));
  // The records have been handed to the scan result, and the module's own list is left empty.
  EXPECT_TRUE(module.Records().empty());
}

// A value is taken if it is a plain or expandable string and doesn't begin with "rem " in either
// case. An empty name, which is the key's default value, or empty data is no reason to skip it.
// Numbers and binary data are passed over even when the bytes look like a path.
TEST_F(RunScanTest, TakesOnlyTextValuesThatCanRun) {
  builder.String(kHkeyLocalMachine, kRunKey, "plain", "C:\\a.exe")
      .String(kHkeyLocalMachine, kRunKey, "remmed", "rem C:\\b.exe")
      .String(kHkeyLocalMachine, kRunKey, "REMMED", "REM C:\\b.exe")
      .String(kHkeyLocalMachine, kRunKey, "remark", "remark.exe")  // "rem" without the blank runs
      .String(kHkeyLocalMachine, kRunKey, "", "C:\\default.exe")
      .String(kHkeyLocalMachine, kRunKey, "named-empty", "")
      .String(kHkeyLocalMachine, kRunKey, "expand", "%windir%\\c.exe", kRegExpandSz)
      .Dword(kHkeyLocalMachine, kRunKey, "number", 1)
      .Value(kHkeyLocalMachine, kRunKey, "binary", kRegBinary, "C:\\x.exe");
  auto p = Open();
  ScanResult scan = Scan(module);
  EXPECT_EQ(scan.Names(), (std::vector<std::string>{"plain", "remark", "", "named-empty", "expand"}));
  // Data that fits the value buffer is taken as stored, unexpanded.
  EXPECT_STREQ(Text(scan.Find("expand")->data), "%windir%\\c.exe");
  EXPECT_EQ(scan.Find("expand")->number2, kRegExpandSz);
}

TEST_F(RunScanTest, ValuesBeyondTheBufferAreCutOrExpandedAndLongNamesStayVisible) {
  // 3 + 300 + 4 gives 307 characters, so the data doesn't fit and the record keeps the first 258.
  const std::string longData = "C:\\" + std::string(300, 'd') + ".exe";
  const std::string longName(300, 'n');
  builder.String(kHkeyLocalMachine, kRunKey, "long", longData)
      .String(kHkeyLocalMachine, kRunKey, "longexpand", "%windir%\\" + std::string(280, 'e'), kRegExpandSz)
      .String(kHkeyLocalMachine, kRunKey, longName, "C:\\hidden.exe");
  auto p = Open();
  ScanResult scan = Scan(module);
  ASSERT_EQ(scan.items.size(), 3u);
  EXPECT_EQ(std::string(Text(scan.Find("long")->data)), longData.substr(0, 258));
  // Data too long for the buffer takes another path from data that fits: it is expanded first and
  // cut afterwards. The 9 characters of "%windir%\" become the 11 of "C:\WINDOWS\", giving 291
  // before the cut to 258.
  EXPECT_EQ(std::string(Text(scan.Find("longexpand")->data)),
            ("C:\\WINDOWS\\" + std::string(280, 'e')).substr(0, 258));
  // A name of 300 characters must still be found whole, or such an entry would be missing from the
  // list.
  ASSERT_NE(scan.Find(longName), nullptr);
  EXPECT_STREQ(Text(scan.Find(longName)->data), "C:\\hidden.exe");
}

TEST_F(RunScanTest, FillsTheRecordOfAnActiveValue) {
  builder.File("C:\\WINDOWS\\system32\\ctfmon.exe", VersionedPe())
      .String(kHkeyCurrentUser, kRunKey, "ctfmon.exe", "C:\\WINDOWS\\system32\\ctfmon.exe /n");
  auto p = Open();
  ScanResult scan = Scan(module);
  ASSERT_EQ(scan.items.size(), 1u);
  const HIJACK_INFO& r = *scan.items[0];
  EXPECT_EQ(r.ticked, 1u);
  EXPECT_EQ(r.group, 2u);
  EXPECT_STREQ(Text(r.groupCode), "O4");
  EXPECT_STREQ(Text(r.data), "C:\\WINDOWS\\system32\\ctfmon.exe /n");
  EXPECT_STREQ(Text(r.filePath), "C:\\WINDOWS\\system32\\ctfmon.exe");
  // Kind 0 is a registry value and kind 1 a Startup file; repair relies on this to choose how to
  // act.
  EXPECT_EQ(r.kind, 0u);
  EXPECT_EQ(r.rootKey, kHkeyCurrentUser);
  EXPECT_EQ(Text(r.keyPath), kRunKey);
  // An active record already names the store it would move to, although that key doesn't exist
  // here.
  EXPECT_EQ(Text(r.backupPath), kRunKey + "\\KovoDisabled");
  EXPECT_EQ(r.number2, kRegSz);
  // Level 3 is the rating of an entry that no library knows.
  EXPECT_EQ(r.level, 3);
  EXPECT_STREQ(Text(r.description), "CTF Loader");  // no library: the version description
  const std::string pe = VersionedPe();
  // The detail line uses the short root name, HKCU, where the machine line spells the root out.
  const std::string registryLine = "注册表路径:HKCU\\" + kRunKey;
  const char* expected[] = {
      "名称:ctfmon.exe",
      "组别:O4 - 启动项（RUN）",
      "命令行:C:\\WINDOWS\\system32\\ctfmon.exe /n",
      registryLine.c_str(),
      "描述:CTF Loader",
      "出品公司:Microsoft Corporation",
      nullptr,  // size, below
      "文件版本:5.1.2600.5512",
  };
  for (int line = 0; line < 8; ++line)
    if (expected[line]) EXPECT_STREQ(Text(r.details[line]), expected[line]) << line;
  EXPECT_EQ(std::string(Text(r.details[6])), "文件大小:" + std::to_string(pe.size() / 1024) + " KB");
  const std::string md5Line = Text(r.details[8]);
  EXPECT_EQ(md5Line.substr(0, 6), "MD5值:");
  // The label takes 6 bytes in GBK, 3 for "MD5", 2 for the character and 1 for the colon, followed
  // by 32 hex digits.
  EXPECT_EQ(md5Line.size(), 6u + 32u);
  EXPECT_STREQ(Text(r.details[9]), kAdviceUnknown);
  EXPECT_STREQ(Text(r.repairMethod), "如果您进行修复，我们将删除此项");
  EXPECT_STREQ(Text(r.details[10]), "修复方式:如果您进行修复，我们将删除此项");
}

// Digests are made for files that are not empty and are smaller than 0x1400000 bytes, or 20971520.
// The limit itself is excluded, so limit.exe has a size line but an empty digest, while the file
// one byte shorter is hashed.
TEST_F(RunScanTest, SizeAndDigestLimits) {
  builder.File("C:\\f\\small.exe", std::string(1023, 'x'))
      .File("C:\\f\\empty.exe", "")
      .File("C:\\f\\limit.exe", std::string(0x1400000, 'x'))
      .File("C:\\f\\below.exe", std::string(0x1400000 - 1, 'x'))
      .String(kHkeyLocalMachine, kRunKey, "small", "C:\\f\\small.exe")
      .String(kHkeyLocalMachine, kRunKey, "empty", "C:\\f\\empty.exe")
      .String(kHkeyLocalMachine, kRunKey, "limit", "C:\\f\\limit.exe")
      .String(kHkeyLocalMachine, kRunKey, "below", "C:\\f\\below.exe")
      .String(kHkeyLocalMachine, kRunKey, "missing", "C:\\f\\missing.exe");
  auto p = Open();
  ScanResult scan = Scan(module);
  // Sizes are divided by 1024 and rounded down: 1023 bytes give 0 KB, although the file does have
  // a digest.
  EXPECT_STREQ(Text(scan.Find("small")->details[6]), "文件大小:0 KB");
  EXPECT_EQ(std::string(Text(scan.Find("small")->details[8])).size(), 38u);
  EXPECT_STREQ(Text(scan.Find("empty")->details[8]), "MD5值:");
  EXPECT_STREQ(Text(scan.Find("limit")->details[8]), "MD5值:");
  // 20971520 / 1024 is 20480.
  EXPECT_STREQ(Text(scan.Find("limit")->details[6]), "文件大小:20480 KB");
  EXPECT_EQ(std::string(Text(scan.Find("below")->details[8])).size(), 38u);
}

// A file that is not there is named and said to be missing; no empty size,
// version or digest is shown for it.
TEST_F(RunScanTest, AMissingFileIsNamedAndSaidToBeMissing) {
  builder.String(kHkeyLocalMachine, kRunKey, "missing", "C:\\f\\missing.exe -q");
  auto p = Open();
  ScanResult scan = Scan(module);
  const HIJACK_INFO* missing = scan.Find("missing");
  ASSERT_NE(missing, nullptr);
  // The argument "-q" is cut off even though there is no file to confirm where the path ends.
  EXPECT_STREQ(Text(missing->filePath), "C:\\f\\missing.exe");
  EXPECT_STREQ(Text(missing->details[5]), "文件路径:C:\\f\\missing.exe");
  EXPECT_STREQ(Text(missing->details[6]), "文件不存在");
  EXPECT_STREQ(Text(missing->details[7]), "");
  EXPECT_STREQ(Text(missing->details[8]), "");
}

// Run values name their files through the machine's environment: the file
// is found, hashed and measured.
TEST_F(RunScanTest, FilesNamedThroughEnvironmentVariablesAreFound) {
  const std::string pe = VersionedPe();
  builder.File(kUserAppData + "\\svchost.exe", pe)
      .File("C:\\WINDOWS\\system32\\ctfmon.exe", pe)
      .String(kHkeyCurrentUser, kRunKey, "fake", "%APPDATA%\\svchost.exe", kRegExpandSz)
      .String(kHkeyLocalMachine, kRunKey, "ctf", "%SystemRoot%\\system32\\ctfmon.exe /n", kRegExpandSz);
  auto p = Open();
  ScanResult scan = Scan(module);
  const HIJACK_INFO* fake = scan.Find("fake");
  const HIJACK_INFO* ctf = scan.Find("ctf");
  ASSERT_NE(fake, nullptr);
  ASSERT_NE(ctf, nullptr);
  EXPECT_EQ(Text(fake->filePath), kUserAppData + "\\svchost.exe");
  EXPECT_STREQ(Text(fake->data), "%APPDATA%\\svchost.exe");  // the data stays as stored
  EXPECT_STREQ(Text(ctf->filePath), "C:\\WINDOWS\\system32\\ctfmon.exe");
  // Both entries use the same image, so one expected size line serves for the two.
  const std::string sizeLine = "文件大小:" + std::to_string(pe.size() / 1024) + " KB";
  for (const HIJACK_INFO* item : {fake, ctf}) {
    EXPECT_EQ(Text(item->details[6]), sizeLine);
    EXPECT_STREQ(Text(item->details[7]), "文件版本:5.1.2600.5512");
    EXPECT_EQ(std::string(Text(item->details[8])).size(), 38u);
  }
}

// Startup files become records of kind 1 without a root key. The data and key path name the file
// in the folder, while the file path names what it runs, which for a shortcut is its target. The
// size, version and digest therefore describe the target and not the shortcut.
TEST_F(RunScanTest, StartupFoldersListFilesAndResolveShortcuts) {
  builder.File("C:\\Apps\\tray.exe", VersionedPe())
      .File(kUserStartup + "\\tray.lnk", LinkTo("C:\\Apps\\tray.exe"))
      .File(kUserStartup + "\\lost.lnk", LinkTo("C:\\Apps\\lost.exe"))
      .File(kUserStartup + "\\Desktop.INI", "[.ShellClassInfo]")
      .File(kUserStartup + "\\script.bat", "@echo off")
      .Folder(kUserStartup + "\\subfolder");
  auto p = Open();
  ScanResult scan = Scan(module);
  // Three of the five items remain: desktop.ini is skipped whatever its case, and so is the
  // subfolder.
  EXPECT_EQ(scan.Names().size(), 3u);
  const HIJACK_INFO* tray = scan.Find("tray.lnk");
  ASSERT_NE(tray, nullptr);
  EXPECT_EQ(tray->ticked, 1u);
  EXPECT_EQ(tray->kind, 1u);
  EXPECT_EQ(tray->rootKey, 0u);
  EXPECT_EQ(Text(tray->data), kUserStartup + "\\tray.lnk");
  EXPECT_EQ(Text(tray->keyPath), kUserStartup + "\\tray.lnk");
  EXPECT_STREQ(Text(tray->filePath), "C:\\Apps\\tray.exe");
  EXPECT_EQ(Text(tray->backupPath), kUserAppData);
  // The registry path line stays empty, since there is no key to name.
  EXPECT_STREQ(Text(tray->details[3]), "");
  EXPECT_STREQ(Text(tray->details[7]), "文件版本:5.1.2600.5512");
  // A shortcut whose target is gone: no file, no facts.
  const HIJACK_INFO* lost = scan.Find("lost.lnk");
  ASSERT_NE(lost, nullptr);
  EXPECT_STREQ(Text(lost->filePath), "");
  EXPECT_STREQ(Text(lost->details[5]), "");
  EXPECT_STREQ(Text(lost->details[6]), "文件不存在");
  EXPECT_STREQ(Text(lost->details[7]), "");
  EXPECT_STREQ(Text(lost->details[8]), "");
  EXPECT_EQ(Text(scan.Find("script.bat")->filePath), kUserStartup + "\\script.bat");
}

TEST_F(RunScanTest, TheAllUsersFolderIsSkippedOnWindows9x) {
  // The common folder is given a path and a file, so if common.exe is absent from the result it
  // was skipped on purpose and not merely not found.
  builder.Os(kPlatformWindows9x, 4, 10, 2222, "")
      .SpecialFolder(kCsidlCommonStartup, "C:\\WINDOWS\\All Users\\Start Menu\\Programs\\StartUp")
      .SpecialFolder(kCsidlCommonAppData, "C:\\WINDOWS\\All Users\\Application Data")
      .SpecialFolder(kCsidlStartup, "C:\\WINDOWS\\Start Menu\\Programs\\StartUp")
      .SpecialFolder(kCsidlAppData, "C:\\WINDOWS\\Application Data")
      .File("C:\\WINDOWS\\All Users\\Start Menu\\Programs\\StartUp\\common.exe", "MZ")
      .File("C:\\WINDOWS\\Start Menu\\Programs\\StartUp\\user.exe", "MZ");
  auto p = Open();
  ScanResult scan = Scan(module);
  EXPECT_EQ(scan.Names(), std::vector<std::string>{"user.exe"});
}

TEST_F(RunScanTest, DisabledEntriesAreListedOnlyWhenAskedFor) {
  const std::string store = kRunKey + "\\KovoDisabled";
  builder.String(kHkeyLocalMachine, kRunKey, "active", "C:\\a.exe")
      .String(kHkeyLocalMachine, store, "marked", "rem \"C:\\b.exe\" -x")
      .String(kHkeyLocalMachine, store, "unmarked", "C:\\c.exe")
      .String(kHkeyLocalMachine, store, "expand", "REM %windir%\\d.exe", kRegExpandSz)
      .File(kUserStore + "\\old.exe", "MZ");
  auto p = Open();
  {
    // The first scan sits in its own block, so its records are gone before the setting changes and
    // the machine is scanned again.
    ScanResult scan = Scan(module);
    EXPECT_EQ(scan.Names(), std::vector<std::string>{"active"});
    std::string bytes;
    ASSERT_TRUE(StoredValue(kHkeyLocalMachine, store, "unmarked", &bytes));
    // A scan that doesn't list disabled entries must not touch the store either: still 8
    // characters and the NUL.
    EXPECT_EQ(bytes, std::string("C:\\c.exe\0", 9));  // not rewritten
  }
  Settings().listDisabled = 1;
  ScanResult scan = Scan(module);
  EXPECT_EQ(scan.Names(), (std::vector<std::string>{"active", "marked", "unmarked", "expand", "old.exe"}));
  const HIJACK_INFO* marked = scan.Find("marked");
  EXPECT_EQ(marked->ticked, 0u);
  // The mark is removed from what the user sees, and the path is then parsed from the remaining
  // text, quotes and all.
  EXPECT_STREQ(Text(marked->data), "\"C:\\b.exe\" -x");
  EXPECT_STREQ(Text(marked->filePath), "C:\\b.exe");
  // A disabled record has the same pair of paths as an active one: the key path is where the value
  // belongs and the backup path is where it is kept.
  EXPECT_EQ(Text(marked->keyPath), kRunKey);
  EXPECT_EQ(Text(marked->backupPath), store);
  EXPECT_STREQ(Text(scan.Find("unmarked")->data), "C:\\c.exe");
  EXPECT_EQ(scan.Find("expand")->number2, kRegExpandSz);
  // The unmarked store entry got its mark, so it can never run from there.
  std::string bytes;
  ASSERT_TRUE(StoredValue(kHkeyLocalMachine, store, "unmarked", &bytes));
  // Listing has a side effect here: the scan writes the missing mark back, and the value grows
  // from 9 bytes to 13.
  EXPECT_EQ(bytes, std::string("rem C:\\c.exe\0", 13));
  const HIJACK_INFO* old = scan.Find("old.exe");
  EXPECT_EQ(old->ticked, 0u);
  EXPECT_EQ(old->kind, 1u);
  // The key path names the place in the Startup folder to which the file would return, although
  // nothing is there now.
  EXPECT_EQ(Text(old->keyPath), kUserStartup + "\\old.exe");
  EXPECT_EQ(Text(old->backupPath), kUserStore + "\\old.exe");
  EXPECT_EQ(std::string(Text(old->details[6])), "文件大小:0 KB");  // the 2-byte stored copy
  EXPECT_EQ(std::string(Text(old->details[8])).size(), 38u);       // digest of the stored copy
}

TEST_F(RunScanTest, TheOlderStoreMovesIntoTheNewOne) {
  // The older store lies inside the Startup folder itself, whereas the newer one is under
  // application data. Listing disabled entries first moves the files across and then reads them.
  const std::string older = kUserStartup + "\\KovoDisabled";
  builder.File(older + "\\moved.exe", "moved")
      .File(older + "\\desktop.ini", "[x]")
      .File(older + "\\clash.exe", "older copy")
      .File(kUserStore + "\\clash.exe", "store copy");
  auto p = Open();
  Settings().listDisabled = 1;
  ScanResult scan = Scan(module);
  EXPECT_TRUE(FileThere(kUserStore + "\\moved.exe"));
  EXPECT_FALSE(FileThere(older + "\\moved.exe"));
  // desktop.ini is not moved as an entry; it is simply gone from the older folder.
  EXPECT_FALSE(FileThere(older + "\\desktop.ini"));
  // A file the store already has stays where it was, and the older folder with it.
  EXPECT_TRUE(FileThere(older + "\\clash.exe"));
  std::string bytes;
  Get().Files().ReadFile(kUserStore + "\\clash.exe", &bytes);
  // When both stores have a file of one name, the copy in the newer store is not overwritten.
  EXPECT_EQ(bytes, "store copy");
  EXPECT_NE(scan.Find("moved.exe", 0), nullptr);
  EXPECT_NE(scan.Find("clash.exe", 0), nullptr);
}

TEST_F(RunScanTest, TheOlderStoreStaysWhenDisabledEntriesAreNotListed) {
  const std::string older = kUserStartup + "\\KovoDisabled";
  builder.File(older + "\\waiting.exe", "MZ");
  auto p = Open();
  ScanResult scan = Scan(module);
  EXPECT_TRUE(scan.items.empty());
  // Moving the files is part of listing disabled entries. Without that setting the older store is
  // neither read into the result nor emptied.
  EXPECT_TRUE(FileThere(older + "\\waiting.exe"));
  EXPECT_FALSE(FileThere(kUserStore));
}

TEST_F(RunScanTest, TheLibraryRatesByNameAndTheLastRecordWins) {
  // Each line gives a name, a description and a level in braces, with an optional expected file as
  // the fourth field. The name is compared without regard to case, and of the two ctfmon.exe lines
  // the later one counts, so the level is 0 and not 2.
  builder.EngineFile("LibRun.dat", LibRunImage("; stock entries\r\n"
                                               "{ctfmon.exe},{first},{2}\r\n"
                                               "{CTFMON.EXE},{输入法},{0}\r\n"
                                               "{nolevel},{described},{}\r\n"
                                               "{dangerous},{木马},{6},{C:\\x.exe},{extra}\r\n"
                                               "{},{no name},{0}\r\n"
                                               "{malware},{},{2}\r\n"))
      .File("C:\\x.exe", VersionedPe())
      .String(kHkeyLocalMachine, kRunKey, "ctfmon.exe", "C:\\WINDOWS\\system32\\ctfmon.exe")
      .String(kHkeyCurrentUser, kRunKey, "Ctfmon.exe", "C:\\elsewhere\\other.exe")
      .String(kHkeyLocalMachine, kRunKey, "nolevel", "C:\\x.exe")
      .String(kHkeyLocalMachine, kRunKey, "dangerous", "C:\\x.exe")
      .String(kHkeyLocalMachine, kRunKey, "malware", "C:\\x.exe")
      .String(kHkeyLocalMachine, kRunKey, "unknown", "C:\\x.exe");
  auto p = Open();
  ScanResult scan = Scan(module);
  // Names, not files: both entries of that name take the last record.
  for (const char* name : {"ctfmon.exe", "Ctfmon.exe"}) {
    EXPECT_EQ(scan.Find(name)->level, 0) << name;
    EXPECT_STREQ(Text(scan.Find(name)->description), "输入法") << name;
    EXPECT_STREQ(Text(scan.Find(name)->details[4]), "描述:输入法") << name;
    EXPECT_STREQ(Text(scan.Find(name)->details[9]), kAdviceSafe) << name;
  }
  // An empty level field counts as 0, which differs from the 3 given to a name the library doesn't
  // have.
  EXPECT_EQ(scan.Find("nolevel")->level, 0);
  EXPECT_STREQ(Text(scan.Find("nolevel")->description), "described");
  EXPECT_EQ(scan.Find("dangerous")->level, 6);
  EXPECT_STREQ(Text(scan.Find("dangerous")->details[9]), kAdviceDanger);
  // A high level changes the advice but doesn't untick the entry.
  EXPECT_EQ(scan.Find("dangerous")->ticked, 1u);
  // An empty library description gives way to the file's own.
  EXPECT_STREQ(Text(scan.Find("malware")->description), "CTF Loader");
  EXPECT_STREQ(Text(scan.Find("malware")->repairMethod), "恶意程序建议删除");
  EXPECT_STREQ(Text(scan.Find("malware")->details[10]), "修复方式:恶意程序建议删除");
  EXPECT_EQ(scan.Find("unknown")->level, 3);
}

TEST_F(RunScanTest, ARecordWithAnExpectedFileRatesOnlyThatFile) {
  // The fourth field ties a rating to a file. It can start with a folder name in percent signs, be
  // a full path, or begin with "*\" to accept any folder.
  builder.EngineFile("LibRun.dat", LibRunImage("{ctfmon.exe},{输入法},{0},{%WinSystem%\\ctfmon.exe}\r\n"
                                               "{Sidebar},{Windows 边栏},{0},{%ProgramFiles%\\Windows Sidebar\\sidebar.exe}\r\n"
                                               "{anywhere},{tool},{1},{*\\tool.exe}\r\n"
                                               "{two},{old},{1},{C:\\old\\two.exe}\r\n"
                                               "{two},{new},{1},{C:\\new\\two.exe}\r\n"
                                               "{bad},{木马},{6},{C:\\bad\\bad.exe}\r\n"))
      .String(kHkeyLocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir",
              "C:\\Program Files")
      .File("C:\\WINDOWS\\system32\\ctfmon.exe", VersionedPe())
      .File("C:\\Temp\\ctfmon.exe", VersionedPe())
      .String(kHkeyLocalMachine, kRunKey, "ctfmon.exe", "\"C:\\WINDOWS\\system32\\CTFMON.EXE\" /n")
      .String(kHkeyCurrentUser, kRunKey, "ctfmon.exe", "C:\\Temp\\ctfmon.exe")
      .String(kHkeyLocalMachine, kRunKey, "Sidebar", "C:\\Program Files\\Windows Sidebar\\sidebar.exe /autoRun")
      .String(kHkeyCurrentUser, kRunKey, "Sidebar", "C:\\Users\\Public\\sidebar.exe /autoRun")
      .String(kHkeyLocalMachine, kRunKey, "anywhere", "C:\\Any\\Where\\TOOL.EXE -quiet")
      .String(kHkeyLocalMachine, kRunKey, "two", "C:\\old\\two.exe")
      .String(kHkeyCurrentUser, kRunKey, "two", "C:\\new\\two.exe")
      .String(kHkeyLocalMachine, kRunOnceKey, "two", "C:\\mid\\two.exe")
      .String(kHkeyLocalMachine, kRunKey, "bad", "C:\\elsewhere\\bad.exe");
  auto p = Open();
  ScanResult scan = Scan(module);
  const struct {
    RootKey root;
    std::string key;
    const char* name;
    int level;
    const char* description;
    const char* notExpected;  // detail line 11
  } cases[] = {
      {kHkeyLocalMachine, kRunKey, "ctfmon.exe", 0, "输入法", ""},
      {kHkeyCurrentUser, kRunKey, "ctfmon.exe", 3, "CTF Loader", "文件不是预期的文件:C:\\WINDOWS\\system32\\ctfmon.exe"},
      {kHkeyLocalMachine, kRunKey, "Sidebar", 0, "Windows 边栏", ""},
      {kHkeyCurrentUser, kRunKey, "Sidebar", 3, "",
       "文件不是预期的文件:C:\\Program Files\\Windows Sidebar\\sidebar.exe"},
      {kHkeyLocalMachine, kRunKey, "anywhere", 1, "tool", ""},
      {kHkeyLocalMachine, kRunKey, "two", 1, "old", ""},
      {kHkeyCurrentUser, kRunKey, "two", 1, "new", ""},
      {kHkeyLocalMachine, kRunOnceKey, "two", 3, "", "文件不是预期的文件:C:\\new\\two.exe"},
      // A dangerous name on another file is not rated by the name either.
      {kHkeyLocalMachine, kRunKey, "bad", 3, "", "文件不是预期的文件:C:\\bad\\bad.exe"},
  };
  // The same name occurs under several keys, so a lookup by name alone is not enough; root, key
  // path and name together pick out one record.
  for (const auto& c : cases) {
    const HIJACK_INFO* item = nullptr;
    for (const HIJACK_INFO* found : scan.items)
      if (found->rootKey == c.root && c.key == Text(found->keyPath) && std::string(c.name) == Text(found->name))
        item = found;
    ASSERT_NE(item, nullptr) << c.name;
    EXPECT_EQ(item->level, c.level) << c.name << " " << Text(item->data);
    EXPECT_STREQ(Text(item->description), c.description) << c.name << " " << Text(item->data);
    EXPECT_STREQ(Text(item->details[11]), c.notExpected) << c.name << " " << Text(item->data);
  }
}

TEST_F(RunScanTest, ADamagedLibraryLeavesEveryEntryUnknown) {
  std::string image = LibRunImage("{ctfmon.exe},{输入法},{0}\r\n");
  // Changing a single byte is enough for the whole library to be ignored. The entry is then rated
  // as if no library were there, and the scan still completes.
  image[40] ^= 0x55;
  builder.EngineFile("LibRun.dat", image).String(kHkeyLocalMachine, kRunKey, "ctfmon.exe", "C:\\a.exe");
  auto p = Open();
  ScanResult scan = Scan(module);
  EXPECT_EQ(scan.Find("ctfmon.exe")->level, 3);
  EXPECT_STREQ(Text(scan.Find("ctfmon.exe")->description), "");
}

TEST_F(RunScanTest, TheCloudModeSkipsTheLocalLibrary) {
  builder.EngineFile("LibRun.dat", LibRunImage("{ctfmon.exe},{输入法},{0}\r\n"))
      .String(kHkeyLocalMachine, kRunKey, "ctfmon.exe", "C:\\a.exe");
  auto p = Open();
  // The mode is looked at on each scan, so the same module and machine can give level 3 first and
  // level 0 after the change.
  Settings().scanQueryMode = QUERY_CLOUD;
  ScanResult scan = Scan(module);
  EXPECT_EQ(scan.Find("ctfmon.exe")->level, 3);
  Settings().scanQueryMode = QUERY_BOTH;
  ScanResult both = Scan(module);
  EXPECT_EQ(both.Find("ctfmon.exe")->level, 0);
}

}  // namespace
}  // namespace talvor

namespace talvor {
namespace {

// A trust library that vouches for one file through each of its two answers.
uint32_t CheckTrust(const char* path) { return std::string(path) == "C:\\trusted.exe"; }
uint32_t ValidateSign(const char* path) { return std::string(path) == "C:\\own.exe"; }
// Plays the part of the library's export lookup: a known name yields a function and any other name
// yields null. The casts drop the type, so the functions must keep the signature with which the
// caller will use them.
void* TrustEntry(const char* name) {
  const std::string entry = name;
  if (entry == "CheckFileTrustA") return reinterpret_cast<void*>(&CheckTrust);
  if (entry == "CheckFileTrustW") return reinterpret_cast<void*>(&CheckTrust);
  if (entry == "ValidateKovoResourceSignA") return reinterpret_cast<void*>(&ValidateSign);
  return nullptr;
}

TEST_F(RunScanTest, TheTrustLibraryLowersTheLevelOfFilesItVouchesFor) {
  builder.EngineFile("Kovoverify.dll", "stand-in")
      .EngineFile("LibRun.dat", LibRunImage("{stock},{Windows},{0}\r\n{bad},{木马},{6}\r\n"))
      .String(kHkeyLocalMachine, kRunKey, "trusted", "C:\\trusted.exe")
      .String(kHkeyLocalMachine, kRunKey, "own", "C:\\own.exe")
      .String(kHkeyLocalMachine, kRunKey, "bad", "C:\\trusted.exe")
      .String(kHkeyLocalMachine, kRunKey, "stock", "C:\\trusted.exe")
      .String(kHkeyLocalMachine, kRunKey, "other", "C:\\other.exe");
  {
    auto p = Open();
    // Opening a machine registers the stand-in helpers; this one replaces it.
    const machine::BuiltinGetProc previous = machine::FindBuiltinHelper("kovoverify.dll");
    // This has to come after Open, which would otherwise put its own helper back in place. The
    // previous one is restored straight after the scan, before the checks, so that later tests
    // don't see this one.
    machine::RegisterBuiltinHelper("kovoverify.dll", &TrustEntry);
    ScanResult scan = Scan(module);
    if (previous) machine::RegisterBuiltinHelper("kovoverify.dll", previous);
    // Either of the two answers is enough: one function accepts this file, the other accepts
    // own.exe, and both entries go from 3 to 1.
    EXPECT_EQ(scan.Find("trusted")->level, 1);
    EXPECT_EQ(scan.Find("own")->level, 1);
    // The file's trust outweighs the name's rating: the library gives this name level 6, and the
    // result is still 1.
    EXPECT_EQ(scan.Find("bad")->level, 1);
    EXPECT_STREQ(Text(scan.Find("bad")->details[9]), kAdviceSafe);
    EXPECT_EQ(scan.Find("stock")->level, 0);  // already below 2: left alone
    EXPECT_EQ(scan.Find("other")->level, 3);
  }
}

}  // namespace
}  // namespace talvor

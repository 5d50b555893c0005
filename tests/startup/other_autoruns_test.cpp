// The other autorun places: stock and planted entries of each, the records of
// the three families, the filter, the scan that is made once, and the host
// listing through the exported iteration.
#include <gtest/gtest.h>

#include "engine/item_types.h"
#include "engine/vocabulary.h"
#include "library/default_rules.h"
#include "run_test_support.h"
#include "scanners/startup/other_autoruns.h"
#include "system/file_facts.h"
#include "system/registry.h"

namespace talvor {
namespace {

using machine::MachineBuilder;
using machine::ScopedPlatform;
using namespace platform;
using namespace testing;

const std::string kSystem32 = "C:\\WINDOWS\\system32";
// Key paths are written without their root. kColumnHandlers and kDirectoryMenu are used below
// HKEY_CLASSES_ROOT, the others below the machine or the user root. The expected detail lines are
// built from the same constants, so their spelling also shows up in the listing text.
const std::string kSubSystems = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\SubSystems";
const std::string kSessionManager = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
const std::string kSystemPolicies = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\policies\\system";
const std::string kColumnHandlers = "Folder\\shellex\\ColumnHandlers";
const std::string kNotify = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon\\Notify";
const std::string kDelayLoad = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\ShellServiceObjectDelayLoad";
const std::string kApproved = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";
const std::string kDirectoryMenu = "Directory\\shellex\\ContextMenuHandlers";
const std::string kImageOptions = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options";
const std::string kCommandProcessor = "SOFTWARE\\Microsoft\\Command Processor";
const std::string kBootVerification = "SYSTEM\\CurrentControlSet\\Control\\BootVerificationProgram";
const std::string kLsa = "SYSTEM\\CurrentControlSet\\Control\\Lsa";
const std::string kRdpwd = "SYSTEM\\CurrentControlSet\\Control\\Terminal Server\\Wds\\rdpwd";

const std::string kSysTray = "{35CEC8A3-2BE6-11D2-8773-92E220524153}";
// One planted class serves the column handler, the delay load entry and the directory menu, so
// those three records share a file and a description.
const std::string kPlantedClass = "{11111111-2222-3333-4444-555555555555}";

// Builds the bytes of a REG_MULTI_SZ value: each entry ends with a zero and one more zero ends the
// list, so {"msv1_0"} becomes 6 + 1 + 1 = 8 bytes. The zero is added as a counted string because a
// plain "\0" literal would append nothing.
std::string MultiString(const std::vector<std::string>& entries) {
  std::string bytes;
  for (const std::string& entry : entries) bytes += entry + std::string(1, '\0');
  return bytes + std::string(1, '\0');
}

// The values and files of a Windows XP machine that left every place stock.
void StockPlaces(MachineBuilder& b) {
  // The shipped LibDefa.dat belongs to this setup: its rules are what keep stock entries, such as
  // the security packages, out of the listing. Some values are there to be passed over for other
  // reasons, such as the empty AutoRun text and the notepad.exe key that has no Debugger value.
  b.Os(2, 5, 1, 2600, "Service Pack 3")
      .EngineFile("LibDefa.dat", ShippedFile("LibDefa.dat"))
      .String(kHkeyLocalMachine, kSubSystems, "Debug", "")
      .String(kHkeyLocalMachine, kSubSystems, "Posix", "%SystemRoot%\\system32\\psxss.exe", kRegExpandSz)
      .String(kHkeyLocalMachine, kSubSystems, "Kmode", "%SystemRoot%\\System32\\win32k.sys", kRegExpandSz)
      .String(kHkeyClassesRoot, "Folder\\shell\\explore\\command", "",
              "%SystemRoot%\\Explorer.exe /e,/idlist,%I,%L", kRegExpandSz)
      .String(kHkeyLocalMachine, "SYSTEM\\CurrentControlSet\\Control\\WOW", "cmdline",
              "%SystemRoot%\\system32\\ntvdm.exe -o", kRegExpandSz)
      .Key(kHkeyClassesRoot, kColumnHandlers + "\\{0D2E74C4-3C34-11d2-A27E-00C04FC30871}")
      .Key(kHkeyClassesRoot, kColumnHandlers + "\\{24F14F01-7B1C-11d1-838f-0000F80461CF}")
      .String(kHkeyLocalMachine, kNotify + "\\crypt32chain", "Dllname", "crypt32.dll")
      .File(kSystem32 + "\\crypt32.dll", "MZ")
      .String(kHkeyLocalMachine, kDelayLoad, "SysTray", kSysTray)
      .String(kHkeyClassesRoot, "CLSID\\" + kSysTray + "\\InprocServer32", "", kSystem32 + "\\stobject.dll")
      .Value(kHkeyLocalMachine, kSessionManager, "BootExecute", kRegMultiSz, MultiString({"autocheck autochk *"}))
      .String(kHkeyLocalMachine, kImageOptions + "\\Your Image File Name Here without a path", "Debugger",
              "ntsd -d")
      .String(kHkeyLocalMachine, kImageOptions + "\\notepad.exe", "GlobalFlag", "0")
      .String(kHkeyLocalMachine, kCommandProcessor, "AutoRun", "")
      .Value(kHkeyLocalMachine, kLsa, "Authentication Packages", kRegMultiSz, MultiString({"msv1_0"}))
      .Value(kHkeyLocalMachine, kLsa, "Security Packages", kRegMultiSz,
             MultiString({"kerberos", "msv1_0", "schannel"}))
      .File(kSystem32 + "\\msv1_0.dll", "MZ")
      .File(kSystem32 + "\\kerberos.dll", "MZ")
      .File(kSystem32 + "\\schannel.dll", "MZ")
      .String(kHkeyLocalMachine, kRdpwd, "StartupPrograms", "rdpclip");
}

// One planted entry in each of the twelve places.
void PlantedPlaces(MachineBuilder& b) {
  // Call this after StockPlaces, since it replaces some of its values: Posix gets another program,
  // and BootExecute and StartupPrograms keep their stock text with an entry added. The first place
  // gets two entries, Posix and the user's Shell, so twelve places give thirteen records.
  b.String(kHkeyLocalMachine, kSubSystems, "Posix", "C:\\evil\\posix.exe")
      .String(kHkeyCurrentUser, kSystemPolicies, "Shell", "%SystemRoot%\\evil.exe /s")
      .Key(kHkeyClassesRoot, kColumnHandlers + "\\" + kPlantedClass)
      .String(kHkeyClassesRoot, "CLSID\\" + kPlantedClass, "", "Planted Column")
      .String(kHkeyClassesRoot, "CLSID\\" + kPlantedClass + "\\InprocServer32", "", "C:\\evil\\column.dll")
      .String(kHkeyLocalMachine, kNotify + "\\evilnotify", "Dllname", "C:\\evil\\notify.dll")
      .String(kHkeyCurrentUser, kDelayLoad, "Evil", kPlantedClass)
      .String(kHkeyLocalMachine, kApproved, "{99999999-8888-7777-6666-555555555555}", "Unregistered Ext")
      .String(kHkeyClassesRoot, kDirectoryMenu + "\\EvilMenu", "", kPlantedClass)
      .Value(kHkeyLocalMachine, kSessionManager, "BootExecute", kRegMultiSz,
             MultiString({"autocheck autochk *", "C:\\evil\\boot.exe"}))
      .String(kHkeyLocalMachine, kImageOptions + "\\taskmgr.exe", "Debugger", "C:\\evil\\debugger.exe -x")
      .String(kHkeyCurrentUser, kCommandProcessor, "AutoRun", "C:\\evil\\autorun.cmd")
      .String(kHkeyLocalMachine, kBootVerification, "ImageName", "C:\\evil\\bv.exe")
      .Value(kHkeyLocalMachine, kLsa, "Notification Packages", kRegMultiSz, MultiString({"evilpkg"}))
      .File(kSystem32 + "\\evilpkg.dll", "MZ")
      .String(kHkeyLocalMachine, kRdpwd, "StartupPrograms", "rdpclip,evilrdp");
}

class OtherAutorunsTest : public ::testing::Test {
 protected:
  // The default rules are shared by the whole process. Without this, rules loaded from the shipped
  // file in one test would still hide entries in a later test that describes a machine without
  // them.
  ~OtherAutorunsTest() override { DefaultRules().Clear(); }
  // Call this once the builder is complete, and keep the result in a local variable: the machine
  // is in use only while that object lives.
  std::unique_ptr<ScopedPlatform> Open() { return std::make_unique<ScopedPlatform>(builder.Open()); }
  SettingsGuard settings;
  MachineBuilder builder;
  // The scan runs at the first request for records, so a test must open its machine before it
  // touches the scanner.
  COtherAutorunScanner scanner;
};

TEST_F(OtherAutorunsTest, AStockMachineHasNothingToList) {
  StockPlaces(builder);
  auto p = Open();
  std::vector<std::string> found;
  // The files found are collected first, so a failure prints which entries were listed and not
  // just that there were some.
  for (HIJACK_INFO* record : scanner.Records()) found.push_back(Text(record->data));
  EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
  // The text starts with old content to show that a report with nothing to list returns 0 and also
  // empties the string.
  std::string text = "stale";
  EXPECT_EQ(scanner.WriteAutorunReport(&text), 0);
  EXPECT_EQ(text, "");
  EXPECT_EQ(scanner.WriteAutorunMachineReport(&text), 0);
  EXPECT_EQ(text, "");
}

struct Expected {
  uint32_t kind;
  std::string data;
  std::string description;
  std::string clsid;
  // 3 is the level of an entry that no rule rates. Only the image debugger row sets another one.
  int32_t level = 3;
};

TEST_F(OtherAutorunsTest, EachPlaceListsWhatWasPlantedThere) {
  StockPlaces(builder);
  PlantedPlaces(builder);
  auto p = Open();
  // The rows are in the order the scanner lists them, by kind. Both the BootExecute and the Lsa
  // row hold a single entry, because the stock ones beside them are filtered. StartupPrograms is
  // listed as its whole text, "rdpclip,evilrdp", and is not split at the comma.
  const std::vector<Expected> expected = {
      {1, "C:\\evil\\posix.exe", "Posix", ""},
      {1, "C:\\WINDOWS\\evil.exe", "Shell", ""},
      {2, "C:\\evil\\column.dll", "Planted Column", kPlantedClass},
      {3, "C:\\evil\\notify.dll", "evilnotify", ""},
      {4, "C:\\evil\\column.dll", "Planted Column", kPlantedClass},
      // An approved extension whose class is not registered shows no description.
      {5, "", "", "无效的CLSID：{99999999-8888-7777-6666-555555555555}"},
      {6, "C:\\evil\\column.dll", "Planted Column", kPlantedClass},
      {7, "C:\\evil\\boot.exe", "BootExecute", ""},
      {8, "C:\\evil\\debugger.exe", "taskmgr.exe", "", 5},  // the shipped rule for any debugger
      {9, "C:\\evil\\autorun.cmd", "AutoRun", ""},
      {10, "C:\\evil\\bv.exe", "ImageName", ""},
      {11, kSystem32 + "\\evilpkg.dll", "Notification Packages", ""},
      {12, "rdpclip,evilrdp", "StartupPrograms", ""},
  };
  const std::vector<HIJACK_INFO*>& records = scanner.Records();
  // The loop below indexes both lists with one counter, so a different count has to stop the test
  // here.
  ASSERT_EQ(records.size(), expected.size());
  for (size_t i = 0; i < records.size(); ++i) {
    const HIJACK_INFO& r = *records[i];
    SCOPED_TRACE("record " + std::to_string(i));
    EXPECT_EQ(r.kind, expected[i].kind);
    // Only the path is compared without case, because the spelling of a resolved system directory
    // is not what this test is about.
    EXPECT_TRUE(EqualsNoCase(Text(r.data), expected[i].data)) << Text(r.data);
    // For these entries the file path repeats the data, even where both are empty, as for the
    // unregistered extension.
    EXPECT_STREQ(Text(r.filePath), Text(r.data));
    EXPECT_EQ(Text(r.description), expected[i].description);
    EXPECT_EQ(Text(r.clsid), expected[i].clsid);
    EXPECT_EQ(r.group, kAutorunGroup);
    EXPECT_STREQ(Text(r.groupCode), "O31");
    // The item types follow each other in the order of the kinds, and kinds start at 1, hence the
    // - 1: kind 1 takes the first type and kind 8 the one seven further on.
    EXPECT_STREQ(Text(r.name), ItemTypeName(kAutorunFirstType + r.kind - 1));
    EXPECT_EQ(r.level, expected[i].level);
    EXPECT_STREQ(Text(r.repairMethod), kAdviceRefuseLogon);
    EXPECT_STREQ(Text(r.details[kAdviceLine]), kAdviceRefuseNetwork);
  }
}

TEST_F(OtherAutorunsTest, DetailLinesFollowTheFamilyOfThePlace) {
  StockPlaces(builder);
  PlantedPlaces(builder);
  auto p = Open();
  const std::vector<HIJACK_INFO*>& records = scanner.Records();
  // The highest index used below is 8. As the first place gives two records and the later ones
  // give one each, index 8 holds kind 8, the image debugger.
  ASSERT_GE(records.size(), 9u);
  // Takes the first eight lines, including empty ones, so a line too many or in the wrong slot
  // fails the comparison. The MD5 lines hold only their label, since the planted programs are
  // named in the registry but do not exist on the machine.
  auto lines = [](const HIJACK_INFO* r) {
    std::vector<std::string> out;
    for (int i = 0; i < 8; ++i) out.push_back(Text(r->details[i]));
    return out;
  };
  const std::string group = "组别:O31 - Autoruns";
  // A value: its file, then where it is and what it holds.
  EXPECT_EQ(lines(records[0]),
            (std::vector<std::string>{"名称:" + std::string(ItemTypeName(182)), group, "文件路径:C:\\evil\\posix.exe",
                                      "MD5值:", "注册表路径:HKLM\\" + kSubSystems, "注册表名称:Posix",
                                      "注册表值:C:\\evil\\posix.exe", ""}));
  // A class: its description and identifier before the file.
  EXPECT_EQ(lines(records[2]),
            (std::vector<std::string>{"名称:" + std::string(ItemTypeName(183)), group, "描述:Planted Column",
                                      "CLSID:" + kPlantedClass, "文件路径:C:\\evil\\column.dll",
                                      "注册表路径:HKCR\\" + kColumnHandlers + "\\" + kPlantedClass, "MD5值:", ""}));
  // A key: no value lines, except for an image debugger.
  EXPECT_EQ(lines(records[3]),
            (std::vector<std::string>{"名称:" + std::string(ItemTypeName(184)), group, "文件路径:C:\\evil\\notify.dll",
                                      "MD5值:", "注册表路径:HKLM\\" + kNotify + "\\evilnotify", "", "", ""}));
  // The file line has the options cut off, while the value line keeps the registry text with its
  // -x.
  EXPECT_EQ(lines(records[8]),
            (std::vector<std::string>{"名称:" + std::string(ItemTypeName(189)), group, "文件路径:C:\\evil\\debugger.exe",
                                      "MD5值:", "注册表路径:HKLM\\" + kImageOptions + "\\taskmgr.exe",
                                      "注册表名称:Debugger", "注册表值:C:\\evil\\debugger.exe -x", ""}));
}

TEST_F(OtherAutorunsTest, SecurityPackagesNameTheLibrariesTheSearchFinds) {
  // Without the shipped rules every package is listed, each with its library.
  builder.Value(kHkeyLocalMachine, kLsa, "Security Packages", kRegMultiSz,
                MultiString({"kerberos", "msv1_0", "schannel.dll", "missing"}))
      .File(kSystem32 + "\\kerberos.dll", "MZ")
      .File(kSystem32 + "\\msv1_0.dll", "MZ")
      .File(kSystem32 + "\\schannel.dll", "MZ");
  // No LibDefa.dat was added to this machine, so the stock packages appear too.
  auto p = Open();
  std::vector<std::string> files, values;
  for (HIJACK_INFO* r : scanner.Records()) {
    files.push_back(ToLower(Text(r->data)));
    // Slot 6 is the value line of an entry that comes from a registry value.
    values.push_back(Text(r->details[6]));
  }
  // A bare name gets .dll added, and schannel.dll, which has it already, does not get it twice. A
  // package that the search cannot find is still listed, as plain "missing.dll" without a
  // directory. The records keep the order of the packages in the value.
  EXPECT_EQ(files, (std::vector<std::string>{"c:\\windows\\system32\\kerberos.dll", "c:\\windows\\system32\\msv1_0.dll",
                                             "c:\\windows\\system32\\schannel.dll", "missing.dll"}));
  // The line shows the one package the record stands for and not the whole list of the value.
  EXPECT_EQ(values[1], "注册表值:msv1_0");
}

TEST_F(OtherAutorunsTest, AnApprovedExtensionIsDescribedByItsValueOnlyWhenItsClassIsRegistered) {
  const std::string unregistered = "{99999999-8888-7777-6666-555555555555}";
  // Both the approved value and the class have a text here, so the test can tell which one wins:
  // "Approved Text" is used and "Class Name" is not.
  builder.String(kHkeyLocalMachine, kApproved, kPlantedClass, "Approved Text")
      .String(kHkeyClassesRoot, "CLSID\\" + kPlantedClass, "", "Class Name")
      .String(kHkeyClassesRoot, "CLSID\\" + kPlantedClass + "\\InprocServer32", "", "C:\\evil\\ext.dll")
      .String(kHkeyLocalMachine, kApproved, unregistered, "Unregistered Ext");
  auto p = Open();
  const std::vector<HIJACK_INFO*>& records = scanner.Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_STREQ(Text(records[0]->description), "Approved Text");
  EXPECT_STREQ(Text(records[0]->clsid), kPlantedClass.c_str());
  EXPECT_STREQ(Text(records[0]->data), "C:\\evil\\ext.dll");
  EXPECT_STREQ(Text(records[1]->description), "");
  // The description line is kept with nothing after its label, so the lines below it stay in their
  // slots.
  EXPECT_STREQ(Text(records[1]->details[2]), "描述:");
  // For an unregistered class this field holds a message in front of the identifier. Code that
  // reads clsid cannot take it for a bare identifier.
  EXPECT_EQ(Text(records[1]->clsid), "无效的CLSID：" + unregistered);
  EXPECT_STREQ(Text(records[1]->data), "");
}

// Records and At share one kept scan, which is made by whichever of them is called first.
TEST_F(OtherAutorunsTest, TheFirstScanIsKeptUntilTheMachineIsForgotten) {
  builder.String(kHkeyLocalMachine, kImageOptions + "\\taskmgr.exe", "Debugger", "C:\\evil\\first.exe");
  auto p = Open();
  ASSERT_EQ(scanner.Records().size(), 1u);
  // This changes the registry of the machine that is already open. The kept scan must not notice
  // it, so first.exe is still expected afterwards.
  ASSERT_EQ(WriteText(kHkeyLocalMachine, kImageOptions + "\\taskmgr.exe", "Debugger", "C:\\evil\\second.exe"), 1);
  ASSERT_EQ(scanner.Records().size(), 1u);
  EXPECT_STREQ(Text(scanner.At(0)->data), "C:\\evil\\first.exe");
  // An index past the end gives null, which is how a caller can tell that the list is finished.
  EXPECT_EQ(scanner.At(1), nullptr);
  // Forget only drops the kept scan. The At call after it makes the new one, and that is where
  // second.exe is read.
  scanner.Forget();
  EXPECT_STREQ(Text(scanner.At(0)->data), "C:\\evil\\second.exe");
}

TEST_F(OtherAutorunsTest, AFileTheTrustLibraryVouchesForIsNotListed) {
  builder.Os(2, 5, 1, 2600, "Service Pack 3")
      .EngineFile("Kovoverify.dll", "stand-in")
      .Value(kHkeyLocalMachine, kSessionManager, "BootExecute", kRegMultiSz,
             MultiString({"C:\\evil\\boot.exe", "C:\\evil\\other.exe"}));
  auto p = Open();
  std::vector<HIJACK_INFO*> records;
  {
    // The trust library exists only inside this block, and the scan has to run within it because
    // the filter is applied while scanning. The records stay usable afterwards, since the scanner
    // keeps them and the vector only copies the pointers.
    ScopedTrustLibrary trust({"C:\\evil\\boot.exe"});
    records = scanner.Records();
  }
  ASSERT_EQ(records.size(), 1u);
  // The entry that was vouched for leaves no gap: the second program is now the first and only
  // record.
  EXPECT_STREQ(Text(records[0]->data), "C:\\evil\\other.exe");
}

TEST_F(OtherAutorunsTest, BootProgramsAreReadOnlyFromWindows2000On) {
  // Windows NT 4.0 has the same platform number, 2, as Windows 2000 and XP, so the major version
  // has to decide. The same kind of value is listed on the 5.1 machines of the other tests.
  builder.Os(2, 4, 0, 1381, "Service Pack 6")
      .Value(kHkeyLocalMachine, kSessionManager, "BootExecute", kRegMultiSz, MultiString({"C:\\evil\\boot.exe"}));
  auto p = Open();
  EXPECT_TRUE(scanner.Records().empty());
}

// Each kind's two lines, for a record built in memory.
struct KindLine {
  uint32_t kind;
  std::string human;
  std::string machine;
};

TEST_F(OtherAutorunsTest, EachKindHasItsHumanAndMachineLine) {
  const std::string pe = VersionedPe();
  // ctf.exe supplies the version texts for every line. big.exe is exactly 0x200000 = 2097152
  // bytes, the first size that gets no digest.
  builder.File("C:\\evil\\ctf.exe", pe).File("C:\\evil\\big.exe", std::string(0x200000, 'x'));
  auto p = Open();
  std::string md5;
  // The expected digest is read with the same size limit that the report lines keep to, and
  // ctf.exe is well below it.
  ASSERT_EQ(FileMd5Hex("C:\\evil\\ctf.exe", &md5, 33, 0x200000), 1);
  const std::string size = std::to_string(pe.size());
  // The two forms order their fields differently. The human line has company, description,
  // version, size and digest; the machine line has company, version, size and digest, and its
  // description comes last.
  const std::string human = "C:\\evil\\ctf.exe - Microsoft Corporation - CTF Loader - 5.1.2600.5512 - " + size + " - " +
                            md5 + "\r\n";
  const std::string machine = "C:\\evil\\ctf.exe|Microsoft Corporation|5.1.2600.5512|" + size + "|" + md5 + "|";
  // The text after the label depends on the kind. Kinds 2, 4, 5 and 6 show the class identifier,
  // 3, 8 and 11 the description, and 7, 9, 10 and 12 show none. Kind 1 shows the key path in the
  // human line but the name in the machine line. Human lines share the code O31, while the machine
  // code is 70 plus the kind, so kind 12 gives O82.
  const std::vector<KindLine> table = {
      {1, "O31 - 未知 - Other Autoruns: Posix - " + human, "O71 - Other Autoruns:名称|" + machine + "CTF Loader|\r\n"},
      {2, "O31 - 未知 - Folder Menu: {C} - " + human, "O72 - Folder Menu:{C}|" + machine + "CTF Loader|\r\n"},
      {3, "O31 - 未知 - Notify: 描述 - " + human, "O73 - Notify:描述|" + machine + "CTF Loader|\r\n"},
      {4, "O31 - 未知 - SODL: {C} - " + human, "O74 - SODL:{C}|" + machine + "CTF Loader|\r\n"},
      {5, "O31 - 未知 - SEApproved: {C} - " + human, "O75 - SEApproved:{C}|" + machine + "CTF Loader|\r\n"},
      {6, "O31 - 未知 - Directory Menu: {C} - " + human, "O76 - Directory Menu:{C}|" + machine + "CTF Loader|\r\n"},
      {7, "O31 - 未知 - BootExecute: " + human, "O77 - BootExecute:" + machine + "CTF Loader|\r\n"},
      {8, "O31 - 未知 - Image Execution: 描述 - " + human, "O78 - Image Execution:描述|" + machine + "CTF Loader|\r\n"},
      {9, "O31 - 未知 - Cmd Processor: " + human, "O79 - Cmd Processor:" + machine + "CTF Loader|\r\n"},
      // The boot verification program's machine line leaves the description out.
      {10, "O31 - 未知 - Boot Verification Program: " + human, "O80 - BV Program:" + machine + "|\r\n"},
      {11, "O31 - 未知 - LSA: 描述 - " + human, "O81 - LSA:描述|" + machine + "CTF Loader|\r\n"},
      {12, "O31 - 未知 - Rdpwd: " + human, "O82 - Rdpwd:" + machine + "CTF Loader|\r\n"},
  };
  ScanResult owned;
  for (const KindLine& row : table) {
    HIJACK_INFO* r = CreateRecord();
    owned.items.push_back(r);
    InitRecord(kAutorunGroup, r, "O31");
    r->kind = row.kind;
    // Each field gets a text of its own, so a line built from the wrong field cannot match by
    // chance.
    SetText(r->name, "名称");
    SetText(r->keyPath, "Posix");
    SetText(r->clsid, "{C}");
    SetText(r->description, "描述");
    SetText(r->data, "C:\\evil\\ctf.exe");
    char line[520];
    ASSERT_EQ(COtherAutorunScanner::WriteReportLine(r, line, sizeof line), 1) << row.kind;
    EXPECT_EQ(std::string(line), row.human) << row.kind;
    // The machine line is appended to what the string already holds, while the human line fills a
    // fixed buffer from its start.
    std::string text = "kept\r\n";
    ASSERT_EQ(COtherAutorunScanner::WriteMachineLine(r, &text), 1) << row.kind;
    EXPECT_EQ(text, "kept\r\n" + row.machine) << row.kind;
  }
  // No digest from two megabytes on; no line for another kind or group.
  HIJACK_INFO* big = owned.items[6];
  SetText(big->data, "C:\\evil\\big.exe");
  std::string text;
  ASSERT_EQ(COtherAutorunScanner::WriteMachineLine(big, &text), 1);
  // Every field keeps its separator even when it is empty. After the path come no company, no
  // version, the size 2097152, no digest and no description. The size is reported although the
  // file is too large for a digest.
  EXPECT_EQ(text, "O77 - BootExecute:C:\\evil\\big.exe|||2097152|||\r\n");
  // 13 is one past the last kind.
  big->kind = 13;
  char line[520] = "unchanged";
  EXPECT_EQ(COtherAutorunScanner::WriteReportLine(big, line, sizeof line), 0);
  EXPECT_EQ(COtherAutorunScanner::WriteMachineLine(big, &text), 0);
  // The kind is made valid again, so that only the foreign group can be the reason for the next
  // refusal.
  big->kind = 7;
  big->group = 36;
  EXPECT_EQ(COtherAutorunScanner::WriteReportLine(big, line, sizeof line), 0);
  // Neither refusal may touch the caller's buffer, not even to empty it.
  EXPECT_STREQ(line, "unchanged");
}

TEST_F(OtherAutorunsTest, TheBlocksHoldOneLinePerRecord) {
  builder.Os(2, 5, 1, 2600, "Service Pack 3")
      .Value(kHkeyLocalMachine, kSessionManager, "BootExecute", kRegMultiSz,
             MultiString({"C:\\evil\\a.exe", "C:\\evil\\b.exe"}));
  auto p = Open();
  std::string text;
  ASSERT_EQ(scanner.WriteAutorunReport(&text), 1);
  // Neither file exists, so the texts and the digest are empty and the size is 0, but both entries
  // are still listed in the order of the value.
  EXPECT_EQ(text, "O31 - 未知 - BootExecute: C:\\evil\\a.exe -  -  -  - 0 - \r\n"
                  "O31 - 未知 - BootExecute: C:\\evil\\b.exe -  -  -  - 0 - \r\n");
  // The string still holds the human report. The whole block replaces it, unlike WriteMachineLine,
  // which appends.
  ASSERT_EQ(scanner.WriteAutorunMachineReport(&text), 1);
  EXPECT_EQ(text, "O77 - BootExecute:C:\\evil\\a.exe|||0|||\r\nO77 - BootExecute:C:\\evil\\b.exe|||0|||\r\n");
}

TEST_F(OtherAutorunsTest, TheHostWalksTheListingOfTheMachineInUse) {
  builder.String(kHkeyLocalMachine, kImageOptions + "\\taskmgr.exe", "Debugger", "C:\\evil\\first.exe");
  auto p = Open();
  // Installing the machine made the process-wide listing forget any other.
  ENGLIB_FUNCS table{};
  // The size has to be set before the call, because the table tells EngLib_Init with it how large
  // it is.
  table.size = ENGLIB_FUNCS_SIZE;
  ASSERT_TRUE(EngLib_Init(&table));
  auto EngAutorunNext = table.EngAutorunNext;
  // The position belongs to the caller: 0 starts the walk, and each call moves it on, so the
  // engine needs no state for a walk in progress.
  uint32_t position = 0;
  HIJACK_INFO* record = nullptr;
  ASSERT_EQ(EngAutorunNext(&position, &record), 1);
  EXPECT_STREQ(Text(record->data), "C:\\evil\\first.exe");
  EXPECT_EQ(position, 1u);
  // The end is reported with 0 and a null record, yet the position still moves on, from 1 to 2. It
  // is therefore not a count of the records seen.
  EXPECT_EQ(EngAutorunNext(&position, &record), 0);
  EXPECT_EQ(record, nullptr);
  EXPECT_EQ(position, 2u);
  // Without a position there is nothing to walk by, so the call is refused.
  EXPECT_EQ(EngAutorunNext(nullptr, &record), 0);

  MachineBuilder other;
  // A second machine is opened while the first one still is. It is declared later and so closed
  // first, which gives the first machine back in the right order.
  ScopedPlatform q(other.Open());
  position = 0;
  // The new machine has no entries. The walk starts at 0 again, where a listing kept from the
  // first machine would still return first.exe.
  EXPECT_EQ(EngAutorunNext(&position, &record), 0);
}

}  // namespace
}  // namespace talvor

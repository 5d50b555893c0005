// The plug-in module's scan: the six places and their order, the class facts
// through the merged classes view, the shipped library, the file facts, the
// cloud, the trust library and the advice.
#include <gtest/gtest.h>

#include <functional>

#include "../../online/fake_cloud_library.h"
#include "clsid_test_support.h"
#include "engine/vocabulary.h"
#include "platform/machine/builtin_helpers.h"

namespace talvor {
namespace {

using machine::MachineBuilder;
using machine::ScopedPlatform;
using namespace platform;
using namespace testing;

const std::string kJavaSsv = "{761497BB-D6F0-462C-B6EB-D4DAF1D92D43}";        // shipped, level 1
const std::string kGoogleToolbar = "{2318C2B1-4965-11D4-9B18-009027A5CD4F}";  // shipped, level 1
// Not in the shipped library, so without a trust or cloud verdict its items stay at level 3,
// unknown.
const std::string kUnknown = "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";
const std::string kSsvFile = "C:\\Program Files\\Java\\jre6\\bin\\ssv.dll";
const std::string kEvilFile = "C:\\WINDOWS\\system32\\bhoevil.dll";

class ClsidScanTest : public ::testing::Test {
 protected:
  // The caller has to keep the result: the machine stays installed only as long as the object
  // lives. Declare it before the PluginScan so that the scan is destroyed first.
  std::unique_ptr<ScopedPlatform> Open() { return std::make_unique<ScopedPlatform>(builder.Open()); }
  SettingsGuard settings;
  MachineBuilder builder;
  CClsidModule module;
};

// One registration on an otherwise empty machine, and the item it gives.
struct Case {
  const char* what;
  std::function<void(MachineBuilder&)> plant;
  // When false, the fields after it keep their defaults, because the loop only checks that nothing
  // was listed.
  bool listed;
  std::string classId;
  RootKey root;
  uint32_t group;
  // Goes with the group: 0 with 58 for helper objects, 1 with 59 for toolbars, 2 with 53 for
  // search hooks.
  uint32_t kind;
  int32_t level;
  std::string name;
  std::string description;
  std::string filePath;
  uint32_t ticked;
  std::string repairMethod;
};

TEST_F(ClsidScanTest, CleanAndHijackedRegistrations) {
  // The repair text expected of every level 3 item below, whether or not its server file exists.
  const std::string risky = BuiltinResourceString(kResRisky);
  const std::string pe = VersionedPe();
  const Case cases[] = {
      {"a helper object with a known safe server",
       [&](MachineBuilder& b) {
         // Both the library and the file describe this class. The library's description wins over
         // the file's "CTF Loader", and the name comes from the class registration.
         b.Key(kHkeyLocalMachine, kBhoKey + "\\" + kJavaSsv).File(kSsvFile, pe);
         RegisterClass(b, kJavaSsv, "SSVHelper Class", kSsvFile);
       },
       true, kJavaSsv, kHkeyLocalMachine, 58, 0, 1, "SSVHelper Class", "Java 插件 SSV 助手", kSsvFile, 0,
       kRepairDeleteWithFiles},
      {"an unknown helper object",
       [&](MachineBuilder& b) {
         // The library has no line for this class, so the level stays 3 and the description is
         // taken from the file's version data.
         b.Key(kHkeyLocalMachine, kBhoKey + "\\" + kUnknown).File(kEvilFile, pe);
         RegisterClass(b, kUnknown, "Search Assistant", kEvilFile);
       },
       true, kUnknown, kHkeyLocalMachine, 58, 0, 3, "Search Assistant", "CTF Loader", kEvilFile, 0, risky},
      {"a helper object whose server file is missing",
       [&](MachineBuilder& b) {
         // The file is not planted. The path is kept as registered, but the description becomes
         // the text for an invalid class, the same as when no class is registered at all.
         b.Key(kHkeyLocalMachine, kBhoKey + "\\" + kUnknown);
         RegisterClass(b, kUnknown, "Gone", "C:\\gone\\gone.dll");
       },
       true, kUnknown, kHkeyLocalMachine, 58, 0, 3, "Gone", "无效的CLSID:" + kUnknown, "C:\\gone\\gone.dll", 0,
       risky},
      {"a helper object whose class is not registered",
       [&](MachineBuilder& b) { b.Key(kHkeyLocalMachine, kBhoKey + "\\" + kUnknown); }, true, kUnknown,
       kHkeyLocalMachine, 58, 0, 3, "浏览器辅助对象(BHO)", "无效的CLSID:" + kUnknown, "", 0, risky},
      {"a helper object subkey of any name",
       [&](MachineBuilder& b) { b.Key(kHkeyLocalMachine, kBhoKey + "\\not a class"); }, true, "not a class",
       kHkeyLocalMachine, 58, 0, 3, "浏览器辅助对象(BHO)", "无效的CLSID:not a class", "", 0, risky},
      {"a helper object whose server is named without its folder",
       [&](MachineBuilder& b) {
         // The registration holds only the file name, and the item still gets the full path,
         // because the file is found in the system32 folder.
         b.Key(kHkeyLocalMachine, kBhoKey + "\\" + kUnknown).File(kEvilFile, pe);
         RegisterClass(b, kUnknown, "Bare", "bhoevil.dll");
       },
       true, kUnknown, kHkeyLocalMachine, 58, 0, 3, "Bare", "CTF Loader", kEvilFile, 0, risky},
      {"a toolbar of the user",
       [&](MachineBuilder& b) {
         // The value holds four zero bytes here and an empty string in other tests: the value's
         // name identifies the class, not its data.
         b.Value(kHkeyCurrentUser, kToolbars, kGoogleToolbar, kRegBinary, std::string(4, '\0'))
             .File("C:\\Program Files\\Google\\GoogleToolbar1.dll", pe);
         RegisterClass(b, kGoogleToolbar, "Google Toolbar", "C:\\Program Files\\Google\\GoogleToolbar1.dll");
       },
       true, kGoogleToolbar, kHkeyCurrentUser, 59, 1, 1, "Google Toolbar", "Google 工具栏",
       "C:\\Program Files\\Google\\GoogleToolbar1.dll", 0, kRepairDeleteWithFiles},
      {"a toolbar value that names no class",
       [&](MachineBuilder& b) { b.Dword(kHkeyLocalMachine, kToolbars, "Locked", 1); }, false},
      {"an address-bar search hook",
       [&](MachineBuilder& b) {
         b.String(kHkeyCurrentUser, kHooks, kUnknown, "").File(kEvilFile, pe);
         RegisterClass(b, kUnknown, "Hook", kEvilFile);
       },
       true, kUnknown, kHkeyCurrentUser, 53, 2, 3, "Hook", "CTF Loader", kEvilFile, 0, risky},
      {"the stock search hook, in any case, under both roots",
       [&](MachineBuilder& b) {
         b.String(kHkeyLocalMachine, kHooks, "{cfbfae00-17a6-11d0-99cb-00c04fd64497}", "")
             .String(kHkeyCurrentUser, kHooks, kStockSearchHook, "");
       },
       false},
      {"an unnamed search-hook value, which names no class",
       [&](MachineBuilder& b) { b.String(kHkeyCurrentUser, kHooks, "", "C:\\x.dll"); }, false},
      {"a class whose server is registered only in the user's classes",
       [&](MachineBuilder& b) {
         // The helper object is registered for the machine but its class only for the user, so the
         // lookup has to go through the merged classes view to find name and server.
         b.Key(kHkeyLocalMachine, kBhoKey + "\\" + kUnknown).File(kEvilFile, pe);
         RegisterClass(b, kUnknown, "User Only", kEvilFile, /*userClasses=*/true);
       },
       true, kUnknown, kHkeyLocalMachine, 58, 0, 3, "User Only", "CTF Loader", kEvilFile, 0, risky},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new machine per case, always with the shipped library. The module is shared, so a count of
    // exactly 1 also shows that items of earlier cases do not come back.
    MachineBuilder machine;
    machine.EngineFile("Libclsid.dat", ShippedLibclsid());
    c.plant(machine);
    ScopedPlatform p(machine.Open());
    PluginScan scan(module);
    if (!c.listed) {
      EXPECT_EQ(scan.Size(), 0u);
      continue;
    }
    ASSERT_EQ(scan.Size(), 1u);
    const HIJACK_INFO& r = *scan.Items()[0];
    EXPECT_EQ(Text(r.clsid), c.classId);
    EXPECT_EQ(r.rootKey, c.root);
    EXPECT_EQ(r.group, c.group);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.level, c.level);
    EXPECT_EQ(Text(r.name), c.name);
    EXPECT_EQ(Text(r.description), c.description);
    EXPECT_EQ(Text(r.filePath), c.filePath);
    EXPECT_EQ(Text(r.data), c.filePath);
    EXPECT_EQ(r.ticked, c.ticked);
    EXPECT_EQ(Text(r.repairMethod), c.repairMethod);
    // A helper object's path includes the class, as it is a subkey. For toolbars and hooks the
    // path is the shared key, and the class is the name of a value in it.
    const std::string keyPath = c.group == 58 ? kBhoKey + "\\" + c.classId : c.group == 59 ? kToolbars : kHooks;
    EXPECT_EQ(Text(r.keyPath), keyPath);
  }
}

TEST_F(ClsidScanTest, FillsTheDetailLinesOfAHelperObject) {
  const std::string pe = VersionedPe();
  builder.EngineFile("Libclsid.dat", ShippedLibclsid()).Key(kHkeyLocalMachine, kBhoKey + "\\" + kJavaSsv).File(kSsvFile, pe);
  RegisterClass(builder, kJavaSsv, "SSVHelper Class", kSsvFile);
  auto p = Open();
  PluginScan scan(module);
  ASSERT_EQ(scan.Size(), 1u);
  const HIJACK_INFO& r = *scan.Items()[0];
  EXPECT_STREQ(Text(r.groupCode), "O2");
  EXPECT_STREQ(Text(r.company), "Sun Microsystems, Inc.");  // the library's maker before the file's
  const std::string md5 = Md5Hex(pe);
  const std::vector<std::string> expected = {
      "名称:SSVHelper Class",
      "组别:O2 - 浏览器辅助对象",
      "路径:" + kSsvFile,
      "CLSID:" + kJavaSsv,
      "文件描述:CTF Loader",
      "出品公司:Sun Microsystems, Inc.",
      "文件大小:" + std::to_string(pe.size() / 1024) + " KB",
      "文件版本:5.1.2600.5512",
      "MD5值:" + md5,
      kAdviceSafe,
      std::string("修复方式:") + kRepairDeleteWithFiles,
  };
  for (size_t line = 0; line < expected.size(); ++line) EXPECT_EQ(Text(r.details[line]), expected[line]) << line;
  // A record has sixteen detail lines, and the five that a plug-in does not use have to be empty.
  for (int line = 11; line < 16; ++line) EXPECT_STREQ(Text(r.details[line]), "") << line;
}

TEST_F(ClsidScanTest, ScansTheSixPlacesInOrderAndOneItemPerRoot) {
  // Planted against the expected order, user before machine and hooks before helper objects, so
  // the order checked below comes from the scan and not from the planting.
  for (RootKey root : {kHkeyCurrentUser, kHkeyLocalMachine}) {
    builder.String(root, kHooks, "{33333333-0000-0000-0000-000000000000}", "")
        .String(root, kToolbars, "{22222222-0000-0000-0000-000000000000}", "")
        .Key(root, kBhoKey + "\\{11111111-0000-0000-0000-000000000000}");
  }
  auto p = Open();
  PluginScan scan(module);
  std::vector<std::pair<uint32_t, RootKey>> order;
  // The same class under both roots gives two items, not one merged item: three kinds times two
  // roots make six.
  for (HIJACK_INFO* item : scan.Items()) order.push_back({item->group, item->rootKey});
  EXPECT_EQ(order, (std::vector<std::pair<uint32_t, RootKey>>{{58, kHkeyLocalMachine},
                                                              {58, kHkeyCurrentUser},
                                                              {59, kHkeyLocalMachine},
                                                              {59, kHkeyCurrentUser},
                                                              {53, kHkeyLocalMachine},
                                                              {53, kHkeyCurrentUser}}));
  // The scan hands its items on; the module's own list stays empty.
  EXPECT_TRUE(module.Records().empty());
}

TEST_F(ClsidScanTest, TheLibraryRatesByClassIdentifierInFileOrder) {
  // One class per situation: `a` has two lines in the library, `b` has a level but no texts, `c`
  // has a description but no level, and `d` has no line.
  const std::string a = "{AAAAAAAA-0000-0000-0000-000000000001}", b = "{BBBBBBBB-0000-0000-0000-000000000002}",
                    c = "{CCCCCCCC-0000-0000-0000-000000000003}", d = "{DDDDDDDD-0000-0000-0000-000000000004}";
  // The fields used here are class, level, description (fourth) and maker (fifth). The first line
  // of `a` is in lower case to show that case does not matter. The second line then replaces level
  // 0 by 6 and the description "first", while its empty maker leaves "Maker A" standing.
  builder.EngineFile("Libclsid.dat", LibclsidImage("; plug-ins\r\n"
                                                   "{aaaaaaaa-0000-0000-0000-000000000001},{0},{},{first},{Maker A}\r\n"
                                                   "{AAAAAAAA-0000-0000-0000-000000000001},{6},{},{木马},{}\r\n"
                                                   "{BBBBBBBB-0000-0000-0000-000000000002},{2},{},{},{}\r\n"
                                                   "{CCCCCCCC-0000-0000-0000-000000000003},{},{},{described},{}\r\n"))
      .File(kEvilFile, VersionedPe());
  for (const std::string& id : {a, b, c, d}) {
    builder.Key(kHkeyLocalMachine, kBhoKey + "\\" + id);
    RegisterClass(builder, id, "x", kEvilFile);
  }
  builder.String(kHkeyCurrentUser, kToolbars, a, "");  // a record applies to every kind and root
  auto p = Open();
  PluginScan scan(module);
  // The helper object of the machine and the toolbar of the user, both of class `a`, have to be
  // rated alike.
  for (HIJACK_INFO* item : {scan.Find(a, kHkeyLocalMachine), scan.Find(a, kHkeyCurrentUser)}) {
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->level, 6);
    EXPECT_STREQ(Text(item->description), "木马");
    EXPECT_STREQ(Text(item->company), "Maker A");  // an empty maker leaves the earlier one
    EXPECT_EQ(item->ticked, 1u);
    EXPECT_STREQ(Text(item->details[9]), kAdviceDanger);
    EXPECT_STREQ(Text(item->repairMethod), kRepairDeleteWithFiles);
  }
  // Level 2: the safe advice, yet ticked and to be deleted as malware.
  const HIJACK_INFO* malware = scan.Find(b);
  EXPECT_EQ(malware->level, 2);
  EXPECT_EQ(malware->ticked, 1u);
  EXPECT_STREQ(Text(malware->details[9]), kAdviceSafe);
  EXPECT_STREQ(Text(malware->repairMethod), BuiltinResourceString(kResMalwareDelete));
  EXPECT_EQ(std::string(Text(malware->details[10])), std::string("修复方式:") + kRepairDeleteWithFiles);
  EXPECT_STREQ(Text(malware->description), "CTF Loader");  // an empty description gives way to the file's
  // The library's maker is empty too, and the company of the file takes its place.
  EXPECT_STREQ(Text(malware->company), "Microsoft Corporation");
  EXPECT_EQ(scan.Find(c)->level, 3);  // no level: only the description
  EXPECT_STREQ(Text(scan.Find(c)->description), "described");
  // Without a line in the library, the item keeps the level of an unknown one.
  EXPECT_EQ(scan.Find(d)->level, 3);
}

TEST_F(ClsidScanTest, ADamagedLibraryOrTheCloudModeLeavesEveryItemUnknown) {
  std::string image = ShippedLibclsid();
  // Makes sure that byte 40, changed further down, exists in the image.
  ASSERT_GT(image.size(), 64u);
  builder.Key(kHkeyLocalMachine, kBhoKey + "\\" + kJavaSsv);
  {
    builder.EngineFile("Libclsid.dat", image);
    auto p = Open();
    // In cloud mode the library is not asked, so even a class it rates as level 1 stays at 3.
    Settings().scanQueryMode = QUERY_CLOUD;
    EXPECT_EQ(PluginScan(module).Find(kJavaSsv)->level, 3);
    Settings().scanQueryMode = QUERY_BOTH;
    // The same module then rates the item from the library, so the scan in cloud mode has not
    // stopped it from being read later. The temporary PluginScan lives until the end of the
    // statement, which keeps the record valid for the comparison.
    EXPECT_EQ(PluginScan(module).Find(kJavaSsv)->level, 1);
  }
  // XOR with a nonzero value is certain to change the byte, whatever it was.
  image[40] ^= 0x55;
  builder.EngineFile("Libclsid.dat", image);
  auto p = Open();
  Settings().scanQueryMode = QUERY_LOCAL;
  // A new module, so nothing read from the intact library before can answer. Local mode leaves the
  // library as the source of the level, and the result of 3 shows that the damaged image is not
  // used.
  CClsidModule fresh;
  EXPECT_EQ(PluginScan(fresh).Find(kJavaSsv)->level, 3);
}

TEST_F(ClsidScanTest, OnlyFilesBelowTwoMegabytesAreHashed) {
  // 0x200000 is 2097152 bytes. The first file is one byte smaller and gets an MD5; the second is
  // exactly at the limit and gets none.
  const std::string below(0x200000 - 1, 'x'), limit(0x200000, 'x');
  const std::string idBelow = "{10000000-0000-0000-0000-000000000001}", idLimit = "{10000000-0000-0000-0000-000000000002}";
  builder.File("C:\\p\\below.dll", below).File("C:\\p\\limit.dll", limit);
  for (const auto& [id, file] : {std::pair{idBelow, "C:\\p\\below.dll"}, std::pair{idLimit, "C:\\p\\limit.dll"}}) {
    builder.Key(kHkeyLocalMachine, kBhoKey + "\\" + id);
    RegisterClass(builder, id, "x", file);
  }
  auto p = Open();
  PluginScan scan(module);
  EXPECT_EQ(Text(scan.Find(idBelow)->details[8]), "MD5值:" + Md5Hex(below));
  EXPECT_STREQ(Text(scan.Find(idLimit)->details[8]), "MD5值:");
  // The limit affects the hash alone; the size is still shown: 2097152 / 1024 = 2048.
  EXPECT_STREQ(Text(scan.Find(idLimit)->details[6]), "文件大小:2048 KB");
}

TEST_F(ClsidScanTest, TheCloudVerdictRatesTheFileItKnows) {
  const std::string pe = VersionedPe();
  const std::string other = "C:\\p\\other.dll";
  // The two files differ in content and so in MD5, which is how the verdict is matched to one of
  // them.
  builder.Key(kHkeyLocalMachine, kBhoKey + "\\" + kUnknown).File(kEvilFile, pe).File(other, "other bytes");
  RegisterClass(builder, kUnknown, "x", kEvilFile);
  builder.Key(kHkeyLocalMachine, kBhoKey + "\\" + kJavaSsv);
  RegisterClass(builder, kJavaSsv, "y", other);
  FakeCloud cloud;
  // The only answer names the MD5 of the first file, so the second gets no verdict.
  cloud.answers.push_back({Result(Md5Hex(pe), kVerdictMalicious, u"Trojan.BHO")});
  // The cloud has to be in place before the scan. It is declared before this object and so
  // outlives it.
  ScopedFakeCloud scoped(&cloud, builder.Open());
  Settings().scanQueryMode = QUERY_CLOUD;
  PluginScan scan(module);
  // Both files are asked about, although only one is known to the cloud.
  EXPECT_EQ(cloud.entries.size(), 2u);
  const HIJACK_INFO* evil = scan.Find(kUnknown);
  EXPECT_EQ(evil->level, 6);
  // The name from the verdict replaces the file's own description, "CTF Loader".
  EXPECT_STREQ(Text(evil->description), "Trojan.BHO");
  EXPECT_EQ(evil->ticked, 1u);
  EXPECT_STREQ(Text(evil->details[9]), kAdviceDanger);
  EXPECT_EQ(scan.Find(kJavaSsv)->level, 3);  // no verdict, and the library was not asked
  // The scan closes the cloud library once, not once per file.
  EXPECT_EQ(cloud.Count("Close"), 1u);
}

// A trust library that vouches for one file through each of its answers.
uint32_t CheckTrust(const char* path) { return std::string(path) == "C:\\p\\trusted.dll"; }
// Accepts a different file than CheckTrust does, so each of the two answers is shown to be enough
// on its own.
uint32_t ValidateSign(const char* path) { return std::string(path) == "C:\\p\\own.dll"; }
// Supplies the three entry points that CTrustQuery requires; without any one of them it would drop
// the library. Other names, such as the optional QueryFileSignerA, give null.
void* TrustEntry(const char* name) {
  const std::string entry = name;
  if (entry == "CheckFileTrustA" || entry == "CheckFileTrustW") return reinterpret_cast<void*>(&CheckTrust);
  if (entry == "ValidateKovoResourceSignA") return reinterpret_cast<void*>(&ValidateSign);
  return nullptr;
}

TEST_F(ClsidScanTest, TheTrustLibraryMakesTheFilesItVouchesForSafe) {
  const std::string trusted = "{10000000-0000-0000-0000-00000000000A}", own = "{10000000-0000-0000-0000-00000000000B}",
                    bad = "{10000000-0000-0000-0000-00000000000C}", other = "{10000000-0000-0000-0000-00000000000D}";
  builder.EngineFile("Kovoverify.dll", "stand-in")
      .EngineFile("Libclsid.dat", LibclsidImage("{10000000-0000-0000-0000-00000000000C},{6},{},{木马},{}\r\n"));
  // `trusted` and `bad` share one file. The trust answer depends on the path, so both get it, and
  // only their library ratings differ.
  for (const auto& [id, file] : {std::pair{trusted, "C:\\p\\trusted.dll"}, std::pair{own, "C:\\p\\own.dll"},
                                 std::pair{bad, "C:\\p\\trusted.dll"}, std::pair{other, "C:\\p\\other.dll"}}) {
    builder.Key(kHkeyLocalMachine, kBhoKey + "\\" + id);
    RegisterClass(builder, id, "x", file);
  }
  auto p = Open();
  const machine::BuiltinGetProc previous = machine::FindBuiltinHelper("kovoverify.dll");
  // Has to be registered before the scan, which is when the trust library is asked.
  machine::RegisterBuiltinHelper("kovoverify.dll", &TrustEntry);
  PluginScan scan(module);
  // The former entry goes back right after the scan, so later tests in this process do not get
  // these answers.
  if (previous) machine::RegisterBuiltinHelper("kovoverify.dll", previous);
  EXPECT_EQ(scan.Find(trusted)->level, 1);
  EXPECT_EQ(scan.Find(own)->level, 1);
  // Trust outranks the library: level 6 becomes 1, and the tick and the advice follow the new
  // level.
  EXPECT_EQ(scan.Find(bad)->level, 1);
  EXPECT_EQ(scan.Find(bad)->ticked, 0u);
  EXPECT_STREQ(Text(scan.Find(bad)->details[9]), kAdviceSafe);
  // Neither answer accepts this file, so being asked about does not change its level.
  EXPECT_EQ(scan.Find(other)->level, 3);
}

}  // namespace
}  // namespace talvor

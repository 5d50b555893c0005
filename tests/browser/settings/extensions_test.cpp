// Extension registrations: context-menu entries, toolbar buttons, options
// groups, plug-ins, distribution units, protocols, task schedulers, execute
// hooks and the user's search hooks, with the records, report lines and
// repairs of each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/hijack_record.h"
#include "engine/item_types.h"
#include "engine/vocabulary.h"
#include "system/file_facts.h"
#include "system/registry.h"
#include "tests/browser/settings/fix_test_support.h"

namespace talvor {
namespace {

using platform::kHkeyCurrentUser;
using platform::kHkeyLocalMachine;
using platform::RootKey;
using testing::FixScanResult;
using testing::MachineLine;
using testing::RegisterClass;
using testing::ReportLine;
using testing::ShippedFile;
using testing::Repair;
using testing::Stored;

// Runs the settings module over machines built in memory and checks what it lists and what a
// repair changes. Each test fills a builder with registry keys, classes and files, opens it as the
// scoped platform, runs a full scan or a selective one by bit mask, and picks the records of one
// numeric group. It then compares record fields, numbered detail lines, the report line and the
// machine line with expected text. Helpers such as KeyExists and Stored take no machine argument,
// so the scoped platform has to stay open until the last check after a repair.
const char kMenuExt[] = "Software\\Microsoft\\Internet Explorer\\MenuExt";
const char kExtensions[] = "SOFTWARE\\Microsoft\\Internet Explorer\\Extensions";
const char kAdvancedOptions[] = "SOFTWARE\\Microsoft\\Internet Explorer\\AdvancedOptions";
const char kPlugins[] = "Software\\Microsoft\\Internet Explorer\\Plugins\\Extension";
const char kUnits[] = "SOFTWARE\\Microsoft\\Code Store Database\\Distribution Units";
// Handlers and filters are two separate keys, but their records arrive in the same group, 24, so a
// test that fills both has to tell them apart by position and description.
const char kHandlers[] = "SOFTWARE\\Classes\\PROTOCOLS\\Handler";
const char kFilters[] = "SOFTWARE\\Classes\\PROTOCOLS\\Filter";
const char kScheduler[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\SharedTaskScheduler";
const char kHooks[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellExecuteHooks";
const char kSearchHooks[] = "Software\\Microsoft\\Internet Explorer\\URLSearchHooks";

// Serves in several roles: as the data of a protocol's CLSID value, as the key name of a
// distribution unit, and as the value name of a scheduler or search hook. Its name and server are
// known to a scan only where the test also calls RegisterClass for it.
const char kEvilClass[] = "{11111111-2222-3333-4444-555555555555}";
const char kEvilServer[] = "C:\\Program Files\\Evil\\evil.dll";
const char kRepairDeleteLine[] = "修复方式:如果您选择修复此项，我们将删除此项";

// A class registered under the machine's classes with its name and server.
std::string Detail(const HIJACK_INFO* item, int line) { return Text(item->details[line]); }

// Builds the expected registry detail line: label, short root name, backslash, key. The slot it is
// compared with differs by group, for instance 3 for a context-menu entry, 4 for a toolbar button
// and 5 for a distribution unit.
std::string RegistryLine(RootKey root, const std::string& key) {
  return std::string("注册表路径:") + RootShortName(root) + "\\" + key;
}

// The test framework constructs a new fixture for each test, so no module is carried from one test
// to the next. Within a test the one module may run several scans and also produces the report
// lines and repairs.
class ExtensionsTest : public ::testing::Test {
 protected:
  // Declared before the module, so it is constructed first and destroyed last. Keep that order:
  // the scheduler test changes the global settings and does not put them back in its own body.
  testing::FixSettingsGuard m_settings;
  CFixModule m_module;
};

// The key's own name is the entry's name, ampersand included, and its default value is the
// command. Repair has to take the whole key but leave the MenuExt parent.
TEST_F(ExtensionsTest, AContextMenuEntryIsListedWithItsCommandAndRemovedWithItsKey) {
  const std::string key = std::string(kMenuExt) + "\\&Search with Evil";
  machine::MachineBuilder builder;
  // The Inner subkey makes the removal harder: a plain Windows key deletion refuses a key that
  // still has subkeys, so the repair must delete the tree. It also shows that nested keys are not
  // listed as entries, since one record is expected.
  builder.String(kHkeyCurrentUser, key, "", "C:\\Evil\\menu.htm").Dword(kHkeyCurrentUser, key, "Contexts", 1)
      .Key(kHkeyCurrentUser, key + "\\Inner");
  machine::ScopedPlatform scoped(builder.Open());
  FixScanResult scan;
  // Bit 0x4 selects context-menu entries, toolbar buttons and options groups together, which is
  // why three tests pass the same mask and then filter by group 14, 15 or 17.
  testing::SelectiveScan(m_module, 0x4, &scan);
  const auto found = scan.OfGroup(14);
  ASSERT_EQ(found.size(), 1u);
  HIJACK_INFO* item = found[0];
  EXPECT_EQ(std::string(Text(item->name)), "&Search with Evil");
  EXPECT_EQ(std::string(Text(item->data)), "C:\\Evil\\menu.htm");
  EXPECT_EQ(item->level, 3);
  EXPECT_EQ(Detail(item, 0), "名称:&Search with Evil");
  EXPECT_EQ(Detail(item, 1), std::string("组别:O8 - ") + GetGroupName(14));
  EXPECT_EQ(Detail(item, 2), "命令行:C:\\Evil\\menu.htm");
  EXPECT_EQ(Detail(item, 3), RegistryLine(kHkeyCurrentUser, key));
  EXPECT_EQ(Detail(item, 14), kAdviceUnknown);
  EXPECT_EQ(Detail(item, 15), kRepairDeleteLine);
  EXPECT_EQ(ReportLine(m_module, item), "O8 - 未知 - Extra context menu item: &Search with Evil - C:\\Evil\\menu.htm\r\n");
  EXPECT_EQ(MachineLine(m_module, item), "O8 - MenuItem:&Search with Evil|C:\\Evil\\menu.htm|\r\n");
  EXPECT_EQ(Repair(m_module, item), 1);
  EXPECT_FALSE(KeyExists(kHkeyCurrentUser, key));
  EXPECT_TRUE(KeyExists(kHkeyCurrentUser, kMenuExt));
}

// A button is listed if it has a menu text, a program, a script, or a band or extension class that
// leads to a registered server. Button text alone is not enough. The menu text is preferred as the
// name: with MenuText "Menu only" and ButtonText "B" the record is named "Menu only".
TEST_F(ExtensionsTest, ToolbarButtonsNeedAMenuTextOrSomethingToRun) {
  const char kBand[] = "{22222222-2222-2222-2222-222222222222}";
  const char kExtensionClass[] = "{33333333-3333-3333-3333-333333333333}";
  // Appears as the CLSID value of two cases with different outcomes. The program case reports it
  // as the record's class, while the band case reports the BandCLSID instead, because that is the
  // class whose server supplies the command.
  const char kGeneric[] = "{1FBA04EE-3024-11D2-8F1F-0000F87ABD16}";
  // One registry entry and the record expected from it. For entries that are not listed the last
  // three fields are null and must not be read, since a std::string cannot be built from a null
  // pointer.
  struct Case {
    const char* label;
    RootKey root;
    std::vector<std::pair<const char*, const char*>> values;
    bool listed;
    const char* name;
    const char* command;
    const char* classId;
  } cases[] = {
      {"program and button text", kHkeyLocalMachine, {{"Exec", "C:\\Evil\\go.exe"}, {"ButtonText", "Go"}, {"CLSID", kGeneric}},
       true, "Go", "C:\\Evil\\go.exe", kGeneric},
      {"button text alone", kHkeyLocalMachine, {{"ButtonText", "Nothing"}}, false, nullptr, nullptr, nullptr},
      {"menu text without a command", kHkeyCurrentUser, {{"MenuText", "Menu only"}, {"ButtonText", "B"}}, true,
       "Menu only", "", ""},
      {"script", kHkeyCurrentUser, {{"Script", "C:\\Evil\\s.htm"}, {"ButtonText", "S"}}, true, "S", "C:\\Evil\\s.htm",
       ""},
      {"band class", kHkeyLocalMachine, {{"BandCLSID", kBand}, {"ButtonText", "Band"}, {"CLSID", kGeneric}}, true,
       "Band", kEvilServer, kBand},
      {"extension class", kHkeyLocalMachine, {{"ClsidExtension", kExtensionClass}, {"ButtonText", "Ext"}}, true, "Ext",
       kEvilServer, kExtensionClass},
      {"unregistered band class", kHkeyLocalMachine, {{"BandCLSID", "{99999999-9999-9999-9999-999999999999}"}, {"ButtonText", "X"}},
       false, nullptr, nullptr, nullptr},
  };
  // Every case reuses the same key name, so each pass builds and opens a machine of its own;
  // otherwise values of an earlier case would mix with the next one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string key = std::string(kExtensions) + "\\{44444444-4444-4444-4444-444444444444}";
    machine::MachineBuilder builder;
    // Both classes are registered in every pass, so the "unregistered band class" case is dropped
    // for its own class id, which has no registration, and not because the machine lacks classes.
    RegisterClass(builder, kBand, "Band", kEvilServer);
    RegisterClass(builder, kExtensionClass, "Extension", kEvilServer);
    for (const auto& [name, text] : c.values) builder.String(c.root, key, name, text);
    machine::ScopedPlatform scoped(builder.Open());
    FixScanResult scan;
    testing::SelectiveScan(m_module, 0x4, &scan);
    const auto found = scan.OfGroup(15);
    // Leaves the pass before the comparisons below, which would otherwise use the null
    // expectations.
    if (!c.listed) {
      EXPECT_TRUE(found.empty());
      continue;
    }
    ASSERT_EQ(found.size(), 1u);
    HIJACK_INFO* item = found[0];
    EXPECT_EQ(std::string(Text(item->name)), c.name);
    EXPECT_EQ(std::string(Text(item->data)), c.command);
    EXPECT_EQ(std::string(Text(item->clsid)), c.classId);
    EXPECT_EQ(item->rootKey, c.root);
    EXPECT_EQ(Detail(item, 2), std::string("命令行:") + c.command);
    EXPECT_EQ(Detail(item, 3), std::string("CLSID:") + c.classId);
    EXPECT_EQ(Detail(item, 4), RegistryLine(c.root, key));
    EXPECT_EQ(ReportLine(m_module, item), std::string("O9 - 未知 - Extra button: ") + c.name + "(" + RootShortName(c.root) +
                                        ") - " + c.command + "\r\n");
    // Empty fields keep their separators. The case with a menu text and no command has neither
    // command nor class, so its line is "O9 - TOOLBUTTON:Menu only|||||0|" before the line break.
    EXPECT_EQ(MachineLine(m_module, item),
              std::string("O9 - TOOLBUTTON:") + c.name + "|" + c.command + "|" + c.classId + "|||0|\r\n");
    EXPECT_EQ(Repair(m_module, item), 1);
    // Checked under the case's own root, as the entries are spread over the machine and the user
    // hives and the repair has to follow the root stored in the record.
    EXPECT_FALSE(KeyExists(c.root, key));
  }
}

// The groups "browse" and "SUN_JAVA_2" count as known and are passed over, so two of the four keys
// remain. The description is the Text value, or the key name when there is no such value.
TEST_F(ExtensionsTest, OptionsGroupsOtherThanTheBrowsersOwnAreListed) {
  machine::MachineBuilder builder;
  builder.String(kHkeyLocalMachine, std::string(kAdvancedOptions) + "\\browse", "Text", "Browsing")
      .String(kHkeyLocalMachine, std::string(kAdvancedOptions) + "\\SUN_JAVA_2", "Text", "Java")
      .String(kHkeyLocalMachine, std::string(kAdvancedOptions) + "\\EVILGROUP", "Text", "  Evil \t options ")
      .Key(kHkeyLocalMachine, std::string(kAdvancedOptions) + "\\UNNAMED\\Inner");
  machine::ScopedPlatform scoped(builder.Open());
  FixScanResult scan;
  testing::SelectiveScan(m_module, 0x4, &scan);
  const auto found = scan.OfGroup(17);
  ASSERT_EQ(found.size(), 2u);
  // White space is tidied: the outer blanks go and the inner run of space, tab and space becomes
  // one space, turning "  Evil \t options " into "Evil options".
  EXPECT_EQ(std::string(Text(found[0]->description)), "Evil options");
  EXPECT_EQ(std::string(Text(found[1]->description)), "UNNAMED");
  EXPECT_EQ(std::string(Text(found[0]->name)), ItemTypeName(93));
  EXPECT_EQ(Detail(found[0], 2), "描述:Evil options");
  EXPECT_EQ(Detail(found[0], 3), RegistryLine(kHkeyLocalMachine, std::string(kAdvancedOptions) + "\\EVILGROUP"));
  EXPECT_EQ(ReportLine(m_module, found[0]), "O11 - 未知 - Options Group: Evil options\r\n");
  EXPECT_EQ(MachineLine(m_module, found[0]), "O11 - OPTIONSGROUP:Evil options|\r\n");
  // Repairs the second record on purpose: its key holds a subkey, so the whole tree must go, while
  // the neighbouring group has to survive.
  EXPECT_EQ(Repair(m_module, found[1]), 1);
  EXPECT_FALSE(KeyExists(kHkeyLocalMachine, std::string(kAdvancedOptions) + "\\UNNAMED"));
  EXPECT_TRUE(KeyExists(kHkeyLocalMachine, std::string(kAdvancedOptions) + "\\EVILGROUP"));
}

// These records carry advice but no repair line, and a repair request for them reports success
// without touching the registry. One full scan covers both kinds, as protocols do not appear in a
// selective one.
TEST_F(ExtensionsTest, PluginsAndProtocolsAreShownButNeverRepaired) {
  const char kStockHttp[] = "{79eac9e2-baf9-11ce-8c82-00aa004ba90b}";
  machine::MachineBuilder builder;
  // Supplies the engine's shipped data file, against which the stock http handler can be
  // recognised. The other tests that expect stock classes to be left out provide it too.
  builder.EngineFile("LibDefa.dat", ShippedFile("LibDefa.dat"));
  RegisterClass(builder, kEvilClass, "Evil Protocol Class", kEvilServer);
  // Each entry tests a different path: a plug-in with its file, a handler with a registered class,
  // a stock handler, a handler without a CLSID value, which is skipped, and a filter whose class
  // is unregistered, which is still listed by class id alone.
  builder.File(kEvilServer, "MZ evil")
      .String(kHkeyLocalMachine, std::string(kPlugins) + "\\.evil", "", "C:\\Evil\\plugin.dll")
      .String(kHkeyLocalMachine, std::string(kHandlers) + "\\evil", "CLSID", kEvilClass)
      .String(kHkeyLocalMachine, std::string(kHandlers) + "\\http", "CLSID", kStockHttp)
      .String(kHkeyLocalMachine, std::string(kHandlers) + "\\noclass", "", "no class value")
      .String(kHkeyLocalMachine, std::string(kFilters) + "\\text/evil", "CLSID", "{55555555-5555-5555-5555-555555555555}");
  machine::ScopedPlatform scoped(builder.Open());
  FixScanResult scan;
  testing::FullScan(m_module, &scan);

  const auto plugins = scan.OfGroup(18);
  ASSERT_EQ(plugins.size(), 1u);
  EXPECT_EQ(std::string(Text(plugins[0]->description)), ".evil");
  EXPECT_EQ(std::string(Text(plugins[0]->data)), "C:\\Evil\\plugin.dll");
  EXPECT_EQ(Detail(plugins[0], 0), "名称.evil");
  EXPECT_EQ(Detail(plugins[0], 2), "公司名称:");
  EXPECT_EQ(Detail(plugins[0], 4), RegistryLine(kHkeyLocalMachine, std::string(kPlugins) + "\\.evil"));
  EXPECT_EQ(Detail(plugins[0], 14), kAdviceRefuseNetwork);
  EXPECT_TRUE(IsEmpty(plugins[0]->details[15]));
  EXPECT_EQ(ReportLine(m_module, plugins[0]), "O12 - 未知 - Plugin for .evil: C:\\Evil\\plugin.dll\r\n");

  // The stock http handler is rated stock and not listed; the filter comes first.
  const auto protocols = scan.OfGroup(24);
  ASSERT_EQ(protocols.size(), 2u);
  EXPECT_EQ(std::string(Text(protocols[0]->description)), "text/evil");
  EXPECT_EQ(std::string(Text(protocols[0]->clsid)), "{55555555-5555-5555-5555-555555555555}");
  EXPECT_EQ(ReportLine(m_module, protocols[0]),
            "O18 - 未知 - Protocol: text/evil - {55555555-5555-5555-5555-555555555555}\r\n");
  HIJACK_INFO* handler = protocols[1];
  EXPECT_EQ(std::string(Text(handler->name)), ItemTypeName(116));
  // The description comes from the registered class name with its trailing " Class" removed: "Evil
  // Protocol Class" becomes "Evil Protocol".
  EXPECT_EQ(std::string(Text(handler->description)), "Evil Protocol");
  EXPECT_EQ(std::string(Text(handler->data)), kEvilServer);
  EXPECT_EQ(Detail(handler, 3), std::string("CLSID:") + kEvilClass);
  EXPECT_EQ(Detail(handler, 4), std::string("文件路径:") + kEvilServer);
  EXPECT_EQ(Detail(handler, 5), RegistryLine(kHkeyLocalMachine, std::string(kHandlers) + "\\evil"));
  // The expected hash is computed from the same file on the open platform, through the engine's
  // own helper. The check therefore proves that the handler's server was hashed, not that the hash
  // algorithm is right.
  EXPECT_EQ(Detail(handler, 6), "MD5值:" + [] {
    std::string md5;
    FileMd5Hex(kEvilServer, &md5, 33, kMd5LimitDefault);
    return md5;
  }());
  EXPECT_EQ(Detail(handler, 14), kAdviceRefuseNetwork);
  EXPECT_EQ(ReportLine(m_module, handler),
            std::string("O18 - 未知 - Protocol: Evil Protocol - ") + kEvilClass + " - " + kEvilServer + "\r\n");
  EXPECT_EQ(MachineLine(m_module, handler),
            std::string("O18 - PROTOCOL:") + kEvilClass + "|Evil Protocol|" + kEvilServer + "|||7|\r\n");

  for (HIJACK_INFO* item : {plugins[0], protocols[0], handler}) {
    // Starts at zero for each item, so the expected 1 has to be set by the repair call itself. The
    // return value is 1 as well, and only the key checks after the loop show that nothing was
    // deleted.
    uint32_t claimed = 0;
    EXPECT_EQ(Repair(m_module, item, &claimed), 1);
    EXPECT_EQ(claimed, 1u);
  }
  EXPECT_TRUE(KeyExists(kHkeyLocalMachine, std::string(kPlugins) + "\\.evil"));
  EXPECT_TRUE(KeyExists(kHkeyLocalMachine, std::string(kHandlers) + "\\evil"));
  EXPECT_TRUE(KeyExists(kHkeyLocalMachine, std::string(kFilters) + "\\text/evil"));

  // Protocols belong to the full scan only.
  FixScanResult selective;
  // Even with every mask bit set no protocol is listed, so no bit stands for them. The plug-in is
  // found again on the same machine, after its repair request.
  testing::SelectiveScan(m_module, 0xFFFFFFFFu, &selective);
  EXPECT_TRUE(selective.OfGroup(24).empty());
  EXPECT_EQ(selective.OfGroup(18).size(), 1u);
}

// A unit is listed only if it has download information, and the Java parser's unit is passed over
// even with it. For a registered class the name and file come from the registration; otherwise the
// unit's key name and its INF value stand in.
TEST_F(ExtensionsTest, DistributionUnitsLoseOnlyTheirDownloadInformation) {
  const std::string unknown = "{66666666-6666-6666-6666-666666666666}";
  const std::string unknownInfo = std::string(kUnits) + "\\" + unknown + "\\DownloadInformation";
  const std::string knownInfo = std::string(kUnits) + "\\" + kEvilClass + "\\DownloadInformation";
  machine::MachineBuilder builder;
  RegisterClass(builder, kEvilClass, "Evil Control", kEvilServer);
  builder.String(kHkeyLocalMachine, unknownInfo, "CODEBASE", "http://evil.example/x.cab")
      .String(kHkeyLocalMachine, unknownInfo, "INF", "C:\\WINDOWS\\Downloaded Program Files\\x.inf")
      .String(kHkeyLocalMachine, knownInfo, "CODEBASE", "http://evil.example/y.cab")
      .String(kHkeyLocalMachine, std::string(kUnits) + "\\microsoft xml parser for java\\DownloadInformation",
              "CODEBASE", "http://java.example/")
      .String(kHkeyLocalMachine, std::string(kUnits) + "\\{77777777-7777-7777-7777-777777777777}", "Installed", "1");
  machine::ScopedPlatform scoped(builder.Open());
  FixScanResult scan;
  testing::SelectiveScan(m_module, 0x8, &scan);
  const auto found = scan.OfGroup(22);
  ASSERT_EQ(found.size(), 2u);
  // The registered unit comes first although the builder wrote the other one earlier, so the
  // positions do not follow the order of creation.
  HIJACK_INFO* known = found[0];
  HIJACK_INFO* invalid = found[1];
  EXPECT_EQ(std::string(Text(known->clsid)), kEvilClass);
  EXPECT_EQ(std::string(Text(known->text2)), "Evil Control");
  EXPECT_EQ(std::string(Text(known->data)), kEvilServer);
  EXPECT_EQ(std::string(Text(known->value)), "http://evil.example/y.cab");
  // For an unregistered class the field holds a message, meaning "invalid CLSID", followed by the
  // key name. Code that reads this field cannot assume a bare class id.
  EXPECT_EQ(std::string(Text(invalid->clsid)), "无效的CLSID：" + unknown);
  EXPECT_EQ(std::string(Text(invalid->text2)), unknown);
  EXPECT_EQ(std::string(Text(invalid->data)), "C:\\WINDOWS\\Downloaded Program Files\\x.inf");
  EXPECT_EQ(std::string(Text(invalid->description)), "http://evil.example/x.cab");
  EXPECT_EQ(Detail(invalid, 2), "CLSID:无效的CLSID：" + unknown);
  EXPECT_EQ(Detail(invalid, 3), "URL:http://evil.example/x.cab");
  EXPECT_EQ(Detail(invalid, 4), "文件路径:C:\\WINDOWS\\Downloaded Program Files\\x.inf");
  EXPECT_EQ(Detail(invalid, 5), RegistryLine(kHkeyLocalMachine, unknownInfo));
  // The builder puts no file at the INF path, so the label is expected with no hash after it.
  EXPECT_EQ(Detail(invalid, 6), "MD5值:");
  EXPECT_EQ(Detail(invalid, 15), kRepairDeleteLine);
  EXPECT_EQ(ReportLine(m_module, invalid),
            "O16 - 未知 - DPF: 无效的CLSID：" + unknown + " (" + unknown + ") - http://evil.example/x.cab\r\n");
  EXPECT_EQ(MachineLine(m_module, invalid), "O16 - DPF:无效的CLSID：" + unknown +
                                                "|http://evil.example/x.cab|C:\\WINDOWS\\Downloaded Program "
                                                "Files\\x.inf|||0|\r\n");
  EXPECT_EQ(Repair(m_module, invalid), 1);
  EXPECT_FALSE(KeyExists(kHkeyLocalMachine, unknownInfo));
  // The unit's own key has to remain: the repair takes the DownloadInformation subkey and nothing
  // above it.
  EXPECT_TRUE(KeyExists(kHkeyLocalMachine, std::string(kUnits) + "\\" + unknown));
}

// Both kinds depend on the extraBrowserScans setting rather than on a mask bit. The first half
// scans with the setting off and expects neither; the second turns it on and scans the same
// machine again.
TEST_F(ExtensionsTest, SchedulersAndExecuteHooksOnlyWithTheExtraScans) {
  const char kStockHook[] = "{AEB6717E-7E19-11D0-97EE-00C04FD91972}";
  const char kUnregistered[] = "{88888888-8888-8888-8888-888888888888}";
  machine::MachineBuilder builder;
  builder.EngineFile("LibDefa.dat", ShippedFile("LibDefa.dat"));
  RegisterClass(builder, kEvilClass, "Evil Hook", kEvilServer);
  // The stock hook is known by its class, so only once the class is registered.
  RegisterClass(builder, kStockHook, "URL Exec Hook", "C:\\WINDOWS\\system32\\shell32.dll");
  // Here the entries are values, not keys: the value's name is the class id and its data is the
  // text. The nameless default value thus has no class id to offer.
  builder.String(kHkeyLocalMachine, kScheduler, kEvilClass, "Evil scheduler")
      .String(kHkeyLocalMachine, kHooks, kStockHook, "URL Exec Hook")
      .String(kHkeyLocalMachine, kHooks, kUnregistered, "")
      .String(kHkeyLocalMachine, kHooks, "", "the key's default value is no hook");
  machine::ScopedPlatform scoped(builder.Open());
  // Mask 0 is this loop's own sign for a full scan. The loop relies on the extra scans being off
  // when the test starts, as it does not set them itself.
  for (uint32_t mask : {0u, 0x2u, 0x10u}) {
    SCOPED_TRACE(mask);
    FixScanResult scan;
    if (mask == 0)
      testing::FullScan(m_module, &scan);
    else
      testing::SelectiveScan(m_module, mask, &scan);
    EXPECT_TRUE(scan.OfGroup(32).empty());
    EXPECT_TRUE(scan.OfGroup(28).empty());
  }

  // Takes effect on the next scan of a module that already exists and has already scanned.
  Settings().extraBrowserScans = 1;
  FixScanResult scan;
  testing::FullScan(m_module, &scan);
  const auto schedulers = scan.OfGroup(32);
  ASSERT_EQ(schedulers.size(), 1u);
  HIJACK_INFO* scheduler = schedulers[0];
  EXPECT_EQ(std::string(Text(scheduler->description)), "Evil scheduler");
  EXPECT_EQ(std::string(Text(scheduler->clsid)), kEvilClass);
  EXPECT_EQ(std::string(Text(scheduler->data)), kEvilServer);
  // The line names the shared key, without the class id, because the entry is only a value in it.
  // A repair must delete that value and never the key, which other schedulers would share.
  EXPECT_EQ(Detail(scheduler, 5), RegistryLine(kHkeyLocalMachine, kScheduler));
  EXPECT_EQ(Detail(scheduler, 15), kRepairDeleteLine);
  // The helper gives this text where the record has no report line; schedulers, execute hooks and
  // search hooks are listed and repairable but are not written to the report.
  EXPECT_EQ(ReportLine(m_module, scheduler), "<none>");
  // The stock hook is rated stock; the nameless default value is no hook.
  const auto hooks = scan.OfGroup(28);
  ASSERT_EQ(hooks.size(), 1u);
  // For a hook the value name is kept in the key path field. The class field stays empty because
  // this class is not registered, so the key path is what identifies the entry.
  EXPECT_EQ(std::string(Text(hooks[0]->keyPath)), kUnregistered);
  EXPECT_EQ(std::string(Text(hooks[0]->clsid)), "");
  EXPECT_EQ(ReportLine(m_module, hooks[0]), "<none>");
  EXPECT_EQ(Repair(m_module, scheduler), 1);
  std::string bytes;
  EXPECT_FALSE(Stored(kHkeyLocalMachine, kScheduler, kEvilClass, &bytes));
  EXPECT_EQ(Repair(m_module, hooks[0]), 1);
  EXPECT_FALSE(Stored(kHkeyLocalMachine, kHooks, kUnregistered, &bytes));
  // The stock hook sits in the same key as the removed one, which shows that the repair deleted a
  // single value.
  EXPECT_TRUE(Stored(kHkeyLocalMachine, kHooks, kStockHook, &bytes));
}

// A full scan does not list these hooks; only the selective scan with bit 0x80 does. Their records
// have group number 0 and an empty group code, so they can be picked out only by that zero.
TEST_F(ExtensionsTest, TheUsersSearchHooksBelongToTheStartPageBitAndCarryNoGroup) {
  const char kStock[] = "{CFBFAE00-17A6-11D0-99CB-00C04FD64497}";
  machine::MachineBuilder builder;
  builder.EngineFile("LibDefa.dat", ShippedFile("LibDefa.dat"));
  RegisterClass(builder, kEvilClass, "Evil Search", kEvilServer);
  RegisterClass(builder, kStock, "Microsoft Url Search Hook", "C:\\WINDOWS\\system32\\ieframe.dll");
  // Both hooks are values with empty data, so the class id in the value name is all a scan has to
  // go on. The stock one is registered as well, so that it can be recognised and left out.
  builder.String(kHkeyCurrentUser, kSearchHooks, kStock, "").String(kHkeyCurrentUser, kSearchHooks, kEvilClass, "");
  machine::ScopedPlatform scoped(builder.Open());
  FixScanResult full;
  testing::FullScan(m_module, &full);
  EXPECT_TRUE(full.OfGroup(0).empty());
  FixScanResult scan;
  testing::SelectiveScan(m_module, 0x80, &scan);
  const auto hooks = scan.OfGroup(0);
  ASSERT_EQ(hooks.size(), 1u);
  EXPECT_EQ(hooks[0]->level, 3);
  EXPECT_EQ(std::string(Text(hooks[0]->groupCode)), "");
  // With no name and no group code in the record, the key path is where the class id is found.
  EXPECT_EQ(std::string(Text(hooks[0]->keyPath)), kEvilClass);
  EXPECT_TRUE(IsEmpty(hooks[0]->name));
  EXPECT_EQ(Detail(hooks[0], 14), kAdviceUnknown);
  EXPECT_EQ(ReportLine(m_module, hooks[0]), "<none>");
  EXPECT_EQ(Repair(m_module, hooks[0]), 1);
  std::string bytes;
  EXPECT_FALSE(Stored(kHkeyCurrentUser, kSearchHooks, kEvilClass, &bytes));
  // The stock hook was never listed, and it must also survive the repair of its neighbour in the
  // same key.
  EXPECT_TRUE(Stored(kHkeyCurrentUser, kSearchHooks, kStock, &bytes));
}

}  // namespace
}  // namespace talvor

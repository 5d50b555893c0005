#include "host_items.h"

#include <gtest/gtest.h>

#include "host_csv.h"

namespace talvor_host {
namespace {

constexpr uint32_t kHkcu = 0x80000001u, kHklm = 0x80000002u;
const char kRun[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

struct Record {
  HIJACK_INFO info{};
  std::vector<std::string> texts;
  Record(const std::string& name, uint32_t root, const std::string& data) {
    static const char kEmpty[] = "";
    ENG_STRING* fields[] = {&info.groupCode, &info.name,    &info.description, &info.repairMethod, &info.data,
                            &info.filePath,  &info.company, &info.text2,       &info.text3,        &info.keyPath,
                            &info.backupPath, &info.value,  &info.clsid,       &info.text4};
    for (ENG_STRING* field : fields) field->str = kEmpty;
    for (ENG_STRING& line : info.details) line.str = kEmpty;
    texts = {"O4", name, data, kRun};
    info.groupCode.str = texts[0].c_str();
    info.name.str = texts[1].c_str();
    info.data.str = texts[2].c_str();
    info.filePath.str = texts[2].c_str();
    info.keyPath.str = texts[3].c_str();
    info.rootKey = root;
    info.level = 3;
    info.ticked = 1;
  }
};

TEST(ItemRef, DependsOnWhatTheItemIsNotOnItsIdOrCase) {
  const std::string ref = ItemRef("O4", kHklm, kRun, "mssvc", "C:\\x.exe", "");
  EXPECT_TRUE(IsRefText(ref)) << ref;
  EXPECT_EQ(ref, ItemRef("o4", kHklm, "software\\microsoft\\windows\\currentversion\\run", "MSSVC", "c:\\X.EXE", ""));
  // A changed command line is a change of the same registry entry.
  EXPECT_EQ(ref, ItemRef("O4", kHklm, kRun, "mssvc", "C:\\other.exe", ""));
  const std::string others[] = {ItemRef("O23", kHklm, kRun, "mssvc", "", ""), ItemRef("O4", kHkcu, kRun, "mssvc", "", ""),
                                ItemRef("O4", kHklm, kRun + std::string("Once"), "mssvc", "", ""),
                                ItemRef("O4", kHklm, kRun, "mssvc2", "", ""), ItemRef("O4", kHklm, kRun, "mssvc", "", "S-1-5-21-1")};
  for (const std::string& other : others) EXPECT_NE(ref, other);
  // Non-ASCII case is kept: only ASCII letters fold.
  EXPECT_NE(ItemRef("O4", kHkcu, kRun, "Ä", "", ""), ItemRef("O4", kHkcu, kRun, "ä", "", ""));
  // Items with no key path of their own are told apart by their file.
  EXPECT_NE(ItemRef("100", 0, "", "a.exe", "C:\\1\\a.exe", ""), ItemRef("100", 0, "", "a.exe", "C:\\2\\a.exe", ""));
}

TEST(ItemRef, LinesOfOneFileAreToldApartByTheLineTheyShow) {
  // Hosts-file findings: no key, no file of their own; the file they name
  // and the line they show are what they are.
  auto line = [](const char* text) {
    Record record("HOSTS", 0, "C:\\WINDOWS\\system32\\DRIVERS\\ETC\\HOSTS");
    record.texts = {"O1", "HOSTS", record.texts[2], "", text};
    record.info.groupCode.str = record.texts[0].c_str();
    record.info.name.str = record.texts[1].c_str();
    record.info.data.str = record.texts[2].c_str();
    record.info.filePath.str = record.texts[3].c_str();
    record.info.keyPath.str = record.texts[3].c_str();
    record.info.description.str = record.texts[4].c_str();
    Json item = ItemJson(record.info, {}, "");
    Json withoutRef = item;
    withoutRef.erase("ref");
    EXPECT_EQ(RefOfJson(withoutRef), item["ref"]);
    return item["ref"].get<std::string>();
  };
  const std::string first = line("203.0.113.7 www.icbc.com.cn"), second = line("203.0.113.8 www.abc.com");
  EXPECT_NE(first, second);
  EXPECT_NE(first, line(""));
  EXPECT_EQ(first, line("203.0.113.7 WWW.ICBC.COM.CN"));
}

TEST(ItemRef, ShortcutsWithTheSameArgumentsAreToldApartByTheFileTheirDetailsName) {
  // A hijacker appends one address to every shortcut of a browser: the
  // findings have no key or file field, and differ only in the link file
  // their details name.
  auto shortcut = [](const std::string& link) {
    Record record("Firefox", 0, "");
    // The engine's texts are GBK: "文件路径:" and the link file.
    record.texts = {"O28", "Firefox", "http://hijack.example/", "", "caption", "\xCE\xC4\xBC\xFE\xC2\xB7\xBE\xB6:" + link};
    record.info.groupCode.str = record.texts[0].c_str();
    record.info.name.str = record.texts[1].c_str();
    record.info.data.str = record.texts[2].c_str();
    record.info.filePath.str = record.texts[3].c_str();
    record.info.keyPath.str = record.texts[3].c_str();
    record.info.description.str = record.texts[4].c_str();
    record.info.details[4].str = record.texts[5].c_str();
    return ItemJson(record.info, {}, "")["ref"].get<std::string>();
  };
  const std::string desktop = shortcut("C:\\DOCUME~1\\Zhang\\Desktop\\FIREFOX.LNK");
  EXPECT_NE(desktop, shortcut("C:\\DOCUME~1\\Zhang\\Start Menu\\FIREFOX.LNK"));
  EXPECT_EQ(desktop, shortcut("c:\\docume~1\\zhang\\desktop\\firefox.lnk"));
}

TEST(ItemRef, ProcessesAreToldApartByTheirCommandLineNotTheirOwner) {
  // A process record keeps its owner in the key path: two svchost.exe of one
  // owner are two items.
  auto process = [](const char* commandLine, const char* owner) {
    Record record("svchost.exe", 0, "C:\\WINDOWS\\system32\\svchost.exe");
    record.texts = {"100", "svchost.exe", record.texts[2], owner, commandLine};
    record.info.groupCode.str = record.texts[0].c_str();
    record.info.name.str = record.texts[1].c_str();
    record.info.data.str = record.texts[2].c_str();
    record.info.filePath.str = record.texts[2].c_str();
    record.info.keyPath.str = record.texts[3].c_str();
    record.info.value.str = record.texts[4].c_str();
    return ItemJson(record.info, {}, "")["ref"].get<std::string>();
  };
  const std::string dcom = process("svchost -k DcomLaunch", "SYSTEM");
  EXPECT_NE(dcom, process("svchost.exe -k netsvcs", "SYSTEM"));
  EXPECT_EQ(dcom, process("svchost -k DcomLaunch", "NETWORK SERVICE"));
}

TEST(ItemJson, AddsRefRootAndFactsAndKeepsTheRecordFields) {
  Record record("WinUpdate", kHkcu, "C:\\w.exe");
  Json item = ItemJson(record.info,
                       ParseFacts("fileExists=1\nsize=1536\nmd5=0123\nkeyLastWrite=2010-05-06T14:30:15Z\nsid=S-1-5-21-7\n"
                                  "profile=Alice\nfuture=x\n"),
                       "");
  EXPECT_EQ(item["name"], "WinUpdate");
  EXPECT_EQ(item["rootKey"], kHkcu);
  EXPECT_EQ(item["root"], "HKCU");
  EXPECT_EQ(item["levelName"], "未知");
  EXPECT_EQ(item["fileExists"], true);
  EXPECT_EQ(item["size"], 1536);
  EXPECT_EQ(item["keyLastWrite"], "2010-05-06T14:30:15Z");
  EXPECT_EQ(item["future"], "x");
  EXPECT_EQ(item["details"].size(), 16u);
  EXPECT_EQ(item["ref"], ItemRef("O4", kHkcu, kRun, "WinUpdate", "", "S-1-5-21-7"));
  EXPECT_EQ(RefOfJson(item), item["ref"]);
  // A file saved without references gets the same one computed.
  Json old = item;
  old.erase("ref");
  EXPECT_EQ(RefOfJson(old), item["ref"]);
}

TEST(ItemJson, MachineWideItemsBelongToNoProfile) {
  Record machine("SoundMAX", kHklm, "C:\\s.exe"), user("Sidebar", kHkcu, "C:\\s.exe");
  Json wide = ItemJson(machine.info, ParseFacts("profile=Alice\nsid=S-1\nhive=/x/SOFTWARE\n"), "Alice");
  EXPECT_FALSE(wide.contains("profile"));
  EXPECT_FALSE(wide.contains("sid"));
  EXPECT_EQ(wide["hive"], "/x/SOFTWARE");
  // Without the engine naming the profile, the one scanned marks the user's items.
  Json alice = ItemJson(user.info, {}, "Alice"), bob = ItemJson(user.info, {}, "Bob");
  EXPECT_EQ(alice["profile"], "Alice");
  EXPECT_NE(alice["ref"], bob["ref"]);

  std::vector<Item> all;
  MergeProfileItems(&all, {Item{nullptr, ItemJson(machine.info, {}, "Alice")}, Item{nullptr, alice}});
  MergeProfileItems(&all, {Item{nullptr, ItemJson(machine.info, {}, "Bob")}, Item{nullptr, bob}});
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].json["name"], "SoundMAX");
  EXPECT_EQ(all[2].json["profile"], "Bob");
}

TEST(SelectByRefs, RefusesVanishedAndAmbiguousReferencesAndSelectsNothing) {
  Record a("A", kHkcu, "a"), b("B", kHkcu, "b"), disabledB("B", kHkcu, "b");
  disabledB.info.ticked = 0;
  disabledB.info.id = 9;
  std::vector<Item> items = {{&a.info, ItemJson(a.info, {}, "")}, {&b.info, ItemJson(b.info, {}, "")},
                             {&disabledB.info, ItemJson(disabledB.info, {}, "")}};
  const std::string refA = items[0].json["ref"], refB = items[1].json["ref"];
  std::vector<const Item*> selected;
  std::string error;
  ASSERT_TRUE(SelectByRefs(items, {refA, refA}, false, &selected, &error));
  ASSERT_EQ(selected.size(), 1u);
  EXPECT_EQ(selected[0], &items[0]);

  EXPECT_FALSE(SelectByRefs(items, {refA, "0123456789"}, false, &selected, &error));
  EXPECT_TRUE(selected.empty());
  EXPECT_NE(error.find("no item with the reference 0123456789"), std::string::npos) << error;

  EXPECT_FALSE(SelectByRefs(items, {refB}, false, &selected, &error));
  EXPECT_NE(error.find("names 2 items"), std::string::npos) << error;
  // Enabling means the disabled copy.
  ASSERT_TRUE(SelectByRefs(items, {refB}, true, &selected, &error));
  EXPECT_EQ(selected[0], &items[2]);
}

TEST(ItemFilter, KeepsLevelsAndGroupsAsAsked) {
  Json item = {{"level", 3}, {"groupCode", "O4"}};
  struct Case {
    ItemFilter filter;
    bool kept;
  } cases[] = {{{}, true}, {{4, false, {}}, false}, {{3, true, {}}, true}, {{0, false, {"o4", "O23"}}, true},
               {{0, false, {"O23"}}, false}};
  for (const Case& c : cases) EXPECT_EQ(PassesFilter(c.filter, item), c.kept);
  Json safe = {{"level", 2}, {"groupCode", "O4"}};
  EXPECT_FALSE(PassesFilter({std::numeric_limits<int>::min(), true, {}}, safe));
}

TEST(ItemFilter, HidesOnlyValidSignaturesOfTheNamedOrganisation) {
  const struct {
    const char* signedState;
    const char* signer;
    const char* hide;
    bool kept;
  } cases[] = {
      {"valid", "Microsoft Corporation", "Microsoft", false},
      {"valid", "microsoft corporation", "MICROSOFT", false},
      {"valid", "Microsoft Corporation", "Microsoft Corporation", false},
      {"valid", "Microsoft", "Microsoft", false},
      {"valid", "Microsoftware Ltd", "Microsoft", true},  // another name that only begins alike
      {"valid", "Contoso", "Microsoft", true},
      {"invalid", "Microsoft Corporation", "Microsoft", true},  // a broken signature proves nothing
      {"untrusted root", "Microsoft Corporation", "Microsoft", true},
      {"unsigned", "", "Microsoft", true},
  };
  for (const auto& c : cases) {
    Json item = {{"level", 3}, {"groupCode", "O4"}, {"signed", c.signedState}, {"signer", c.signer}};
    ItemFilter filter;
    filter.hideSignedBy = {"Contoso Ltd", c.hide};
    EXPECT_EQ(PassesFilter(filter, item), c.kept) << c.signedState << " " << c.signer << " / " << c.hide;
  }
  Json noFacts = {{"level", 3}, {"groupCode", "O4"}};
  ItemFilter filter;
  filter.hideSignedBy = {"Microsoft"};
  EXPECT_TRUE(PassesFilter(filter, noFacts));
}

TEST(Csv, QuotesFieldsAsRfc4180Says) {
  EXPECT_EQ(CsvField("plain"), "plain");
  EXPECT_EQ(CsvField("a,b"), "\"a,b\"");
  EXPECT_EQ(CsvField("say \"x\""), "\"say \"\"x\"\"\"");
  EXPECT_EQ(CsvField("two\nlines"), "\"two\nlines\"");
  EXPECT_EQ(CsvLine({"a", "", "b c"}), "a,,b c\r\n");
  EXPECT_EQ(CsvCell(Json(true)), "true");
  EXPECT_EQ(CsvCell(Json::array({"x", "", "y"})), "x\ny");
}

}  // namespace
}  // namespace talvor_host

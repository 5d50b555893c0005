/*
 * Checks how engine records become the host's items: the reference that identifies an item across
 * scans, its JSON, its short summary, and the filtering, merging and selecting built on them. Test
 * records are HIJACK_INFO structures whose text pointers lead into strings held beside them.
 * ItemJson combines such a record with parsed facts and a profile name and serves as the
 * yardstick. The faster routes that write JSON or summarise straight from the record must give the
 * same result as going through that object.
 */
#include "host_items.h"

#include <gtest/gtest.h>

#include "host_csv.h"

namespace talvor_host {
namespace {

constexpr uint32_t kHkcu = 0x80000001u, kHklm = 0x80000002u;
const char kRun[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

// Holds a record together with the strings it points to. The pointers lead into `texts`, so a copy
// of this object would still point at the strings of the original, and replacing `texts` means
// setting the pointers again.
struct Record {
  HIJACK_INFO info{};
  std::vector<std::string> texts;
  Record(const std::string& name, uint32_t root, const std::string& data) {
    // Static, so the pointers stay valid after the constructor returns. Each text field starts out
    // as an empty string rather than null.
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
  // The reference is built from group, root, key path, name, file and user id. ASCII case is
  // folded in the texts, so the same entry spelled differently gives the same result.
  const std::string ref = ItemRef("O4", kHklm, kRun, "mssvc", "C:\\x.exe", "");
  EXPECT_TRUE(IsRefText(ref)) << ref;
  EXPECT_EQ(ref, ItemRef("o4", kHklm, "software\\microsoft\\windows\\currentversion\\run", "MSSVC", "c:\\X.EXE", ""));
  // A changed command line is a change of the same registry entry.
  EXPECT_EQ(ref, ItemRef("O4", kHklm, kRun, "mssvc", "C:\\other.exe", ""));
  // Each variant changes one identifying part: group, root, key path, name or user id. The file is
  // left empty in all of them, which has no effect while there is a key path.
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
    // Replacing the strings leaves the old pointers stale, so the fields that used them are set
    // again below. Index 3 is empty and serves as both file and key path, which makes the
    // reference rely on other fields.
    record.texts = {"O1", "HOSTS", record.texts[2], "", text};
    record.info.groupCode.str = record.texts[0].c_str();
    record.info.name.str = record.texts[1].c_str();
    record.info.data.str = record.texts[2].c_str();
    record.info.filePath.str = record.texts[3].c_str();
    record.info.keyPath.str = record.texts[3].c_str();
    record.info.description.str = record.texts[4].c_str();
    Json item = ItemJson(record.info, {}, "");
    Json withoutRef = item;
    // Removed first, so that the comparison tests a fresh computation and not the stored value
    // read back.
    withoutRef.erase("ref");
    EXPECT_EQ(RefOfJson(withoutRef), item["ref"]);
    return item["ref"].get<std::string>();
  };
  const std::string first = line("203.0.113.7 www.icbc.com.cn"), second = line("203.0.113.8 www.abc.com");
  EXPECT_NE(first, second);
  // An empty line still gives a reference, and one that differs from that of a line with text.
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
    // The owner goes into the key path and the command line into the value, while name and file
    // are the same in each call. Only the command line may therefore change the reference.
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
  // Another owner with the same command line gives the same reference, so for processes the key
  // path is left out, unlike for registry items.
  EXPECT_EQ(dcom, process("svchost -k DcomLaunch", "NETWORK SERVICE"));
}

TEST(ItemJson, AddsRefRootAndFactsAndKeepsTheRecordFields) {
  Record record("WinUpdate", kHkcu, "C:\\w.exe");
  // Facts arrive as text and are typed on the way in: fileExists=1 becomes true and size=1536 a
  // number. A name that is not known, such as "future", is kept as a string.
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
  // The user id from the facts enters the reference. The file may be left empty here although the
  // record has one, because the key path already identifies the entry.
  EXPECT_EQ(item["ref"], ItemRef("O4", kHkcu, kRun, "WinUpdate", "", "S-1-5-21-7"));
  EXPECT_EQ(RefOfJson(item), item["ref"]);
  // A file saved without references gets the same one computed.
  Json old = item;
  old.erase("ref");
  EXPECT_EQ(RefOfJson(old), item["ref"]);
}

TEST(ParseFacts, ReadsNameValueLinesOfEitherLineEnd) {
  using Facts = std::map<std::string, std::string>;
  // A line is split at its first equals sign, so "c=d=e" gives c the value "d=e". Lines without a
  // name or without the sign are dropped, and a repeated name keeps its last value. One carriage
  // return directly before the newline belongs to the line end, while one inside a name, as in
  // "k\r", stays.
  const struct {
    const char* text;
    Facts facts;
  } cases[] = {
      {"", {}},
      {"a=1\nb=2", {{"a", "1"}, {"b", "2"}}},
      {"a=1\r\nb=\r\n", {{"a", "1"}, {"b", ""}}},
      {"=x\nnoequals\n\nc=d=e\n", {{"c", "d=e"}}},
      {"a=1\na=2\n", {{"a", "2"}}},
      {"k\r=v\nn\r\n=w\n", {{"k\r", "v"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseFacts(c.text), c.facts) << c.text;
}

TEST(ItemJson, MachineWideItemsBelongToNoProfile) {
  Record machine("SoundMAX", kHklm, "C:\\s.exe"), user("Sidebar", kHkcu, "C:\\s.exe");
  // The root decides: for a machine-wide item the profile and user id are dropped even when both
  // the facts and the caller name them, while the hive path stays.
  Json wide = ItemJson(machine.info, ParseFacts("profile=Alice\nsid=S-1\nhive=/x/SOFTWARE\n"), "Alice");
  EXPECT_FALSE(wide.contains("profile"));
  EXPECT_FALSE(wide.contains("sid"));
  EXPECT_EQ(wide["hive"], "/x/SOFTWARE");
  // Without the engine naming the profile, the one scanned marks the user's items.
  Json alice = ItemJson(user.info, {}, "Alice"), bob = ItemJson(user.info, {}, "Bob");
  EXPECT_EQ(alice["profile"], "Alice");
  // With no user id in the facts, the profile name still has to separate the same entry of two
  // users.
  EXPECT_NE(alice["ref"], bob["ref"]);

  std::vector<Item> all;
  // The machine-wide item is found in both scans with the same reference and is kept once, so 2 +
  // 2 items merge into 3. Order of arrival is kept: the shared item, Alice's, then Bob's.
  MergeProfileItems(&all, {Item{nullptr, ItemJson(machine.info, {}, "Alice")}, Item{nullptr, alice}});
  MergeProfileItems(&all, {Item{nullptr, ItemJson(machine.info, {}, "Bob")}, Item{nullptr, bob}});
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].json["name"], "SoundMAX");
  EXPECT_EQ(all[2].json["profile"], "Bob");
}

TEST(SelectByRefs, RefusesVanishedAndAmbiguousReferencesAndSelectsNothing) {
  Record a("A", kHkcu, "a"), b("B", kHkcu, "b"), disabledB("B", kHkcu, "b");
  // Neither tick nor id is part of the reference, so this record shares its reference with b. Both
  // are set before the JSON below is built from the record.
  disabledB.info.ticked = 0;
  disabledB.info.id = 9;
  std::vector<Item> items = {{&a.info, ItemJson(a.info, {}, "")}, {&b.info, ItemJson(b.info, {}, "")},
                             {&disabledB.info, ItemJson(disabledB.info, {}, "")}};
  const std::string refA = items[0].json["ref"], refB = items[1].json["ref"];
  std::vector<const Item*> selected;
  std::string error;
  // Naming an item twice selects it once. The results are pointers into `items`, so that vector
  // must not grow while they are in use.
  ASSERT_TRUE(SelectByRefs(items, {refA, refA}, false, &selected, &error));
  ASSERT_EQ(selected.size(), 1u);
  EXPECT_EQ(selected[0], &items[0]);

  // One unknown reference fails the whole request, and the selection left by the previous call is
  // cleared, so the valid refA is not acted on alone.
  EXPECT_FALSE(SelectByRefs(items, {refA, "0123456789"}, false, &selected, &error));
  EXPECT_TRUE(selected.empty());
  EXPECT_NE(error.find("no item with the reference 0123456789"), std::string::npos) << error;

  // Without the enabling flag, an enabled and a disabled item with one reference are ambiguous.
  // The call fails and reports how many there are.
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
  // The minimum is the lowest possible number, so only the switch can be what rejects level 2.
  // Level 3 passes with the same switch above.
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
    // One fitting name is enough. A name fits when it equals the signer or is the start of it up
    // to a word end, so "Contoso Ltd" does not hide the shorter signer "Contoso".
    filter.hideSignedBy = {"Contoso Ltd", c.hide};
    EXPECT_EQ(PassesFilter(filter, item), c.kept) << c.signedState << " " << c.signer << " / " << c.hide;
  }
  // An item with no signature facts is kept, since hiding needs a signature stated to be valid.
  Json noFacts = {{"level", 3}, {"groupCode", "O4"}};
  ItemFilter filter;
  filter.hideSignedBy = {"Microsoft"};
  EXPECT_TRUE(PassesFilter(filter, noFacts));
}

TEST(Csv, QuotesFieldsAsRfc4180Says) {
  // Quotes are added only where a comma, quote or newline requires them, and inner quotes are
  // doubled: say "x" becomes "say ""x""". Lines end in CR LF, and an array turns into one cell
  // with its non-empty entries on separate lines.
  EXPECT_EQ(CsvField("plain"), "plain");
  EXPECT_EQ(CsvField("a,b"), "\"a,b\"");
  EXPECT_EQ(CsvField("say \"x\""), "\"say \"\"x\"\"\"");
  EXPECT_EQ(CsvField("two\nlines"), "\"two\nlines\"");
  EXPECT_EQ(CsvLine({"a", "", "b c"}), "a,,b c\r\n");
  EXPECT_EQ(CsvCell(Json(true)), "true");
  EXPECT_EQ(CsvCell(Json::array({"x", "", "y"})), "x\ny");
}

// Records whose texts the JSON printer escapes or whose reference reads
// other fields than the key path: a Run value of the machine and of a user,
// a process, a hosts-file line and a shortcut without key or file.
struct TextCase {
  // Names the case in failure messages only; the other members are copied into a record by
  // TextRecord.
  const char* what;
  std::string groupCode;
  uint32_t root;
  std::string keyPath, name, data, filePath, description, value, detail;
  int level;
};
// Levels run from -1 to 6, so a minimum of 3 has cases on both sides. The literal "\x7F" "1F600;"
// is in two parts because a hex escape takes in all hex digits that follow it, which would swallow
// the start of the second part.
std::vector<TextCase> TextCases() {
  return {
      {"machine Run value", "O4", kHklm, kRun, "Up\"date\\", "C:\\u.exe /s", "C:\\u.exe", "", "", "", 3},
      {"user Run value with controls", "O4", kHkcu, kRun, "tab\there\x01\x1f\x7f", "line\nbreak\r", "C:\\b.exe",
       "\b\f", "", "", -1},
      {"GBK text and an escaped character", "O4", kHklm, kRun, "\xD6\xD0\xCE\xC4", "\x7F" "1F600;", "", "", "", "", 0},
      {"process", "100", 0, "SYSTEM", "svchost.exe", "C:\\svchost.exe", "C:\\svchost.exe", "", "svchost -k x", "", 1},
      {"hosts line", "O1", 0, "", "HOSTS", "C:\\HOSTS", "", "203.0.113.7 a.example", "", "", 6},
      // "文件路径:" in GBK: the file the details name.
      {"shortcut", "O28", 0, "", "Firefox", "http://x.example/", "", "caption", "", "\xCE\xC4\xBC\xFE\xC2\xB7\xBE\xB6:C:\\F.LNK", 4},
  };
}

struct TextRecord {
  Record record{"", 0, ""};
  std::vector<std::string> texts;
  explicit TextRecord(const TextCase& c) {
    // This order must match that of `fields` below, since the loop pairs them by index. The ninth
    // text has no counterpart in TextCase and fills the company with GBK bytes, so conversion is
    // tested in each case.
    texts = {c.groupCode, c.keyPath, c.name, c.data, c.filePath, c.description, c.value, c.detail, "\xB9\xAB\xCB\xBE"};
    HIJACK_INFO& info = record.info;
    ENG_STRING* fields[] = {&info.groupCode, &info.keyPath,     &info.name,  &info.data,      &info.filePath,
                            &info.description, &info.value,     &info.details[5], &info.company};
    for (size_t i = 0; i < texts.size(); ++i) fields[i]->str = texts[i].c_str();
    info.rootKey = c.root;
    info.level = c.level;
    info.id = 42;
    // Larger than 2147483647, the highest signed 32-bit number, so a writer that treated it as
    // signed would print something else than the JSON printer.
    info.number2 = 4000000000u;
  }
};

// Covers the absence of facts, a size that is not a number ("12x"), a user id with a profile, and
// a profile without one. The last case has a literal backslash and quotes in its value, which JSON
// must escape.
std::vector<std::map<std::string, std::string>> FactCases() {
  return {{},
          ParseFacts("fileExists=1\nsize=1536\nmd5=ab\nsigned=valid\nsigner=Microsoft Corporation\nfuture=x\n"),
          ParseFacts("fileExists=0\nsize=12x\nsid=S-1-5-21-7\nprofile=Alice\nhive=/x/NTUSER.DAT\n"),
          ParseFacts("profile=Bob\nkeyLastWrite=2010-05-06T14:30:15Z\nnote=a\\x0Ab \"q\"\n")};
}

std::string NlohmannText(const HIJACK_INFO& record, const std::map<std::string, std::string>& facts,
                         const std::string& profile) {
  std::string text;
  // The library's internal serializer is used because the public dump() always starts at indent 0.
  // The arguments ask for pretty printing, no ASCII-only escaping, a step of 2 and a current
  // indent of 2, as for an object inside an array.
  nlohmann::detail::serializer<Json> serializer(nlohmann::detail::output_adapter<char, std::string>(text), ' ');
  serializer.dump(ItemJson(record, facts, profile), true, false, 2, 2);
  return text;
}

TEST(ItemText, JsonWrittenFromTheRecordIsWhatThePrinterWritesOfItsObject) {
  for (const TextCase& c : TextCases())
    for (const auto& facts : FactCases())
      for (const char* profile : {"", "Alice"}) {
        TextRecord text(c);
        // Starts with the opening of an array to prove that AppendItemJson adds to the string
        // instead of replacing it. The 2 passed below is the indent that fits this position.
        std::string direct = "[\n  ";
        AppendItemJson(text.record.info, facts, profile, 2, &direct);
        EXPECT_EQ(direct, "[\n  " + NlohmannText(text.record.info, facts, profile))
            << c.what << " / " << facts.size() << " facts / profile '" << profile << "'";
      }
}

TEST(ItemText, TextThatIsNotUtf8FailsAsThePrinterFails) {
  TextRecord text(TextCases()[0]);
  std::string out = "kept";
  // The bad bytes come in through a fact. Record texts are GBK and get converted, while facts are
  // taken as UTF-8 already, so invalid bytes reach the writer.
  EXPECT_THROW(AppendItemJson(text.record.info, ParseFacts("signer=\xC0\xAF\n"), "", 2, &out), Json::type_error);
  const struct {
    const char* text;
    bool utf8;
  } cases[] = {{"\xC3\xA4", true},      {"\xE4\xB8\xAD", true},  {"\xF0\x9F\x98\x80", true}, {"\xC0\xAF", false},
               {"\xE0\x80\xAF", false}, {"\xED\xA0\x80", false}, {"\xF4\x90\x80\x80", false}, {"\xE4\xB8", false},
               {"\x80", false},         {"\xFF", false}};
  for (const auto& c : cases) {
    std::string escaped;
    EXPECT_EQ(AppendJsonEscaped(c.text, &escaped), c.utf8) << c.text;
    if (c.utf8) EXPECT_EQ(escaped, c.text);
  }
}

// Runs 6 records with 4 sets of facts and 2 profiles, 48 combinations in all. For each one, the
// summary from the record must equal the one from the JSON, and all three forms of PassesFilter
// must agree, so a new rule for references or filters has to be added to every route.
TEST(ItemText, SummaryAndFilterOfARecordAreThoseOfItsJson) {
  ItemFilter signedBy;
  signedBy.hideSignedBy = {"Microsoft"};
  ItemFilter byGroup;
  byGroup.groups = {"o28", "100"};
  ItemFilter atLeast3;
  atLeast3.minLevel = 3;
  for (const TextCase& c : TextCases())
    for (const auto& facts : FactCases())
      for (const char* profile : {"", "Alice"}) {
        TextRecord text(c);
        const HIJACK_INFO& record = text.record.info;
        const Json item = ItemJson(record, facts, profile);
        const ItemSummary fromRecord = SummaryOf(record, facts, profile), fromJson = SummaryOf(item);
        const std::string what = std::string(c.what) + " / profile '" + profile + "'";
        EXPECT_EQ(fromRecord.ref, item["ref"].get<std::string>()) << what;
        EXPECT_EQ(fromRecord.ref, fromJson.ref) << what;
        EXPECT_EQ(fromRecord.id, fromJson.id);
        EXPECT_EQ(fromRecord.ticked, fromJson.ticked);
        EXPECT_EQ(fromRecord.level, fromJson.level);
        EXPECT_EQ(fromRecord.groupCode, fromJson.groupCode);
        EXPECT_EQ(fromRecord.name, fromJson.name);
        EXPECT_EQ(fromRecord.data, fromJson.data);
        EXPECT_EQ(fromRecord.details, fromJson.details) << what;
        for (const ItemFilter& filter : {ItemFilter(), signedBy, byGroup, atLeast3}) {
          EXPECT_EQ(PassesFilter(filter, record, facts), PassesFilter(filter, item)) << what;
          EXPECT_EQ(PassesFilter(filter, fromRecord), PassesFilter(filter, item)) << what;
        }
        // Only a per-user item's reference, or hiding by signer, reads the facts.
        if (!SummaryNeedsFacts(record, ItemFilter()))
          EXPECT_EQ(SummaryOf(record, {}, profile).ref, fromRecord.ref) << what;
        // Hiding by signer reads the signature facts, so they are needed here even for
        // machine-wide items whose reference does not use them.
        EXPECT_TRUE(SummaryNeedsFacts(record, signedBy));
      }
}

}  // namespace
}  // namespace talvor_host

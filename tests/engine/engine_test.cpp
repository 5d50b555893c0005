// The engine object and its exported entry points, driven through the public C
// interface with a recording host window.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/hijack_record.h"
#include "engine/settings.h"
#include "platform/machine/machine_builder.h"
#include "report/diagnostic_report.h"
#include "talvor/talvor.h"

// Calls the engine's C entry points on machines made by MachineBuilder and checks results, list
// contents, host messages and report text. The engine object, its settings and the recorded
// messages are shared by the whole process, so fixtures reset what they use and tests put changed
// settings back. Some tests scan, while others push records straight into the engine's list to
// control group, level and order. The later fixtures deal with reports: first the order and form
// of item lines, then the header and its behaviour in short buffers.
extern "C" int talvor_c_header_check(void);

namespace talvor {
namespace {

// One call of the host procedure, kept as it arrived so that tests can check order and arguments
// afterwards.
struct Message {
  unsigned int msg;
  uintptr_t wparam;
  intptr_t lparam;
  std::string text;  // for 1224
};

// Global because the engine takes a plain function pointer, which cannot carry a fixture along.
// SetUp clears this and both counters.
std::vector<Message> g_messages;
int g_stopAtQuestion = 0;  // answer 88 to this stop question (1-based); 0 never
int g_questions = 0;

// Stands in for the host window. The progress text is copied during the call, so later checks do
// not depend on how long the engine keeps the string behind lparam.
intptr_t RecordingHost(void*, unsigned int msg, uintptr_t wparam, intptr_t lparam) {
  Message m{msg, wparam, lparam, ""};
  if (msg == TALVOR_MSG_PROGRESS_TEXT) m.text = reinterpret_cast<const char*>(lparam);
  g_messages.push_back(m);
  // A fixed position makes the next one predictable: the engine adds 7 per stage, so tests expect
  // 17.
  if (msg == TALVOR_MSG_PROGRESS_GET) return 10;
  // Counting happens before the comparison, which makes the number 1-based. With g_stopAtQuestion
  // at 3 the first two questions get 0 and the third gets the stop answer; 0 is never reached.
  if (msg == TALVOR_MSG_STOP_QUERY) return ++g_questions == g_stopAtQuestion ? TALVOR_ANSWER_STOP : 0;
  return 0;
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_messages.clear();
    g_questions = 0;
    g_stopAtQuestion = 0;
    EngSetHostProc(&RecordingHost);
  }
  void TearDown() override {
    // The host procedure and the list outlast the fixture, so both are cleared here, while the
    // fixture's platform is still in place.
    EngSetHostProc(nullptr);
    Engine().ClearList();
  }
  // Puts records of the given groups into the engine's list directly.
  void AddRecords(std::initializer_list<uint32_t> groups) {
    for (uint32_t group : groups) {
      HIJACK_INFO* record = CreateRecord();
      // Assigns the next id and the group; the list then owns the record, and ClearList in
      // TearDown releases it.
      InitRecord(group, record, "O4");
      Engine().m_hijacks.push_back(record);
    }
  }
  std::vector<std::string> ProgressTexts() const {
    std::vector<std::string> texts;
    for (const Message& m : g_messages)
      if (m.msg == TALVOR_MSG_PROGRESS_TEXT) texts.push_back(m.text);
    return texts;
  }
  int CountOf(unsigned int msg) const {
    int n = 0;
    for (const Message& m : g_messages) n += m.msg == msg;
    return n;
  }

  // Must stay above m_platform: members are built in the order of declaration, and the platform is
  // opened from the builder.
  machine::MachineBuilder m_builder;
  machine::ScopedPlatform m_platform{m_builder.Open()};
  // Only the address is passed on, as a handle that is not null.
  int m_window = 0;  // the opaque host window handle
};

TEST(PublicHeaderTest, CompilesAsCAndKeepsTheRecordLayout) {
  EXPECT_EQ(talvor_c_header_check(), 1);
  EXPECT_EQ(offsetof(HIJACK_INFO, details) % sizeof(void*), 0u);
  // text4 has to be the last field with no padding after it, so a field added behind it fails
  // here.
  EXPECT_EQ(sizeof(HIJACK_INFO), offsetof(HIJACK_INFO, text4) + sizeof(ENG_STRING));
}

TEST(GbkTextTest, LiteralsAreGbkBytesAtRunTime) {
  const unsigned char expected[] = {0xC6, 0xF4, 0xB6, 0xAF, 0xCF, 0xEE, 0xA3, 0xA8,
                                    0x52, 0x55, 0x4E, 0xA3, 0xA9};
  const char* text = "启动项（RUN）";
  // Five two-byte characters and three ASCII letters make 13 bytes; the same text in UTF-8 would
  // take 18. The length is asserted first so that memcmp stays within the literal.
  ASSERT_EQ(std::strlen(text), sizeof(expected));
  EXPECT_EQ(std::memcmp(text, expected, sizeof(expected)), 0);
}

TEST_F(EngineTest, FunctionTableIsFilledOnlyWithTheSizeWord) {
  ENGLIB_FUNCS table;
  // A pattern that is neither zero nor a likely pointer shows which words EngLib_Init wrote.
  std::memset(&table, 0xAB, sizeof(table));
  table.size = 259;
  ENGLIB_FUNCS before = table;
  EXPECT_EQ(EngLib_Init(&table), 0);
  // With a wrong size word the whole table must stay as it was, not merely be reported as refused.
  EXPECT_EQ(std::memcmp(&table, &before, sizeof(table)), 0);
  EXPECT_EQ(EngLib_Init(nullptr), 0);

  table.size = ENGLIB_FUNCS_SIZE;
  table.reserved = 0x1234;
  ASSERT_EQ(EngLib_Init(&table), 1);
  // The reserved word keeps the caller's value even when the table is filled.
  EXPECT_EQ(table.reserved, 0x1234u);
  EXPECT_EQ(table.EngInit, &EngInit);
  EXPECT_EQ(table.EngLoad, &EngLoad);
  EXPECT_EQ(table.EngFixBrowser, &EngFixBrowser);
  EXPECT_EQ(table.ADDebug, &ADDebug);
  const uintptr_t* words = reinterpret_cast<const uintptr_t*>(&table);
  // Word 0 is the size and word 2 the reserved one; each of the others must hold a function. A
  // pointer left out would still show the fill pattern.
  for (int word = 1; word <= 29; ++word) {
    if (word == 2) continue;
    EXPECT_NE(words[word], 0u) << "word " << word;
    EXPECT_NE(words[word], static_cast<uintptr_t>(0xABABABABABABABABull)) << "word " << word;
  }
  // The table-only entries answer as their listings say when there is nothing.
  EXPECT_EQ(table.EngSetColorMode(7), 7u);
  EXPECT_EQ(Engine().m_colorMode, 7u);
  EXPECT_EQ(Settings().reportColor, 7u);
  // The colour mode is a shared setting and would otherwise colour the reports of later tests.
  table.EngSetColorMode(0);
  uint32_t position = 5;
  EXPECT_EQ(table.EngSrvNext(&position, nullptr), 0);
  // The position moves on from 5 to 6 although there is no service to give.
  EXPECT_EQ(position, 6u);
  EXPECT_EQ(table.EngNetOpen(), 1);
  NET_CONN_INFO* connection = nullptr;
  EXPECT_EQ(table.EngNetFirst(&position, &connection), 0);
  // An empty connection list sets the position to all ones, which cannot be taken for a valid
  // index.
  EXPECT_EQ(position, 0xFFFFFFFFu);
  table.EngNetClose();
  EXPECT_EQ(table.EngNetFirst(&position, &connection), 0);
}

TEST_F(EngineTest, LoadRunsTheStagesInOrderAskingBeforeEach) {
  // A module mask of 0 runs all six stages.
  EXPECT_EQ(EngLoad(&m_window, 0), 0);
  std::vector<std::string> expected = {"正在预处理 自启动项 ...", "正在预处理 系统服务项 ...",
                                       "正在预处理 IE插件项 ...", "正在预处理 系统进程项 ...",
                                       "正在预处理 综合处理项 ...", "正在预处理 特殊启动项 ..."};
  EXPECT_EQ(ProgressTexts(), expected);
  // Each stage: stop question, text, position read, position set to read + 7.
  ASSERT_EQ(g_messages.size(), 6u * 4);
  for (size_t stage = 0; stage < 6; ++stage) {
    EXPECT_EQ(g_messages[stage * 4].msg, TALVOR_MSG_STOP_QUERY);
    EXPECT_EQ(g_messages[stage * 4 + 1].msg, TALVOR_MSG_PROGRESS_TEXT);
    EXPECT_EQ(g_messages[stage * 4 + 2].msg, TALVOR_MSG_PROGRESS_GET);
    EXPECT_EQ(g_messages[stage * 4 + 3].msg, TALVOR_MSG_PROGRESS_SET);
    EXPECT_EQ(g_messages[stage * 4 + 3].wparam, 17u);
    EXPECT_EQ(g_messages[stage * 4 + 3].lparam, 100);
  }
}

TEST_F(EngineTest, MaskedLoadStillAsksSixTimes) {
  EXPECT_EQ(EngLoad(&m_window, TALVOR_MODULE_BROWSER), 0);
  // The mask skips the work and the progress text of the other five stages, but the stop question
  // still comes before each of the six.
  EXPECT_EQ(CountOf(TALVOR_MSG_STOP_QUERY), 6);
  EXPECT_EQ(ProgressTexts(), std::vector<std::string>{"正在预处理 综合处理项 ..."});
}

TEST_F(EngineTest, StopAtFirstQuestionGivesOneAndAnEmptyList) {
  // Records from before the load show that the old list is emptied even if the load stops at once.
  AddRecords({2, 2});
  g_stopAtQuestion = 1;
  EXPECT_EQ(EngLoad(&m_window, 0), 1);
  EXPECT_EQ(EngCount(), 0);
  EXPECT_EQ(CountOf(TALVOR_MSG_STOP_QUERY), 1);
  EXPECT_TRUE(ProgressTexts().empty());
}

TEST_F(EngineTest, StopAtThirdQuestionEndsBeforeTheThirdStage) {
  g_stopAtQuestion = 3;
  EXPECT_EQ(EngLoad(&m_window, 0), 1);
  // Stages one and two have sent their text; the stop answer comes before the third sends its own.
  EXPECT_EQ(ProgressTexts().size(), 2u);
}

TEST_F(EngineTest, WithoutAWindowNothingIsSentAndNothingStops) {
  // Would stop the load if a question got through, so a result of 0 shows that none did.
  g_stopAtQuestion = 1;
  EXPECT_EQ(EngLoad(nullptr, 0), 0);
  EngSetHostProc(nullptr);  // a window that no longer answers
  EXPECT_EQ(EngLoad(&m_window, 0), 0);
  EXPECT_TRUE(g_messages.empty());
}

TEST_F(EngineTest, SelectiveBrowserScanSendsOneProgressStepAndNoQuestion) {
  // A start value the scan is not expected to produce shows that the count was really written.
  uint32_t count = 99;
  EngIEFixLoad(&m_window, 0, &count);
  // The count holds every finding made, also those below the level listed.
  EXPECT_NE(count, 99u);
  EXPECT_GE(count, static_cast<uint32_t>(EngCount()));
  EXPECT_EQ(CountOf(TALVOR_MSG_STOP_QUERY), 0);
  EXPECT_EQ(ProgressTexts(), std::vector<std::string>{"正在预处理 综合处理项 ..."});
  // Nothing on this machine sets the IE-links flag.
  EXPECT_EQ(EngScanBrowser(), 0);
}

TEST_F(EngineTest, GetNextSkipsNullSlots) {
  AddRecords({2, 2, 2});
  HIJACK_INFO* first = Engine().m_hijacks[0];
  HIJACK_INFO* third = Engine().m_hijacks[2];
  // Makes the list record, null, record. The record is destroyed before its slot is cleared,
  // because nothing else points to it afterwards.
  DestroyRecord(Engine().m_hijacks[1]);
  Engine().m_hijacks[1] = nullptr;
  EXPECT_EQ(EngCount(), 2);

  uint32_t position = 0;
  HIJACK_INFO* item = nullptr;
  ASSERT_EQ(EngGetNext(&position, &item), 1);
  EXPECT_EQ(item, first);
  EXPECT_EQ(position, 1u);
  ASSERT_EQ(EngGetNext(&position, &item), 1);
  EXPECT_EQ(item, third);
  // From position 1 the call passes the empty slot 1, gives slot 2 and leaves the position at 3,
  // one past the slot it returned.
  EXPECT_EQ(position, 3u);
  item = third;
  EXPECT_EQ(EngGetNext(&position, &item), 0);
  EXPECT_EQ(item, third) << "past the end *item is left untouched";

  // A trailing null slot: 0 and *item null.
  DestroyRecord(Engine().m_hijacks[2]);
  Engine().m_hijacks[2] = nullptr;
  position = 1;
  // Starting inside the list differs from starting past its end: slots 1 and 2 are visited, so
  // *item becomes null and the position reaches 3.
  EXPECT_EQ(EngGetNext(&position, &item), 0);
  EXPECT_EQ(item, nullptr);
  EXPECT_EQ(position, 3u);
}

TEST_F(EngineTest, InitRestartsIdsWithoutTouchingTheList) {
  AddRecords({2, 2});
  EXPECT_EQ(Engine().m_hijacks[1]->id, Engine().m_hijacks[0]->id + 1);
  EngInit();
  EXPECT_EQ(EngCount(), 2);
  HIJACK_INFO* record = CreateRecord();
  InitRecord(2, record, nullptr);
  // Numbering starts again at 1 even though older records are still in the list.
  EXPECT_EQ(record->id, 1u);
  EXPECT_EQ(record->level, 3);
  // A null group code is accepted and reads back as empty text.
  EXPECT_EQ(std::string(Text(record->groupCode)), "");
  // This record never joined the list, so ClearList would not release it.
  DestroyRecord(record);
}

TEST_F(EngineTest, QueryModesChangeOnlyWhereNonZero) {
  EngineSettings saved = Settings();
  ENGLIB_FUNCS table{};
  table.size = ENGLIB_FUNCS_SIZE;
  EngLib_Init(&table);
  // The arguments are the service, scan and net modes, and 0 leaves a mode as it is. In both calls
  // the result equals the third argument.
  EXPECT_EQ(table.EngSetQueryModes(0, 3, 0), 0u);
  EXPECT_EQ(Settings().scanQueryMode, 3u);
  EXPECT_EQ(Settings().serviceQueryMode, saved.serviceQueryMode);
  EXPECT_EQ(Settings().netQueryMode, saved.netQueryMode);
  EXPECT_EQ(table.EngSetQueryModes(2, 0, 1), 1u);
  EXPECT_EQ(Settings().serviceQueryMode, 2u);
  EXPECT_EQ(Settings().scanQueryMode, 3u);
  // Settings() gives a reference to the shared object, so assigning the saved copy undoes the
  // changes for later tests.
  Settings() = saved;
  EXPECT_EQ(EngSetLoadDisabled(1, 1), 1);
  EXPECT_EQ(Settings().listDisabled, 1u);
  EXPECT_EQ(Settings().extraBrowserScans, 1u);
  Settings() = saved;
}

TEST_F(EngineTest, RepairsOfUnclaimedItemsChangeNothing) {
  // No module claims this group for repair, so each call must give 0 and leave both records in the
  // list.
  AddRecords({36, 36});
  HIJACK_INFO* item = Engine().m_hijacks[0];
  EXPECT_EQ(EngRemove(item), 0);
  EXPECT_EQ(EngDisable(item, 1), 0);
  EXPECT_EQ(EngEnable(item), 0);
  EXPECT_EQ(EngDelete(item), 0);
  EXPECT_EQ(EngFixBrowser(item), 0);
  EXPECT_EQ(EngCount(), 2);
  EXPECT_EQ(EngRemove(nullptr), 0);
}

TEST_F(EngineTest, GroupTableHasFortyRows) {
  uint32_t index = 0, group = 0;
  const char* code = nullptr;
  const char* description = nullptr;
  std::vector<std::string> codes;
  while (EngGetGroup(&index, &group, &code, &description)) {
    codes.push_back(code);
    if (group == 20) EXPECT_STREQ(description, "修改\"重置WEB设置\"");
    // Group numbers are not row positions: group 50 sits in a table of forty rows.
    if (group == 50) EXPECT_STREQ(description, "IE首页 -  显示非默认的浏览器首页内容");
  }
  EXPECT_EQ(index, 40u);
  ASSERT_EQ(codes.size(), 40u);
  EXPECT_EQ(codes.front(), "100");
  EXPECT_EQ(codes.back(), "O32");
  EXPECT_EQ(EngGetGroup(nullptr, &group, &code, &description), 0);
}

TEST_F(EngineTest, EmptyReportHoldsOnlyTheListingBlocks) {
  char buffer[4096];
  // The module and driver block of a machine without modules or drivers is
  // its line break, and with separators its own separator.
  ASSERT_EQ(EngGetReport2(0, buffer, sizeof(buffer)), 1);
  EXPECT_STREQ(buffer, "\r\n");
  ASSERT_EQ(EngGetReport2(4, buffer, sizeof(buffer)), 1);
  EXPECT_EQ(std::string(buffer),
            "\r\n=======================================\r\n\r\n"
            "\r\n=======================================\r\n\r\n"
            "\r\n=======================================\r\n"
            "\r\n"
            "\r\n=======================================\r\n\r\n");
  // One character too small: 0, the part that fitted kept (the three
  // separators before the module block).
  size_t needed = std::strlen(buffer) + 1;
  // Text is added in whole pieces, so one missing character costs the full piece that no longer
  // fits, not just its last byte.
  EXPECT_EQ(EngGetReport2(4, buffer, static_cast<uint32_t>(needed - 1)), 0);
  EXPECT_EQ(std::strlen(buffer), 2 * std::strlen("\r\n=======================================\r\n\r\n") +
                                     std::strlen("\r\n=======================================\r\n"));
  // A null buffer and a size of zero both give 0.
  EXPECT_EQ(EngGetReport(nullptr, 10), 0);
  EXPECT_EQ(EngGetReport(buffer, 0), 0);
}

TEST_F(EngineTest, UrlHistoryWithoutSourcesIsEmpty) {
  // The leading x shows that the buffer is reset to an empty string even when there is nothing to
  // list.
  char buffer[64] = "x";
  EXPECT_EQ(EngGetUrlHistory(buffer, sizeof(buffer)), 0);
  EXPECT_STREQ(buffer, "");
  uint32_t level = 0;
  EXPECT_EQ(EngGetRunLevel("nothing-known", &level), 0);
  // An unknown name gives 0 but still sets the level to 3, the one reports print as unknown.
  EXPECT_EQ(level, 3u);
}

}  // namespace
}  // namespace talvor

namespace talvor {
namespace {

const char kSeparatorLine[] = "\r\n=======================================\r\n";

// The colour switch is reached only through the function table.
void SetColorMode(uint32_t value) {
  ENGLIB_FUNCS table{};
  table.size = ENGLIB_FUNCS_SIZE;
  // A failure leaves only this helper, not the test that called it, and skips the call through a
  // table that was not filled.
  ASSERT_EQ(EngLib_Init(&table), 1);
  table.EngSetColorMode(value);
}

// Startup records put into the list directly; their lines come from the run
// module's report writer ("O4 - <level> - Startup folder: [name] [desc] data").
class ReportFrameTest : public ::testing::Test {
 protected:
  void TearDown() override {
    SetColorMode(0);
    Engine().ClearList();
  }
  void AddRunItem(int32_t level, const char* name) {
    HIJACK_INFO* record = CreateRecord();
    InitRecord(2, record, "O4");
    record->level = level;
    SetText(record->name, name);
    SetText(record->description, "d");
    // The path is built from the name, so a long or odd name appears twice in the item's line.
    SetText(record->data, std::string("c:\\") + name + ".exe");
    Engine().m_hijacks.push_back(record);
  }
  std::string Report(uint32_t mask) {
    std::vector<char> buffer(8192);
    // Also guards the size: a report that outgrows the buffer gives 0 and is flagged here instead
    // of being compared as a cut text.
    EXPECT_EQ(EngGetReport2(mask, buffer.data(), static_cast<uint32_t>(buffer.size())), 1);
    return buffer.data();
  }

  machine::MachineBuilder m_builder;
  machine::ScopedPlatform m_platform{m_builder.Open()};
};

TEST_F(ReportFrameTest, PassesGoByLevelAndOnlyDangerAndUnknownAreColoured) {
  AddRunItem(1, "safe");
  AddRunItem(5, "bad");
  AddRunItem(3, "odd");
  const std::string safe = "O4 - 安全 - Startup folder: [safe] [d] c:\\safe.exe\r\n";
  const std::string bad = "O4 - 中危险 - Startup folder: [bad] [d] c:\\bad.exe";
  const std::string odd = "O4 - 未知 - Startup folder: [odd] [d] c:\\odd.exe";
  const std::string separatorA = std::string(kSeparatorLine) + "\r\n";

  // The item passes make the start of the report; the listing blocks follow.
  const std::string plain = bad + "\r\n" + odd + "\r\n" + separatorA + safe + separatorA;
  EXPECT_EQ(Report(4).substr(0, plain.size()), plain);
  SetColorMode(1);
  // The closing tag stands before the line break, so colour never runs into the next line. The
  // safe item gets no tag.
  const std::string coloured = "[color=red]" + bad + "[/color]\r\n[color=sienna]" + odd +
                               "[/color]\r\n" + separatorA + safe + separatorA;
  EXPECT_EQ(Report(4).substr(0, coloured.size()), coloured);
  EXPECT_EQ(EngCount(), 3) << "a report leaves the list as it was";
}

// Every item is one line: a line break in a value name cannot forge a line,
// and a line the writer had to cut still ends before the next item's line.
TEST_F(ReportFrameTest, EachItemStaysOneLine) {
  AddRunItem(5, "evil\r\nO4 - 安全 - Startup folder: [fake]");
  // The name is in the line twice, which makes well over 1200 characters and forces the writer to
  // cut.
  AddRunItem(5, std::string(600, 'x').c_str());
  AddRunItem(5, "next");
  const std::string report = Report(0);
  EXPECT_EQ(report.find("\r\nO4 - 安全"), std::string::npos);
  const std::string first =
      "O4 - 中危险 - Startup folder: [evil\\x0D\\x0AO4 - 安全 - Startup folder: [fake]] [d] c:\\evil";
  EXPECT_EQ(report.substr(0, first.size()), first);
  // Adding 2 steps over the CR LF, so second and third are the starts of the following lines.
  const size_t second = report.find("\r\n") + 2;
  const size_t third = report.find("\r\n", second) + 2;
  // With a line buffer of N bytes, N - 1 characters fit before its terminator; CR LF adds two,
  // which gives N + 1.
  EXPECT_EQ(third - second, kReportLineSize + 1);  // cut to the line buffer, then CR LF
  const std::string next = "O4 - 中危险 - Startup folder: [next]";
  EXPECT_EQ(report.substr(third, next.size()), next);
}

class ReportHeaderTest : public ::testing::Test {
 protected:
  // Writes the product name and service pack under the given key, so the header shows them only if
  // the engine looks there. The caller has to hold the result for as long as it uses the machine.
  std::unique_ptr<machine::ScopedPlatform> OpenMachine(uint32_t platformId, const char* versionKey) {
    // Platform id 2 stands for the NT line and gets version 5.1; id 1 stands for Windows 9x and
    // gets 4.10.
    m_builder.Os(platformId, platformId == 2 ? 5 : 4, platformId == 2 ? 1 : 10, 2600, "")
        .Json("/clock/localTime", "2010-05-06 14:30:05")
        .Json("/memory/totalPhysical", uint64_t{2147483648})
        .Json("/memory/availablePhysical", uint64_t{1572864})
        .String(platform::kHkeyLocalMachine, versionKey, "ProductName", "Microsoft Windows XP")
        .String(platform::kHkeyLocalMachine, versionKey, "CSDVersion", "Service Pack 3")
        .String(platform::kHkeyLocalMachine, "SOFTWARE\\Microsoft\\Internet Explorer", "Version",
                "8.0.6001.18702")
        .String(platform::kHkeyLocalMachine, "SOFTWARE\\Microsoft\\Internet Explorer", "Build",
                "76001");
    return std::make_unique<machine::ScopedPlatform>(m_builder.Open());
  }
  machine::MachineBuilder m_builder;
};

// Holds only the fixed start of the greeting; tests search for the end of its last line instead of
// spelling out the rest.
const char kGreetingStart[] =
    "各位高手：\r\n非常感谢您留心我这份系统诊断报告，小菜鸟十万火急等待您的帮助！\r\n"
    "该诊断报告由Ardent提供 ";
// The unit follows the amount: 2147483648 bytes are 2.00GB, 1572864 bytes are 1.50MB.
const char kHeaderAfterGreeting[] =
    "诊断时间: 2010-05-06  14:30:05\r\n"
    "诊断平台: Microsoft Windows XP  Service Pack 3\r\n"
    "IE版本: Internet Explorer V8.0.6001.18702 Build:76001 \r\n"
    "计算机物理内存:2.00GB - 当前可用内存:1.50MB\r\n\r\n";

TEST_F(ReportHeaderTest, HeaderReadsTheVersionKeyOfThePlatform) {
  struct Case {
    uint32_t platformId;
    const char* versionKey;
  } cases[] = {{2, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"},
               {1, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion"}};
  for (const Case& c : cases) {
    // Lives for one pass of the loop, so the first machine is closed before the second is opened.
    auto scoped = OpenMachine(c.platformId, c.versionKey);
    char buffer[4096];
    ASSERT_EQ(EngGetReport2(1, buffer, sizeof(buffer)), 1);
    std::string report = buffer;
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(report.rfind(kGreetingStart, 0), 0u) << c.versionKey;
    // The greeting has line breaks of its own, so the search starts behind its known part and
    // finds the end of the last greeting line.
    size_t greetingEnd = report.find("\r\n", std::strlen(kGreetingStart));
    ASSERT_NE(greetingEnd, std::string::npos);
    // The header, then the module and driver block (its leading line break).
    EXPECT_EQ(report.substr(greetingEnd + 2), std::string(kHeaderAfterGreeting) + "\r\n")
        << c.versionKey;
  }
}

TEST_F(ReportHeaderTest, ShortBufferKeepsTheHeaderPiecesThatFitted) {
  auto scoped = OpenMachine(2, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
  char buffer[4096];
  ASSERT_EQ(EngGetReport2(1, buffer, sizeof(buffer)), 1);
  const std::string full = buffer;
  // The offset where the time line begins is also the length of the greeting; timeLine is likewise
  // the length of greeting and time line together.
  const size_t greeting = full.find("诊断时间");
  const size_t timeLine = full.find("诊断平台");
  ASSERT_NE(greeting, std::string::npos);
  ASSERT_NE(timeLine, std::string::npos);

  // Room for the greeting alone, then for the greeting and the time line.
  EXPECT_EQ(EngGetReport2(1, buffer, static_cast<uint32_t>(greeting + 2)), 0);
  EXPECT_EQ(std::string(buffer), full.substr(0, greeting));
  EXPECT_EQ(EngGetReport2(1, buffer, static_cast<uint32_t>(timeLine + 2)), 0);
  EXPECT_EQ(std::string(buffer), full.substr(0, timeLine));
}

}  // namespace
}  // namespace talvor

// The connection listing through the function table: endpoints, process
// paths, states, rating by LibTask.dat, cloud and trust, and the cursor.
#include <gtest/gtest.h>

#include <cstring>

#include "../online/fake_cloud_library.h"
#include "network/net_list.h"
#include "process_test_support.h"
#include "system/file_facts.h"

namespace talvor {
namespace {

using machine::MachineBuilder;
using machine::ScopedPlatform;
using namespace testing;

// Connections are listed through the function table that EngLib_Init fills, on machines built with
// chosen TCP and UDP rows. List() runs the full cycle: EngNetOpen, EngNetRefresh, then EngNetFirst
// and EngNetNext on one cursor until a call returns 0. The calls take no handle, so the listing
// lives behind the table and not in the fixture, and the destructor closes it to keep it from the
// next test. The records are handed out as pointers, so the tests read them before they refresh or
// close again.
class NetListTest : public ::testing::Test {
 protected:
  NetListTest() {
    // EngLib_Init receives only a pointer, so the size has to be in the table before the call.
    table.size = ENGLIB_FUNCS_SIZE;
    EngLib_Init(&table);
  }
  // This runs after the test body's platform has gone, and also after a test that has already
  // closed the listing, so a second close must do no harm.
  ~NetListTest() override { table.EngNetClose(); }
  std::vector<NET_CONN_INFO*> List() {
    // An EXPECT is used because the ASSERT macros return without a value and cannot stand in a
    // function that returns one.
    EXPECT_EQ(table.EngNetOpen(), 1);
    table.EngNetRefresh();
    std::vector<NET_CONN_INFO*> records;
    uint32_t cursor = 0;
    NET_CONN_INFO* record = nullptr;
    for (int more = table.EngNetFirst(&cursor, &record); more; more = table.EngNetNext(&cursor, &record))
      records.push_back(record);
    return records;
  }
  SettingsGuard settings;
  MachineBuilder builder;
  ENGLIB_FUNCS table{};
};

// Callers share this record as raw memory, so its layout is fixed. The distances also pin field
// sizes: 260 bytes for the path, 1000 for the description, and no gap between the remote port and
// the state.
TEST(NetConnInfo, KeepsItsFieldsInOrder) {
  EXPECT_EQ(offsetof(NET_CONN_INFO, localAddress), 8u);
  EXPECT_EQ(offsetof(NET_CONN_INFO, state) - offsetof(NET_CONN_INFO, remotePort), 4u);
  EXPECT_EQ(offsetof(NET_CONN_INFO, smallIcon) - offsetof(NET_CONN_INFO, path), 260u);
  EXPECT_EQ(offsetof(NET_CONN_INFO, level) - offsetof(NET_CONN_INFO, description), 1000u);
}

TEST(NetStates, TcpStatesHaveTheirTexts) {
  // States 2, 6, 8 and 11 share one text, so a text cannot be turned back into its number. Numbers
  // past 12 give an empty string, never a null pointer.
  const struct {
    uint32_t state;
    const char* text;
  } cases[] = {{0, "???"},  {1, "CLOSED"},   {2, "监听"},       {3, "同步发送"}, {4, "同步接收"},
               {5, "连接"}, {6, "监听"},     {8, "监听"},       {9, "CLOSING"},  {10, "LAST_ACK"},
               {11, "监听"}, {12, "DELETE_TCB"}, {13, ""},      {99, ""}};
  for (const auto& c : cases) EXPECT_STREQ(TcpStateText(c.state), c.text) << c.state;
}

TEST_F(NetListTest, TcpThenUdpRowsWithTheirProcesses) {
  // The UDP row is added before the last TCP row yet comes out last, at index 3: TCP rows go
  // first, each kind in its own order.
  builder.Process(Proc(1500, "C:\\Temp\\tool.exe"))
      .Tcp("127.0.0.1", 8080, "0.0.0.0", 0, 2, 1500)
      .Tcp("192.168.1.5", 1042, "61.135.169.125", 80, 5, 1500)
      .Udp("0.0.0.0", 137, 4)
      .Tcp("10.0.0.1", 445, "0.0.0.0", 0, 2, 4242);  // no such process
  // The image path is empty on purpose, which leaves the name set below as the only source for the
  // path field.
  machine::BuiltProcess system = Proc(4, "", "", 0);
  system.name = "System";
  builder.Process(system);
  ScopedPlatform platform(builder.Open());
  std::vector<NET_CONN_INFO*> records = List();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0]->index, 0u);
  EXPECT_EQ(records[0]->protocol, 0u);
  EXPECT_STREQ(records[0]->localAddress, "127.0.0.1");
  EXPECT_EQ(records[0]->localPort, 8080u);
  EXPECT_STREQ(records[0]->state, "监听");
  EXPECT_EQ(records[0]->processId, 1500u);
  EXPECT_STREQ(records[0]->path, "C:\\Temp\\tool.exe");
  EXPECT_STREQ(records[1]->remoteAddress, "61.135.169.125");
  EXPECT_EQ(records[1]->remotePort, 80u);
  EXPECT_STREQ(records[1]->state, "连接");
  EXPECT_STREQ(records[2]->path, "");  // no such process
  EXPECT_EQ(records[3]->index, 3u);
  EXPECT_EQ(records[3]->protocol, 1u);
  // UDP has no remote end and no state, so these fields are filled with the zero address, port 0
  // and an empty text.
  EXPECT_STREQ(records[3]->remoteAddress, "0.0.0.0");
  EXPECT_EQ(records[3]->remotePort, 0u);
  EXPECT_STREQ(records[3]->state, "");
  // The system process has no path to read: the snapshot names it.
  EXPECT_STREQ(records[3]->path, "System");
  EXPECT_EQ(records[3]->smallIcon, nullptr);
  EXPECT_EQ(records[3]->level, 0u);
}

TEST_F(NetListTest, TheLibraryRatesByPathAndRundllIsNeverSafe) {
  builder
      .EngineFile("LibTask.dat", InvertedLibrary("{tool.exe},{C:\\Temp\\tool.exe},{工具},{1}\r\n"
                                                 "{rundll32.exe},{%System%\\rundll32.exe},{运行库},{1}\r\n"
                                                 "{anyname.exe},{},{by name only},{0}\r\n"))
      .Process(Proc(1500, "C:\\TEMP\\TOOL.EXE"))
      .Process(Proc(1501, kSystem32 + "\\rundll32.exe"))
      .Tcp("127.0.0.1", 1, "0.0.0.0", 0, 2, 1500)
      .Tcp("127.0.0.1", 2, "0.0.0.0", 0, 2, 1501)
      .Tcp("127.0.0.1", 3, "0.0.0.0", 0, 2, 9999);
  ScopedPlatform platform(builder.Open());
  std::vector<NET_CONN_INFO*> records = List();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]->level, 1u);
  EXPECT_STREQ(records[0]->description, "工具");
  // The record says 1, but rundll32 only runs code from other libraries, so its level becomes 3
  // while the description is still the record's.
  EXPECT_EQ(records[1]->level, 3u);
  EXPECT_STREQ(records[1]->description, "运行库");
  // A record without a path rates no connection, not even one without a path.
  EXPECT_STREQ(records[2]->description, "");
  EXPECT_EQ(records[2]->level, 0u);
}

TEST_F(NetListTest, TheCursorStopsPastTheEndAndAnEmptyListingSaysSo) {
  ScopedPlatform platform(builder.Open());
  // A start value other than 0 shows that the cursor is really written.
  uint32_t cursor = 7;
  NET_CONN_INFO* record = nullptr;
  EXPECT_EQ(table.EngNetFirst(&cursor, &record), 0);  // no listing yet
  ASSERT_EQ(table.EngNetOpen(), 1);
  table.EngNetRefresh();
  EXPECT_EQ(table.EngNetFirst(&cursor, &record), 0);
  // An empty listing sets all bits of the cursor, unlike a walk that ran to its end, which leaves
  // the number of records.
  EXPECT_EQ(cursor, 0xFFFFFFFFu);
  table.EngNetClose();
  EXPECT_EQ(table.EngNetNext(&cursor, &record), 0);
}

TEST_F(NetListTest, NextAfterTheLastRecordLeavesTheCursorOnePastTheEnd) {
  builder.Udp("0.0.0.0", 500, 4).Udp("0.0.0.0", 501, 4);
  ScopedPlatform platform(builder.Open());
  // List() has already walked to the end; EngNetFirst starts again at the first record without a
  // new refresh.
  ASSERT_EQ(List().size(), 2u);
  uint32_t cursor = 0;
  NET_CONN_INFO* record = nullptr;
  ASSERT_EQ(table.EngNetFirst(&cursor, &record), 1);
  ASSERT_EQ(table.EngNetNext(&cursor, &record), 1);
  EXPECT_EQ(table.EngNetNext(&cursor, &record), 0);
  EXPECT_EQ(cursor, 2u);
}

TEST_F(NetListTest, TheCloudRatesOnlyWhenNetQueryModeAsks) {
  builder.File("C:\\bad.exe", "malicious bytes").Process(Proc(1500, "C:\\bad.exe")).Tcp("1.2.3.4", 1, "5.6.7.8", 80, 5, 1500);
  std::string md5;
  {
    // The hash is taken on a platform of its own, closed before the cloud test opens its machine,
    // so that the fake answer carries the file's real MD5.
    ScopedPlatform platform(builder.Open());
    ASSERT_TRUE(FileMd5Hex("C:\\bad.exe", &md5, 33, kMd5LimitStartup));
  }
  FakeCloud fake;
  fake.answers.push_back({Result(md5, 7, u"木马")});
  ScopedFakeCloud cloud(&fake, builder.Open());
  std::vector<NET_CONN_INFO*> local = List();
  ASSERT_EQ(local.size(), 1u);
  // The answer is ready, but the query mode has not been set yet, so nothing is posted and the
  // level stays 0.
  EXPECT_EQ(local[0]->level, 0u);
  EXPECT_EQ(fake.Count("Post"), 0u);
  Settings().netQueryMode = QUERY_BOTH;
  std::vector<NET_CONN_INFO*> rated = List();
  ASSERT_EQ(rated.size(), 1u);
  // The cloud's 7 becomes level 6 in the record, and its text becomes the description.
  EXPECT_EQ(rated[0]->level, 6u);
  EXPECT_STREQ(rated[0]->description, "木马");
  EXPECT_STREQ(rated[0]->path, "C:\\bad.exe");  // the path is the path again
}

}  // namespace
}  // namespace talvor

// The cloud rating against the machine backend's stand-in of the cloud query
// library, which answers from the verdict database in the engine's folder.
#include <gtest/gtest.h>

#include "engine/hijack_record.h"
#include "online/cloud_query.h"
#include "platform/machine/helpers/stand_in_helpers.h"
#include "platform/machine/machine_builder.h"

namespace talvor {
namespace {

using machine::MachineBuilder;
using machine::ScopedPlatform;

class CServiceLikeQuery : public CCloudQuery {
 public:
  int MatchResult(HIJACK_INFO* item, const SMART_QUERY_RESULT& result) override {
    return ApplyCloudResult(item, DetailMd5Text(item, 7), result);
  }
};

// The caller owns the record and has to pass it to DestroyRecord.
HIJACK_INFO* Item(const std::string& md5, int32_t level) {
  HIJACK_INFO* item = CreateRecord();
  SetTextF(item->details[7], "MD5值:%s", md5.c_str());
  SetText(item->description, "local");
  item->level = level;
  return item;
}

const std::string kExplorer = "0123456789abcdef0123456789abcdef";
const std::string kTrojan = "fedcba9876543210fedcba9876543210";
const std::string kUnknown = "00000000000000000000000000000001";

// One line per digest, with tabs between digest, verdict, description and marker text; the second
// entry has no marker. The u8 prefix makes the file UTF-8, while the checks below compare against
// plain literals in the engine's code page.
std::string Database() {
  return "# verdicts\n" + kExplorer + u8"\t1\tWindows资源管理器\tWindows操作系统\n" + kTrojan +
         u8"\t7\t木马程序\n";
}

TEST(CloudStandIn, HelperAnswersFromTheVerdictDatabase) {
  machine::RegisterStandInHelpers();
  MachineBuilder builder;
  // The engine folder needs both files; the next test leaves out one at a time. The helper's
  // contents are only a placeholder text.
  builder.EngineFile("deepscan\\Rerarodavare.dll", "marker").EngineFile("CloudVerdicts.txt", Database());
  ScopedPlatform scoped(builder.Open());

  // The null entry checks that matching passes over holes, and kUnknown is a digest the database
  // does not list.
  std::vector<HIJACK_INFO*> items = {Item(kExplorer, 3), nullptr, Item(kTrojan, 1), Item(kUnknown, 1)};
  CServiceLikeQuery query;
  ASSERT_EQ(query.Open(), 1u);
  query.ResetBatch();
  for (HIJACK_INFO* item : items)
    if (item) EXPECT_EQ(query.Add(items, "C:\\f.exe", DetailMd5Text(item, 7), 100), 1);
  EXPECT_EQ(query.Flush(items), 1);
  query.Close();

  // Verdict 1 alone would give level 1; the marker text in the database line turns it into 0.
  EXPECT_EQ(items[0]->level, 0);  // trusted and marked as part of the system
  EXPECT_STREQ(Text(items[0]->description), "Windows资源管理器");
  EXPECT_EQ(items[2]->level, 6);
  EXPECT_STREQ(Text(items[2]->description), "木马程序");
  EXPECT_EQ(items[3]->level, 1);  // unknown to the database: the local rating stays
  EXPECT_STREQ(Text(items[3]->description), "local");
  for (HIJACK_INFO* item : items) DestroyRecord(item);
}

// Each block builds its own machine with one of the two files, and Open has to fail in both.
TEST(CloudStandIn, HelperOrDatabaseMissing) {
  machine::RegisterStandInHelpers();
  {
    MachineBuilder builder;
    builder.EngineFile("CloudVerdicts.txt", Database());  // no helper file
    ScopedPlatform scoped(builder.Open());
    CServiceLikeQuery query;
    EXPECT_EQ(query.Open(), 0u);
  }
  {
    MachineBuilder builder;
    builder.EngineFile("deepscan\\Rerarodavare.dll", "marker");  // no database
    ScopedPlatform scoped(builder.Open());
    CServiceLikeQuery query;
    EXPECT_EQ(query.Open(), 0u);
    std::vector<HIJACK_INFO*> none;
    // After the failed Open, Add returns 0 even for a digest that the database text would have
    // listed.
    EXPECT_EQ(query.Add(none, "C:\\f.exe", kTrojan.c_str(), 100), 0);
  }
}

}  // namespace
}  // namespace talvor

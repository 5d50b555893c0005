// The report and machine lines of plug-ins, alone and in the engine's report.
#include <gtest/gtest.h>

#include "clsid_test_support.h"
#include "engine/vocabulary.h"
#include "talvor/talvor.h"

namespace talvor {
namespace {

using machine::MachineBuilder;
using machine::ScopedPlatform;
using namespace platform;
using namespace testing;

const std::string kEvil = "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";
const std::string kEvilFile = "C:\\WINDOWS\\system32\\bhoevil.dll";

// One class is registered in three places, as helper object, toolbar and search hook, so the scan
// yields three items with the same class identifier. A fourth item comes from the suite's
// unreported class.
class ClsidLinesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pe = VersionedPe();
    builder.File(kEvilFile, pe)
        .Key(kHkeyLocalMachine, kBhoKey + "\\" + kEvil)
        .String(kHkeyCurrentUser, kToolbars, kEvil, "")
        .String(kHkeyLocalMachine, kHooks, kEvil, "")
        .Key(kHkeyLocalMachine, kBhoKey + "\\" + kSuiteUnreportedClassId);
    RegisterClass(builder, kEvil, "Evil", kEvilFile);
    platform = std::make_unique<ScopedPlatform>(builder.Open());
    // The scan needs the platform installed on the line before. Members are destroyed in reverse
    // order, so the scan goes before the module and the platform.
    scan = std::make_unique<PluginScan>(module);
  }
  // Both conditions are needed: the group tells the three items of kEvil apart, and the class
  // tells the helper object of kEvil from the suite's unreported one, which is in group 58 too.
  HIJACK_INFO* OfGroup(uint32_t group) {
    for (HIJACK_INFO* item : scan->Items())
      if (item->group == group && EqualsNoCase(Text(item->clsid), kEvil)) return item;
    return nullptr;
  }
  SettingsGuard settings;
  MachineBuilder builder;
  std::unique_ptr<ScopedPlatform> platform;
  CClsidModule module;
  std::unique_ptr<PluginScan> scan;
  std::string pe;
};

TEST_F(ClsidLinesTest, ReportLinesOfTheThreeKinds) {
  const std::pair<uint32_t, std::string> expected[] = {
      {58, "O2 - 未知 - BHO: (Evil) - [CTF Loader] - " + kEvil + " - " + kEvilFile + "\r\n"},
      {59, "O3 - 未知 - Toolbar: (Evil) - [CTF Loader] - " + kEvil + " - " + kEvilFile + "\r\n"},
      {53, "R3 - 未知 - URLSearchHook: (Evil) - [CTF Loader] - " + kEvil + " - " + kEvilFile + "\r\n"},
  };
  for (const auto& [group, line] : expected) {
    char buffer[520];
    ASSERT_EQ(module.WriteReportLine(OfGroup(group), buffer, sizeof buffer), 1) << group;
    EXPECT_EQ(std::string(buffer), line);
  }
  // Cut to the buffer, always terminated.
  char small[12];
  // Twelve bytes leave eleven for text and one for the terminator. The expected text fits exactly
  // when each Chinese character takes two bytes: 5 + 4 + 2 = 11.
  ASSERT_EQ(module.WriteReportLine(OfGroup(58), small, sizeof small), 1);
  EXPECT_EQ(std::string(small), "O2 - 未知 -");
}

TEST_F(ClsidLinesTest, MachineLinesReadTheFileAfresh) {
  // The text in front shows that WriteMachineLine appends and keeps what the string already holds.
  std::string text = "before\r\n";
  ASSERT_EQ(module.WriteMachineLine(OfGroup(58), &text), 1);
  ASSERT_EQ(module.WriteMachineLine(OfGroup(59), &text), 1);
  ASSERT_EQ(module.WriteMachineLine(OfGroup(53), &text), 1);
  // The fields after the name are path, class, version, size in bytes, MD5, company and
  // description. The three lines share them because all three items name the same server file.
  const std::string facts = "|" + kEvilFile + "|" + kEvil + "|5.1.2600.5512|" + std::to_string(pe.size()) + "|" +
                            Md5Hex(pe) + "|Microsoft Corporation|CTF Loader|\r\n";
  EXPECT_EQ(text, "before\r\nO2 - BHO:Evil" + facts + "O3 - TOOLBAR:Evil" + facts + "R3 - URLHOOK:Evil" + facts);
  // The file is gone by the time the line is written: its facts are empty.
  ASSERT_EQ(Get().Files().DeleteFile(kEvilFile), 0);
  text.clear();
  module.WriteMachineLine(OfGroup(58), &text);
  // Path and class come from the record and stay. Version, MD5, company and description turn
  // empty, and the size becomes 0.
  EXPECT_EQ(text, "O2 - BHO:Evil|" + kEvilFile + "|" + kEvil + "||0||||\r\n");
}

TEST_F(ClsidLinesTest, NoLinesForOtherGroupsOrTheSuitesUnreportedClass) {
  HIJACK_INFO* unreported = scan->Find(kSuiteUnreportedClassId);
  ASSERT_NE(unreported, nullptr);  // listed for the host
  // The preset text shows that a refused item leaves the buffer alone, not even writing a
  // terminator.
  char buffer[520] = "untouched";
  std::string text;
  EXPECT_EQ(module.WriteReportLine(unreported, buffer, sizeof buffer), 0);
  EXPECT_EQ(module.WriteMachineLine(unreported, &text), 0);
  // This record has a normal class but group 2, so the group alone is the reason for the refusal.
  // It was made by the test and not by a scan, hence the DestroyRecord at the end.
  HIJACK_INFO* other = CreateRecord();
  other->group = 2;
  SetText(other->clsid, kEvil);
  EXPECT_EQ(module.WriteReportLine(other, buffer, sizeof buffer), 0);
  EXPECT_EQ(module.WriteMachineLine(other, &text), 0);
  EXPECT_EQ(module.WriteReportLine(nullptr, buffer, sizeof buffer), 0);
  EXPECT_TRUE(text.empty());
  EXPECT_STREQ(buffer, "untouched");
  DestroyRecord(other);
}

// A class name from the machine that holds a line break stays on its line.
TEST_F(ClsidLinesTest, ALineBreakInANameCannotMakeUpAReportLine) {
  HIJACK_INFO* item = OfGroup(58);
  SetText(item->name, "Evil\r\nO2 - 安全 - BHO: (fake)");
  char buffer[520];
  ASSERT_EQ(module.WriteReportLine(item, buffer, sizeof buffer), 1);
  const std::string line = buffer;
  // find returns the first line break, so a match at size - 2 proves that the only one is the
  // line's own ending.
  EXPECT_EQ(line.find("\r\n"), line.size() - 2);
  // Each control byte is written as four visible characters, such as \x0D for the carriage return.
  EXPECT_NE(line.find("Evil\\x0D\\x0AO2"), std::string::npos);
}

// The engine's report puts the unknown plug-ins in the pass of level 3, in
// the report's group order (R3 before O2 before O3).
TEST_F(ClsidLinesTest, TheEngineReportListsThePlugins) {
  ASSERT_EQ(EngLoad(nullptr, TALVOR_MODULE_PLUGINS), 0);
  // Three items of kEvil and the suite's unreported class, which counts as an item although the
  // report leaves it out.
  EXPECT_EQ(EngCount(), 4);
  std::vector<char> buffer(1 << 16);
  ASSERT_EQ(EngGetReport2(0, buffer.data(), static_cast<uint32_t>(buffer.size())), 1);
  const std::string report = buffer.data();
  const size_t hook = report.find("R3 - 未知 - URLSearchHook: (Evil)");
  const size_t bho = report.find("O2 - 未知 - BHO: (Evil)");
  const size_t toolbar = report.find("O3 - 未知 - Toolbar: (Evil)");
  ASSERT_NE(hook, std::string::npos) << report;
  ASSERT_NE(bho, std::string::npos);
  ASSERT_NE(toolbar, std::string::npos);
  EXPECT_LT(hook, bho);
  EXPECT_LT(bho, toolbar);
  EXPECT_EQ(report.find(kSuiteUnreportedClassId), std::string::npos);
}

}  // namespace
}  // namespace talvor

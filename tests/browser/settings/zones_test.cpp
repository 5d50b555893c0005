// Security zones: the protocol defaults, the sites and ranges mapped to the
// trusted or restricted zone, the grouping beyond ten trusted mappings, and
// repairs that remove exactly the chosen mapping.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/hijack_record.h"
#include "engine/vocabulary.h"
#include "system/registry.h"
#include "tests/browser/settings/fix_test_support.h"

namespace talvor {
namespace {

using platform::kHkeyCurrentUser;
using platform::kHkeyLocalMachine;
using testing::FixScanResult;
using testing::Repair;
using testing::Stored;

// The three paths below are built from this string during static initialisation, which runs in
// order of definition within a file. It therefore has to stay above them.
const std::string kZoneMap = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\ZoneMap";
const std::string kDomains = kZoneMap + "\\Domains";
const std::string kRanges = kZoneMap + "\\Ranges";
const std::string kProtocolDefaults = kZoneMap + "\\ProtocolDefaults";

// Turns a list of findings into plain texts, so that one comparison covers their number, order and
// wording together.
std::vector<std::string> Descriptions(const std::vector<HIJACK_INFO*>& items) {
  std::vector<std::string> texts;
  for (HIJACK_INFO* item : items) texts.push_back(Text(item->description));
  return texts;
}

class ZonesTest : public ::testing::Test {
 protected:
  testing::FixSettingsGuard m_settings;
  // The zone findings of a bit-0x400 scan.
  void Scan(machine::MachineBuilder& builder) {
    // The platform is kept in a member, not a local, because the repairs and registry checks that
    // follow Scan still need the machine to be in force.
    m_platform = std::make_unique<machine::ScopedPlatform>(builder.Open());
    testing::SelectiveScan(m_module, 0x400, &m_scan);
  }
  // Members are destroyed in reverse order, so the scan result and the module go before the
  // machine they worked on. Keep this declaration above both.
  std::unique_ptr<machine::ScopedPlatform> m_platform;
  CFixModule m_module;
  FixScanResult m_scan;
};

// Three defaults give two items: https already points at zone 3 and is passed over, http at zone 2
// is type 105, and the zone 9 of @ivt has no known name, so its description says the level is
// unknown.
TEST_F(ZonesTest, ProtocolDefaultsNameTheZoneTheyPointAt) {
  machine::MachineBuilder builder;
  builder.Dword(kHkeyCurrentUser, kProtocolDefaults, "http", 2)
      .Dword(kHkeyCurrentUser, kProtocolDefaults, "https", 3)
      .Dword(kHkeyCurrentUser, kProtocolDefaults, "@ivt", 9);
  Scan(builder);
  ASSERT_EQ(m_scan.items.size(), 2u);
  HIJACK_INFO* http = m_scan.OfType(105).at(0);
  EXPECT_EQ(http->level, 3);
  EXPECT_EQ(std::string(Text(http->description)), "信任的互联网等级");
  EXPECT_EQ(std::string(Text(http->details[2])), "描述:信任的互联网等级");
  EXPECT_EQ(std::string(Text(http->details[3])), "注册表路径:HKCU\\" + kProtocolDefaults);
  EXPECT_EQ(std::string(Text(http->details[4])), "注册表名称:http");
  EXPECT_EQ(std::string(Text(http->details[5])), "注册表值:2");
  EXPECT_EQ(std::string(Text(m_scan.OfType(102).at(0)->description)), "未知的安全等级");
  EXPECT_EQ(Repair(m_module, http), 1);
  std::string bytes;
  ASSERT_TRUE(Stored(kHkeyCurrentUser, kProtocolDefaults, "http", &bytes));
  // Repairing a protocol default writes zone 3 back; the value is not deleted, as a site mapping
  // would be.
  EXPECT_EQ(bytes, testing::Dword(3));
}

TEST_F(ZonesTest, SiteTextsOfDomainsHostsAndRanges) {
  machine::MachineBuilder builder;
  // Nine values give five sites. Zone 1 (local.example), a zone stored as a string (odd.example)
  // and a range without a :Range value (Range2) give nothing, while a mapping to zone 3 (pay) is
  // listed like one to zone 2.
  builder.Dword(kHkeyCurrentUser, kDomains + "\\evil.example", "*", 2)
      .Dword(kHkeyCurrentUser, kDomains + "\\evil.example", "http", 2)
      .Dword(kHkeyCurrentUser, kDomains + "\\evil.example\\www", "*", 2)
      .Dword(kHkeyCurrentUser, kDomains + "\\evil.example\\pay", "https", 3)
      .Dword(kHkeyCurrentUser, kDomains + "\\local.example", "*", 1)
      .String(kHkeyCurrentUser, kDomains + "\\odd.example", "*", "2")
      .Dword(kHkeyCurrentUser, kRanges + "\\Range1", "*", 2)
      .String(kHkeyCurrentUser, kRanges + "\\Range1", ":Range", "10.1.2.3")
      .Dword(kHkeyCurrentUser, kRanges + "\\Range2", "*", 2);
  Scan(builder);
  EXPECT_EQ(Descriptions(m_scan.OfType(107)),
            (std::vector<std::string>{"*.evil.example", "http:evil.example", "https://pay.evil.example",
                                      "www.evil.example", "10.1.2.3"}));
  HIJACK_INFO* first = m_scan.OfType(107).at(0);
  EXPECT_EQ(first->level, 3);
  EXPECT_EQ(std::string(Text(first->groupCode)), "O15");
  EXPECT_EQ(std::string(Text(first->keyPath)), kDomains + "\\evil.example");
  EXPECT_EQ(std::string(Text(first->details[2])), "描述:*.evil.example");
  EXPECT_EQ(std::string(Text(first->details[3])), "注册表路径:HKCU\\" + kDomains + "\\evil.example");
  EXPECT_EQ(std::string(Text(first->details[15])), "修复方式:如果您选择修复此项，我们将删除该URL及IP");
  char buffer[512];
  ASSERT_EQ(m_module.WriteReportLine(first, buffer, sizeof buffer), 1);
  EXPECT_EQ(std::string(buffer), std::string("O15 - ") + GetLevelName(3) + " - Trusted Zone: *.evil.example\r\n");
  std::string machineLine;
  ASSERT_EQ(m_module.WriteMachineLine(first, &machineLine), 1);
  EXPECT_EQ(machineLine, "O15 - TRUSTEDZONE:*.evil.example|\r\n");
}

// A domain key holds several mappings and the keys of its hosts: repairing
// one mapping leaves the others (a restricted one among them) in place, and
// the key goes with its last mapping.
TEST_F(ZonesTest, ARepairRemovesOnlyItsOwnMapping) {
  // Even a single restricted mapping is listed as a group. It has type 107 like the trusted sites
  // and comes last, after the ranges, so it is trusted[3] here. Its text is cut to 14 bytes:
  // bad.evil.example becomes bad.evil.examp.
  machine::MachineBuilder builder;
  builder.Dword(kHkeyCurrentUser, kDomains + "\\evil.example", "*", 2)
      .Dword(kHkeyCurrentUser, kDomains + "\\evil.example", "http", 2)
      .Dword(kHkeyCurrentUser, kDomains + "\\evil.example\\bad", "*", 4)
      .Dword(kHkeyCurrentUser, kRanges + "\\Range1", "*", 2)
      .String(kHkeyCurrentUser, kRanges + "\\Range1", ":Range", "10.1.2.3");
  Scan(builder);
  const auto trusted = m_scan.OfType(107);
  ASSERT_EQ(Descriptions(trusted), (std::vector<std::string>{"*.evil.example", "http:evil.example", "10.1.2.3",
                                                             "bad.evil.examp... 等 1 项相似内容"}));
  std::string bytes;
  EXPECT_EQ(Repair(m_module, trusted[0]), 1);
  EXPECT_FALSE(Stored(kHkeyCurrentUser, kDomains + "\\evil.example", "*", &bytes));
  EXPECT_TRUE(Stored(kHkeyCurrentUser, kDomains + "\\evil.example", "http", &bytes));
  EXPECT_TRUE(Stored(kHkeyCurrentUser, kDomains + "\\evil.example\\bad", "*", &bytes));
  // This removes the last mapping the domain key holds itself, but the host key below it still
  // carries the restricted one, so that key has to survive until its own group is repaired.
  EXPECT_EQ(Repair(m_module, trusted[1]), 1);
  EXPECT_TRUE(KeyExists(kHkeyCurrentUser, kDomains + "\\evil.example\\bad"));
  EXPECT_EQ(Repair(m_module, trusted[3]), 1);  // the restricted group
  EXPECT_FALSE(KeyExists(kHkeyCurrentUser, kDomains + "\\evil.example\\bad"));
  EXPECT_EQ(Repair(m_module, trusted[2]), 1);
  // The range key goes as a whole: once its mapping is removed, the :Range address beside it does
  // not keep the key alive.
  EXPECT_FALSE(KeyExists(kHkeyCurrentUser, kRanges + "\\Range1"));
}

// A mapping stored as the key's default value is a site of its own: its
// repair removes that value and leaves the key's other mappings.
TEST_F(ZonesTest, AMappingInTheDefaultValueIsRepairedAsOneValue) {
  machine::MachineBuilder builder;
  // The default value has an empty name, so the protocol before the colon is empty too and the
  // site reads ":evil.example". The www host is in zone 1: it gives no item, yet the repair must
  // leave it alone.
  builder.Dword(kHkeyCurrentUser, kDomains + "\\evil.example", "", 2)
      .Dword(kHkeyCurrentUser, kDomains + "\\evil.example", "http", 2)
      .Dword(kHkeyCurrentUser, kDomains + "\\evil.example\\www", "*", 1);
  Scan(builder);
  const auto sites = m_scan.OfType(107);
  ASSERT_EQ(Descriptions(sites), (std::vector<std::string>{":evil.example", "http:evil.example"}));
  EXPECT_EQ(Repair(m_module, sites[0]), 1);
  std::string bytes;
  EXPECT_FALSE(Stored(kHkeyCurrentUser, kDomains + "\\evil.example", "", &bytes));
  EXPECT_TRUE(Stored(kHkeyCurrentUser, kDomains + "\\evil.example", "http", &bytes));
  EXPECT_TRUE(Stored(kHkeyCurrentUser, kDomains + "\\evil.example\\www", "*", &bytes));
}

TEST_F(ZonesTest, ElevenTrustedMappingsGiveTenItemsAndAGroupOfTheEleventh) {
  machine::MachineBuilder builder;
  // Domain keys list in name order: site00 ... site10; site05 is the Internet zone.
  for (int i = 0; i < 11; ++i) {
    // The two-digit padding makes name order equal number order. Without it site10 would sort
    // before site2 and would not be the eleventh mapping.
    char name[16];
    std::snprintf(name, sizeof name, "site%02d.example", i);
    builder.Dword(kHkeyCurrentUser, kDomains + "\\" + name, "*", i == 5 ? 3 : 2);
  }
  builder.Dword(kHkeyCurrentUser, kDomains + "\\ads.example", "*", 4)
      .Dword(kHkeyCurrentUser, kDomains + "\\spy.example", "*", 4);
  Scan(builder);
  const auto sites = m_scan.OfType(107);
  // Ten single trusted items, one group for the eleventh trusted mapping and one group for the two
  // restricted sites make 12. The zone 3 mapping of site05 counts towards the ten.
  ASSERT_EQ(sites.size(), 12u);
  for (size_t i = 0; i < 10; ++i) {
    char text[32];
    std::snprintf(text, sizeof text, "*.site%02zu.example", i);
    EXPECT_EQ(std::string(Text(sites[i]->description)), text);
  }
  HIJACK_INFO* trustedGroup = sites[10];
  HIJACK_INFO* restrictedGroup = sites[11];
  // The first fourteen bytes of the opening mapping's site text.
  EXPECT_EQ(std::string(Text(trustedGroup->description)), "*.site10.examp... 等 1 项相似内容");
  // The text of ads.example with its prefix is only 13 bytes, so nothing is cut off, but the dots
  // are added all the same.
  EXPECT_EQ(std::string(Text(restrictedGroup->description)), "*.ads.example... 等 2 项相似内容");
  EXPECT_EQ(restrictedGroup->level, 3);
  // The zone lines are filled after the group's Finalize, its repair text too.
  EXPECT_EQ(std::string(Text(restrictedGroup->repairMethod)), "如果您选择修复此项，我们将删除该URL及IP");
  EXPECT_EQ(std::string(Text(restrictedGroup->details[15])), "修复方式:如果您选择修复此项，我们将删除该URL及IP");
  EXPECT_EQ(std::string(Text(restrictedGroup->groupCode)), "O15");
  // A group shows the path of its first mapping only, here ads.example, although it also covers
  // spy.example. Its repair below still deletes both keys and leaves the trusted group's site10 in
  // place.
  EXPECT_EQ(std::string(Text(restrictedGroup->details[3])), "注册表路径:HKCU\\" + kDomains + "\\ads.example");
  EXPECT_NE(std::string(Text(restrictedGroup->keyPath)), std::string(Text(trustedGroup->keyPath)));
  EXPECT_EQ(Repair(m_module, restrictedGroup), 1);
  EXPECT_FALSE(KeyExists(kHkeyCurrentUser, kDomains + "\\ads.example"));
  EXPECT_FALSE(KeyExists(kHkeyCurrentUser, kDomains + "\\spy.example"));
  EXPECT_TRUE(KeyExists(kHkeyCurrentUser, kDomains + "\\site10.example"));
}

// The policy value switches the scan from the user's zones to the machine's. Both roots hold a
// site and a protocol default, so a scan that read both would give four items.
TEST_F(ZonesTest, MachineOnlySecurityReadsTheMachineZones) {
  machine::MachineBuilder builder;
  builder.Dword(kHkeyLocalMachine, "Software\\Policies\\Microsoft\\Windows\\CurrentVersion\\Internet Settings",
                "Security_HKLM_only", 1)
      .Dword(kHkeyCurrentUser, kDomains + "\\user.example", "*", 2)
      .Dword(kHkeyCurrentUser, kProtocolDefaults, "http", 2)
      .Dword(kHkeyLocalMachine, kDomains + "\\machine.example", "*", 2)
      .Dword(kHkeyLocalMachine, kProtocolDefaults, "ftp", 1);
  Scan(builder);
  // The comparison runs over all items, not one type, so a finding from the user's side would show
  // up as an extra text. Protocol defaults are listed before sites.
  EXPECT_EQ(Descriptions(m_scan.items), (std::vector<std::string>{"局域网等级", "*.machine.example"}));
  for (HIJACK_INFO* item : m_scan.items) EXPECT_EQ(item->rootKey, kHkeyLocalMachine);
}

}  // namespace
}  // namespace talvor

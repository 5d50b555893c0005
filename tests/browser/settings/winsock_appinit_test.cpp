// Winsock providers (from the registry catalogue or machine.json) and the
// AppInit_DLLs value.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/hijack_record.h"
#include "platform/codepage.h"
#include "platform/winsock.h"
#include "tests/browser/settings/fix_test_support.h"

namespace talvor {
namespace {

using platform::kHkeyLocalMachine;
using testing::FixScanResult;
using testing::Repair;
using testing::RepairLogText;
using testing::StoredText;

const char kWindows[] = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows";
const char kEntries[] =
    "SYSTEM\\CurrentControlSet\\Services\\WinSock2\\Parameters\\Protocol_Catalog9\\Catalog_Entries";

// A PackedCatalogItem as Windows stores it: the path, then WSAPROTOCOL_INFOW.
std::string PackedItem(const std::string& path, const std::u16string& name, uint32_t catalogId, int32_t chain,
                       const uint8_t id[16]) {
  // The buffer starts as zeros, so a path shorter than the field is NUL-terminated and every field
  // not set below reads as 0. The path must not be longer than kPackedPathSize, or the copy would
  // run into the protocol structure.
  std::string bytes(platform::kPackedPathSize + platform::kProtocolInfoWSize, '\0');
  std::memcpy(&bytes[0], path.data(), path.size());
  // The offsets that follow count from the start of the WSAPROTOCOL_INFOW structure, not of the
  // whole entry: provider identifier at 20, catalogue entry at 36, chain length at 40, protocol
  // name at 116.
  char* info = &bytes[platform::kPackedPathSize];
  std::memcpy(info + 20, id, 16);
  std::memcpy(info + 36, &catalogId, 4);
  std::memcpy(info + 40, &chain, 4);
  // The name is stored as UTF-16 with the low byte first, so U+5E7F becomes 7F 5E. The zeroed
  // buffer supplies the terminator.
  for (size_t i = 0; i < name.size(); ++i) {
    info[116 + 2 * i] = static_cast<char>(name[i] & 0xFF);
    info[117 + 2 * i] = static_cast<char>(name[i] >> 8);
  }
  return bytes;
}

// The first three groups of a GUID are stored with the low byte first: D3 0D A3 E7 reads as
// E7A30DD3, and 0B 6A as 6A0B. The last eight bytes appear in the text in stored order.
const uint8_t kTcpId[16] = {0xD3, 0x0D, 0xA3, 0xE7, 0x0B, 0x6A, 0xD1, 0x11,
                            0x99, 0x9F, 0x00, 0xA0, 0xC9, 0x1E, 0xC1, 0xB9};  // {E7A30DD3-6A0B-11D1-999F-00A0C91EC1B9}
const uint8_t kLspId[16] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                            0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10};

// Tests the parser alone, without a machine. It keeps %SystemRoot% as written; expanding the
// variable is left to the scan, as the catalogue test below shows. One byte less than the full
// entry is enough for a refusal.
TEST(WinsockCatalogue, PackedItemsParseAndShortOnesAreRefused) {
  const std::string bytes = PackedItem("%SystemRoot%\\system32\\mswsock.dll", u"MSAFD Tcpip [TCP/IP]", 1001, 1, kTcpId);
  platform::WinsockProvider p;
  ASSERT_TRUE(platform::ParsePackedCatalogItem(bytes, &p));
  EXPECT_EQ(p.path, "%SystemRoot%\\system32\\mswsock.dll");
  EXPECT_EQ(p.protocolName, "MSAFD Tcpip [TCP/IP]");
  EXPECT_EQ(p.catalogEntryId, 1001u);
  EXPECT_EQ(p.chainLength, 1);
  EXPECT_EQ(platform::ProviderIdText(p.providerId), "{E7A30DD3-6A0B-11D1-999F-00A0C91EC1B9}");
  // Later Windows versions append data: still one entry.
  EXPECT_TRUE(platform::ParsePackedCatalogItem(bytes + std::string(100, '\x01'), &p));
  EXPECT_FALSE(platform::ParsePackedCatalogItem(bytes.substr(0, bytes.size() - 1), &p));
  // A path field that fills its 260 bytes without a NUL is cut to 259.
  std::string unterminated = bytes;
  std::fill(unterminated.begin(), unterminated.begin() + platform::kPackedPathSize, 'x');
  ASSERT_TRUE(platform::ParsePackedCatalogItem(unterminated, &p));
  EXPECT_EQ(p.path, std::string(259, 'x'));
  // The text must convert back to the very bytes it came from, including the reordered groups. The
  // last line drops one digit from the final group, and the conversion fails.
  uint8_t back[16];
  ASSERT_TRUE(platform::ProviderIdFromText("{E7A30DD3-6A0B-11D1-999F-00A0C91EC1B9}", back));
  EXPECT_EQ(std::memcmp(back, kTcpId, 16), 0);
  EXPECT_FALSE(platform::ProviderIdFromText("{E7A30DD3-6A0B-11D1-999F-00A0C91EC1B}", back));
}

class WinsockTest : public ::testing::Test {
 protected:
  // The guard is declared before the module, so it is constructed first and destroyed last.
  testing::FixSettingsGuard m_settings;
  CFixModule m_module;
};

TEST_F(WinsockTest, TheRegistryCatalogueGivesOneShownProviderPerEntry) {
  machine::MachineBuilder builder;
  // The entries are planted out of order on purpose: the result must follow the key names, so
  // 000000000001 comes first. The third entry is too short to parse and is left out, which gives
  // two providers from three keys.
  builder
      .Value(kHkeyLocalMachine, std::string(kEntries) + "\\000000000002", "PackedCatalogItem", 3,
             PackedItem("C:\\Program Files\\Adware\\lsp.dll", u"\u5E7F\u544A LSP", 1002, 0, kLspId))
      .Value(kHkeyLocalMachine, std::string(kEntries) + "\\000000000001", "PackedCatalogItem", 3,
             PackedItem("%SystemRoot%\\system32\\mswsock.dll", u"MSAFD Tcpip [TCP/IP]", 1001, 1, kTcpId))
      .Value(kHkeyLocalMachine, std::string(kEntries) + "\\000000000003", "PackedCatalogItem", 3, "short")
      // The described catalogue is not used when the registry has one.
      .Json("/winsock", nlohmann::json::array({{{"name", "described"}, {"path", "c:\\d.dll"}}}));
  machine::ScopedPlatform scoped(builder.Open());
  FixScanResult scan;
  testing::FullScan(m_module, &scan);
  const auto providers = scan.OfGroup(16);
  ASSERT_EQ(providers.size(), 2u);
  EXPECT_EQ(std::string(Text(providers[0]->name)), "MSAFD Tcpip [TCP/IP]");
  // The scan expands the variable that the parser left in place: %SystemRoot% becomes C:\WINDOWS.
  // The path of the second provider contains no variable and is shown unchanged.
  EXPECT_EQ(std::string(Text(providers[0]->data)), "C:\\WINDOWS\\system32\\mswsock.dll");
  EXPECT_EQ(std::string(Text(providers[0]->clsid)), "{E7A30DD3-6A0B-11D1-999F-00A0C91EC1B9}");
  EXPECT_EQ(std::string(Text(providers[1]->name)), "广告 LSP");
  EXPECT_EQ(providers[1]->level, 3);
  EXPECT_EQ(std::string(Text(providers[1]->details[3])), "文件:C:\\Program Files\\Adware\\lsp.dll");
  EXPECT_EQ(std::string(Text(providers[1]->details[14])), kAdviceRefuseNetwork);
  // Unlike the start page findings, a provider carries no repair text, which fits a repair that
  // reports success without removing anything.
  EXPECT_TRUE(IsEmpty(providers[1]->details[15]));

  // Repair is reported done and leaves the provider installed.
  uint32_t claimed = 0;
  EXPECT_EQ(Repair(m_module, providers[1], &claimed), 1);
  EXPECT_EQ(claimed, 1u);
  std::string bytes;
  EXPECT_TRUE(testing::Stored(kHkeyLocalMachine, std::string(kEntries) + "\\000000000002", "PackedCatalogItem",
                              &bytes));
  char line[512];
  // The first pair of brackets is empty although the provider has a name; the line identifies it
  // by its identifier and file.
  ASSERT_EQ(m_module.WriteReportLine(providers[0], line, sizeof line), 1);
  EXPECT_EQ(std::string(line), "O10 - 未知 - Winsock LSP: [] [{E7A30DD3-6A0B-11D1-999F-00A0C91EC1B9}]"
                               "C:\\WINDOWS\\system32\\mswsock.dll\r\n");
}

// With no catalogue entries in the registry, the list comes from the described section. It is read
// once directly from the platform and once through the scan, so a fault in either step can be told
// apart.
TEST_F(WinsockTest, DescribedMachinesWithoutRegistryEntriesUseTheirWinsockSection) {
  machine::MachineBuilder builder;
  builder.Json("/winsock", nlohmann::json::array({{{"name", "MSAFD Tcpip [TCP/IP]"},
                                                    {"path", "%SystemRoot%\\system32\\mswsock.dll"},
                                                    {"catalogId", 1001},
                                                    {"providerId", "{E7A30DD3-6A0B-11D1-999F-00A0C91EC1B9}"}},
                                                   {{"name", "Layered"}, {"path", "c:\\lsp.dll"}, {"layered", true}}}));
  machine::ScopedPlatform scoped(builder.Open());
  std::vector<platform::WinsockProvider> providers;
  ASSERT_EQ(platform::Get().System().EnumWinsockProviders(&providers), 0);
  ASSERT_EQ(providers.size(), 2u);
  // The entry marked as layered gets chain length 0, the same value the registry test packs for
  // its layered provider. It has no identifier or catalogue number, and the scan lists it all the
  // same.
  EXPECT_EQ(providers[1].chainLength, 0);
  FixScanResult scan;
  testing::FullScan(m_module, &scan);
  const auto found = scan.OfGroup(16);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(std::string(Text(found[0]->clsid)), "{E7A30DD3-6A0B-11D1-999F-00A0C91EC1B9}");
  EXPECT_EQ(std::string(Text(found[1]->data)), "c:\\lsp.dll");
}

// Even with every bit of the mask set, the selective scan gives no item of group 16; the tests
// above obtain providers through the full scan.
TEST_F(WinsockTest, TheSelectiveScanNeverListsProviders) {
  machine::MachineBuilder builder;
  builder.Json("/winsock", nlohmann::json::array({{{"name", "Layered"}, {"path", "c:\\lsp.dll"}}}));
  machine::ScopedPlatform scoped(builder.Open());
  FixScanResult scan;
  testing::SelectiveScan(m_module, 0xFFFFFFFFu, &scan);
  EXPECT_TRUE(scan.OfGroup(16).empty());
}

// Only a truly empty or absent value is passed over as empty: three spaces still give a finding.
// The SysWOW64 path gives none although it names a DLL.
TEST(AppInitDlls, ValuesGiveAFindingUnlessEmptyAndTheRepairEmptiesThem) {
  struct Case {
    const char* stored;  // null: no value
    bool finding;
  } cases[] = {
      {nullptr, false},
      {"", false},
      {"   ", true},
      {"c:\\windows\\system32\\inject.dll", true},
      {"C:\\Windows\\SysWOW64\\hook.dll", false},
  };
  // Guard, machine, module and result are built afresh for each row, so neither a stored value nor
  // a finding carries over to the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "(none)");
    testing::FixSettingsGuard settings;
    machine::MachineBuilder builder;
    // A null row writes nothing, so the value is absent, which is a different state from the row
    // that stores an empty string.
    if (c.stored) builder.String(kHkeyLocalMachine, kWindows, "AppInit_DLLs", c.stored);
    machine::ScopedPlatform scoped(builder.Open());
    CFixModule module;
    FixScanResult scan;
    testing::SelectiveScan(module, 0x2, &scan);
    ASSERT_EQ(scan.items.size(), c.finding ? 1u : 0u);
    if (!c.finding) continue;
    HIJACK_INFO* item = scan.items[0];
    EXPECT_EQ(std::string(Text(item->groupCode)), "O20");
    EXPECT_EQ(std::string(Text(item->data)), c.stored);
    EXPECT_EQ(std::string(Text(item->details[2])), std::string("文件路径:") + c.stored);
    EXPECT_EQ(std::string(Text(item->details[3])), std::string("注册表路径:HKLM\\") + kWindows);
    EXPECT_EQ(std::string(Text(item->details[4])), "注册表名称:AppInit_DLLs");
    EXPECT_EQ(Repair(module, item), 1);
    // The repair empties the value and keeps it in the registry: a deleted one would not read as
    // "". The log entry below records the text it held before.
    EXPECT_EQ(StoredText(kHkeyLocalMachine, kWindows, "AppInit_DLLs"), "");
    EXPECT_NE(RepairLogText().find(std::string("Reg:SelValue: HKEY_LOCAL_MACHINE\\") + kWindows + " [AppInit_DLLs][" +
                                   c.stored + "]"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace talvor

// The report line and the machine line of a service.
#include <gtest/gtest.h>

#include "engine/settings.h"
#include "system/file_facts.h"
#include "tests/services/service_test_support.h"

namespace talvor {
namespace {

using namespace platform;
using machine::MachineBuilder;
using machine::ScopedPlatform;
using testing::Spec;

// Scans a machine of three services once per test and checks the lines that the module writes for
// the records found. SetUp has to describe the machine, open it and then scan, because the module
// reads the platform in use. The state in a report line is asked for when the line is written, so
// a service deleted after the scan still gets a line. Members are destroyed in reverse order, so
// the scan's records go before the platform they came from.
class SrvLinesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine::ServiceSpec ctf = Spec("C:\\WINDOWS\\system32\\ctfmon.exe -service", kServiceRunning, 7);
    ctf.description = "输入法服务";
    builder.Service("ctf", ctf)
        .File("C:\\WINDOWS\\system32\\ctfmon.exe", testing::VersionedPe())
        .Service("idle", Spec("C:\\idle.exe"))
        .Service("noimage", machine::ServiceSpec());
    platform = std::make_unique<ScopedPlatform>(builder.Open());
    scan = testing::ScanServices(module);
  }
  std::string ReportLine(const char* name, size_t size = 520) {
    // Filled with 'x' so that a missing end NUL is not hidden by zeroed memory. The result must be
    // 1 even when the line is cut.
    std::vector<char> buffer(size, 'x');
    EXPECT_EQ(module.WriteReportLine(testing::FindService(scan.items, name), buffer.data(), size), 1);
    return buffer.data();
  }
  testing::SettingsGuard settings;
  MachineBuilder builder;
  std::unique_ptr<ScopedPlatform> platform;
  CSrvModule module;
  testing::ScanResult scan;
};

TEST_F(SrvLinesTest, ReportLinesWithAndWithoutColour) {
  EXPECT_EQ(ReportLine("ctf"),
            "O23 - 未知 - Service: ctf [输入法服务] - C:\\WINDOWS\\system32\\ctfmon.exe -service - (running)\r\n");
  EXPECT_EQ(ReportLine("idle"), "O23 - 未知 - Service: idle [idle] - C:\\idle.exe - (not running)\r\n");
  // The setting takes effect on the next line written, without a new scan; the colour follows the
  // run state, sienna for running and slategray for not running.
  Settings().reportColor = 1;
  EXPECT_EQ(ReportLine("ctf"),
            "[color=sienna]O23 - 未知 - Service: ctf [输入法服务] - C:\\WINDOWS\\system32\\ctfmon.exe -service - "
            "(running)[/color]\r\n");
  EXPECT_EQ(ReportLine("idle"),
            "[color=slategray]O23 - 未知 - Service: idle [idle] - C:\\idle.exe - (not running)[/color]\r\n");
}

TEST_F(SrvLinesTest, ReportLineOfAServiceGoneSinceTheScanAndOfOtherRecords) {
  // Deleted after the scan: the state cannot be asked any more.
  {
    auto& services = Get().Services();
    ScHandle manager = 0, service = 0;
    services.OpenManager(kScManagerAllAccess, &manager);
    ASSERT_EQ(services.OpenService(manager, "idle", kServiceAllAccess, &service), 0);
    ASSERT_EQ(services.DeleteService(service), 0);
    services.CloseHandle(service);
    services.CloseHandle(manager);
  }
  EXPECT_EQ(ReportLine("idle"), "O23 - 未知 - Service: idle [idle] - C:\\idle.exe - (error)\r\n");
  EXPECT_EQ(ReportLine("ctf", 20), "O23 - 未知 - Servic");  // cut to the buffer (19 bytes and the NUL)
  char buffer[64];
  HIJACK_INFO* item = testing::FindService(scan.items, "ctf");
  item->group = 2;
  EXPECT_EQ(module.WriteReportLine(item, buffer, sizeof buffer), 0);
  EXPECT_EQ(module.WriteReportLine(nullptr, buffer, sizeof buffer), 0);
  // The group is put back so that the null buffer alone accounts for the 0.
  item->group = kSrvGroup;
  EXPECT_EQ(module.WriteReportLine(item, nullptr, 10), 0);
}

TEST_F(SrvLinesTest, MachineLines) {
  std::string text;
  ASSERT_EQ(module.WriteMachineLine(testing::FindService(scan.items, "ctf"), &text), 1);
  std::string md5;
  // The digest is taken from the file on the machine, so the expectation follows VersionedPe if
  // that changes. The path in this line has lost the "-service" argument that the report line
  // keeps.
  FileMd5Hex("C:\\WINDOWS\\system32\\ctfmon.exe", &md5, 33, kMd5LimitDefault);
  EXPECT_EQ(text, "O23 - SERVICE:ctf|C:\\WINDOWS\\system32\\ctfmon.exe|5.1.2600.5512|" +
                      std::to_string(testing::VersionedPe().size()) + "|" + md5 +
                      "|Microsoft Corporation|CTF Loader|\r\n");
  // Cleared so that the exact comparison holds whether the call appends or replaces.
  text.clear();
  ASSERT_EQ(module.WriteMachineLine(testing::FindService(scan.items, "idle"), &text), 1);
  EXPECT_EQ(text, "O23 - SERVICE:idle|C:\\idle.exe||0||||\r\n");  // a file that is not there
  text.clear();
  ASSERT_EQ(module.WriteMachineLine(testing::FindService(scan.items, "noimage"), &text), 1);
  EXPECT_EQ(text, "O23 - SERVICE:noimage|||0||||\r\n");
  EXPECT_EQ(module.WriteMachineLine(nullptr, &text), 0);
}

}  // namespace
}  // namespace talvor

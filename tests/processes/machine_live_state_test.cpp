// The live state of machine.json that the process scanners read: drivers,
// snapshot names, endpoint addresses, ended processes kept in
// machine-state.json.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/machine/machine_config.h"
#include "platform/machine/machine_processes.h"
#include "process_test_support.h"

namespace talvor {
namespace {

using machine::MachineConfig;
using machine::ParseMachineConfig;
using namespace testing;

TEST(MachineLiveState, DriversAndSnapshotNamesAreRead) {
  MachineConfig c;
  std::string error;
  ASSERT_TRUE(ParseMachineConfig(R"({"drivers": ["Beep", {"name": "Null", "state": "stopped"}, {"name": "X", "state": 7}],
                                     "processes": [{"pid": 4, "name": "System"}]})",
                                 "machine.json", &c, &error))
      << error;
  ASSERT_EQ(c.drivers.size(), 3u);
  EXPECT_EQ(c.drivers[0].state, 4u);  // a listed driver is loaded
  EXPECT_EQ(c.drivers[1].state, 1u);
  EXPECT_EQ(c.drivers[2].state, 7u);
  EXPECT_EQ(c.processes[0].name, "System");
}

TEST(MachineLiveState, BadLiveStateNamesTheFact) {
  const struct {
    const char* text;
    const char* where;
  } cases[] = {
      {R"({"drivers": [{"state": "running"}]})", "/drivers/0/name"},
      {R"({"drivers": [{"name": "a", "state": "asleep"}]})", "/drivers/0/state"},
      {R"({"drivers": {"name": "a"}})", "/drivers"},
      {R"({"tcp": [{"localAddress": "localhost"}]})", "/tcp/0/localAddress"},
      {R"({"udp": [{"localAddress": "1.2.3.256"}]})", "/udp/0/localAddress"},
      {R"({"tcp": [{"remoteAddress": "1.2.3"}]})", "/tcp/0/remoteAddress"},
      {R"({"processes": [{"pid": 5, "name": 7}]})", "/processes/0/name"},
  };
  for (const auto& c : cases) {
    MachineConfig config;
    std::string error;
    EXPECT_FALSE(ParseMachineConfig(c.text, "machine.json", &config, &error)) << c.text;
    EXPECT_NE(error.find(c.where), std::string::npos) << error;
  }
}

TEST(MachineLiveState, Ipv4AddressesAreDottedQuads) {
  platform::Ipv4Address address;
  ASSERT_TRUE(machine::ParseIpv4("192.168.0.254", &address));
  EXPECT_EQ(address.octets[0], 192);
  EXPECT_EQ(address.octets[3], 254);
  for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "1..2.3", "a.b.c.d", "1.2.3.4 ", "1234.1.1.1"})
    EXPECT_FALSE(machine::ParseIpv4(bad, &address)) << bad;
}

TEST(MachineLiveState, AnEndedProcessIsKeptInTheStateFile) {
  machine::MachineBuilder builder;
  builder.Process(Proc(300, "C:\\a.exe")).Process(Proc(301, "C:\\b.exe"));
  {
    machine::ScopedPlatform platform(builder.Open());
    auto& processes = platform::Get().Processes();
    platform::ScopedProcess process(processes, 300, platform::kProcessTerminate);
    ASSERT_TRUE(process);
    ASSERT_TRUE(processes.Terminate(process.Get(), 0));
    EXPECT_FALSE(processes.Terminate(process.Get(), 0));  // ended already
    EXPECT_EQ(processes.Open(300, platform::kProcessQueryInformation), 0u);
  }
  std::ifstream in(builder.Dir() + "/machine-state.json");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("\"endedProcesses\""), std::string::npos) << text.str();
  // machine.json itself is left as it was: the change is the state file's.
  std::ifstream config(builder.Dir() + "/machine.json");
  std::stringstream configText;
  configText << config.rdbuf();
  EXPECT_NE(configText.str().find("300"), std::string::npos);
}

TEST(MachineLiveState, EachFactNeedsItsAccessRight) {
  machine::MachineBuilder builder;
  builder.Process(Proc(300, "C:\\a.exe", "C:\\a.exe -x"));
  machine::ScopedPlatform platform(builder.Open());
  auto& processes = platform::Get().Processes();
  platform::ScopedProcess query(processes, 300, platform::kProcessQueryInformation);
  ASSERT_TRUE(query);
  std::string text;
  EXPECT_FALSE(processes.Terminate(query.Get(), 0));
  EXPECT_FALSE(processes.CommandLine(query.Get(), &text));  // reading memory needs the read right
  EXPECT_TRUE(processes.Owner(query.Get(), &text));
  EXPECT_FALSE(processes.FullImageName(query.Get(), &text));  // an XP machine has no such call
  platform::ScopedProcess read(processes, 300, platform::kProcessVmRead);
  EXPECT_TRUE(processes.CommandLine(read.Get(), &text));
  EXPECT_EQ(text, "C:\\a.exe -x");
}

}  // namespace
}  // namespace talvor

// A fault inside one scanning stage is contained: its message goes to the
// debugger output and the scan goes on with the next stage.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "platform/machine/machine_builder.h"
#include "platform/machine/machine_platform.h"
#include "talvor/talvor.h"

namespace talvor {
namespace {

// Forwards to a built machine, but every registry access fails with an
// exception, as a broken system call would.
class FaultyRegistryPlatform : public platform::IPlatform {
 public:
  explicit FaultyRegistryPlatform(std::unique_ptr<platform::IPlatform> inner)
      : m_inner(std::move(inner)) {}
  platform::IRegistry& Registry() override { throw std::runtime_error("registry fault"); }
  platform::IFileSystem& Files() override { return m_inner->Files(); }
  platform::ISystemInfo& System() override { return m_inner->System(); }
  platform::IVersionInfo& Versions() override { return m_inner->Versions(); }
  platform::IShellLinks& ShellLinks() override { return m_inner->ShellLinks(); }
  platform::IHelperLibraries& Helpers() override { return m_inner->Helpers(); }
  platform::IHostWindow& HostWindow() override { return m_inner->HostWindow(); }
  platform::IServices& Services() override { return m_inner->Services(); }
  platform::IProcesses& Processes() override { return m_inner->Processes(); }
  platform::INetwork& Network() override { return m_inner->Network(); }
  void SetScanning(bool scanning) override { m_inner->SetScanning(scanning); }
  bool AllowScanChange(const std::string& what) override { return m_inner->AllowScanChange(what); }

 private:
  std::unique_ptr<platform::IPlatform> m_inner;
};

std::vector<std::string> g_texts;
intptr_t CountingHost(void*, unsigned int msg, uintptr_t, intptr_t lparam) {
  if (msg == TALVOR_MSG_PROGRESS_TEXT) g_texts.push_back(reinterpret_cast<const char*>(lparam));
  return 0;
}

TEST(StageFaultTest, FaultInTheRunStageIsWrittenAndTheScanGoesOn) {
  machine::MachineBuilder builder;
  builder.String(platform::kHkeyLocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run",
                 "x", "c:\\x.exe");
  machine::ScopedPlatform scoped(std::make_unique<FaultyRegistryPlatform>(builder.Open()));
  machine::TakeDebugOutput();
  g_texts.clear();
  EngSetHostProc(&CountingHost);
  int window = 0;
  EXPECT_EQ(EngLoad(&window, 0), 0);
  EngSetHostProc(nullptr);

  std::vector<std::string> debug = machine::TakeDebugOutput();
  EXPECT_NE(std::find(debug.begin(), debug.end(), "m_run.Load( m_hijacks ) is exception."),
            debug.end());
  EXPECT_EQ(g_texts.size(), 6u) << "every stage after the fault still ran";
  EXPECT_EQ(EngCount(), 0);
}

}  // namespace
}  // namespace talvor

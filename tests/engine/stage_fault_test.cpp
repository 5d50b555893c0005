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
#include "tests/support/forwarding_platform.h"

namespace talvor {
namespace {

// Forwards to a built machine, but every registry access fails with an
// exception, as a broken system call would.
class FaultyRegistryPlatform : public testing::ForwardingPlatform {
 public:
  explicit FaultyRegistryPlatform(std::unique_ptr<platform::IPlatform> inner)
      : testing::ForwardingPlatform(std::move(inner)) {}
  platform::IRegistry& Registry() override { throw std::runtime_error("registry fault"); }

 private:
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

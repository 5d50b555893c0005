// The repair entry points over the engine's list: which slots they null or
// erase, matching by item id, and the repair log around each change.
#include <gtest/gtest.h>

#include <string>

#include "engine/engine.h"
#include "platform/machine/machine_builder.h"
#include "system/repair_log.h"
#include "talvor/talvor.h"

namespace talvor {
namespace {

const char kRun[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

class RepairDispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"first", "second", "third"})
      m_builder.String(platform::kHkeyCurrentUser, kRun, name, std::string("c:\\") + name + ".exe");
    m_platform = std::make_unique<machine::ScopedPlatform>(m_builder.Open());
    EngSetLoadDisabled(0, 0);
    ASSERT_EQ(EngLoad(nullptr, TALVOR_MODULE_RUN), 0);
    ASSERT_EQ(EngCount(), 3);
  }
  void TearDown() override { Engine().ClearList(); }

  HIJACK_INFO* At(uint32_t position) { return Engine().m_hijacks.at(position); }
  std::string RepairLogText() {
    std::string bytes;
    platform::EngineFolderAccess engineFolder;  // the log is in the engine's folder
    platform::Get().Files().ReadFile(RepairLog().Path(), &bytes);
    return bytes;
  }

  machine::MachineBuilder m_builder;
  std::unique_ptr<machine::ScopedPlatform> m_platform;
};

TEST_F(RepairDispatchTest, RemoveNullsTheSlotAndTheWalkSkipsIt) {
  HIJACK_INFO* first = At(0);
  HIJACK_INFO* third = At(2);
  ASSERT_EQ(EngRemove(At(1)), 1);
  EXPECT_EQ(Engine().m_hijacks.size(), 3u);
  EXPECT_EQ(At(1), nullptr);
  EXPECT_EQ(EngCount(), 2);
  uint32_t position = 0;
  HIJACK_INFO* item = nullptr;
  ASSERT_EQ(EngGetNext(&position, &item), 1);
  EXPECT_EQ(item, first);
  ASSERT_EQ(EngGetNext(&position, &item), 1);
  EXPECT_EQ(item, third);
  EXPECT_EQ(position, 3u);
  EXPECT_NE(RepairLogText().find("Reg:DelValue: HKEY_CURRENT_USER\\" + std::string(kRun) +
                                 " [second][c:\\second.exe]\r\n"),
            std::string::npos);
}

TEST_F(RepairDispatchTest, DisableWithDropErasesTheSlot) {
  HIJACK_INFO* third = At(2);
  ASSERT_EQ(EngDisable(At(1), 1), 1);
  ASSERT_EQ(Engine().m_hijacks.size(), 2u);
  EXPECT_EQ(At(1), third);
  // Its change reaches the repair log as well.
  EXPECT_NE(RepairLogText().find("[second][c:\\second.exe]"), std::string::npos);
}

TEST_F(RepairDispatchTest, DisableWithoutDropKeepsTheList) {
  HIJACK_INFO* second = At(1);
  ASSERT_EQ(EngDisable(second, 0), 1);
  EXPECT_EQ(EngCount(), 3);
  EXPECT_EQ(second->ticked, 0u);
  // The same record can be enabled again, and enable leaves the list alone.
  ASSERT_EQ(EngEnable(second), 1);
  EXPECT_EQ(second->ticked, 1u);
  EXPECT_EQ(EngCount(), 3);
}

TEST_F(RepairDispatchTest, ACopyOfTheRecordFindsTheListRecordById) {
  HIJACK_INFO copy = *At(2);  // a host's own copy: same id, other address
  ASSERT_EQ(EngRemove(&copy), 1);
  EXPECT_EQ(At(2), nullptr);
  EXPECT_EQ(EngCount(), 2);
}

TEST_F(RepairDispatchTest, DeleteOfADisabledEntryErasesItsSlot) {
  ASSERT_EQ(EngDisable(At(0), 1), 1);
  EngSetLoadDisabled(1, 0);
  ASSERT_EQ(EngLoad(nullptr, TALVOR_MODULE_RUN), 0);
  EngSetLoadDisabled(0, 0);
  HIJACK_INFO* disabled = nullptr;
  for (HIJACK_INFO* record : Engine().m_hijacks)
    if (record && record->ticked == 0) disabled = record;
  ASSERT_NE(disabled, nullptr);
  size_t before = Engine().m_hijacks.size();
  ASSERT_EQ(EngDelete(disabled), 1);
  EXPECT_EQ(Engine().m_hijacks.size(), before - 1);
}

}  // namespace
}  // namespace talvor

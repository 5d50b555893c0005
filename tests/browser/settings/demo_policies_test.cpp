// The SpeedBar adware of the demo machine, through the engine's C interface
// on a copy of it: one finding in each policy and extension group, the
// unsafe plug-ins listed by both stages of a whole scan, and repairs that a
// second process sees.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>

#include "talvor/talvor.h"

namespace {

namespace fs = std::filesystem;

std::string Field(const ENG_STRING& field) { return field.str ? field.str : ""; }

class DemoPoliciesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base = fs::temp_directory_path() / ("talvor-policies-demo-" + std::to_string(::getpid()));
    fs::remove_all(base);
    machine = base / "demo-xp";
    const fs::path source = fs::path(TALVOR_SOURCE_DIR) / "examples" / "demo-xp";
    fs::create_directories(machine);
    fs::copy_file(source / "machine.json", machine / "machine.json");
    fs::copy(source / "registry", machine / "registry", fs::copy_options::recursive);
    fs::copy(source / "drive_c", machine / "drive_c", fs::copy_options::recursive);
    ASSERT_EQ(EngSetMachine(machine.c_str()), 1);
  }
  void TearDown() override {
    EngSetLoadDisabled(0, 0);
    fs::remove_all(base);
  }
  // Items by group code (the codes of the groups under test only).
  std::multimap<std::string, HIJACK_INFO*> Listed() {
    std::multimap<std::string, HIJACK_INFO*> found;
    uint32_t position = 0;
    HIJACK_INFO* item = nullptr;
    while (EngGetNext(&position, &item)) found.emplace(Field(item->groupCode), item);
    return found;
  }
  HIJACK_INFO* One(const std::string& code) {
    auto found = Listed();
    return found.count(code) == 1 ? found.find(code)->second : nullptr;
  }
  fs::path base, machine;
};

TEST_F(DemoPoliciesTest, EachGroupFindsTheAdwaresEntries) {
  EngSetLoadDisabled(0, 1);
  ASSERT_EQ(EngLoad(nullptr, 0), 0);
  const auto found = Listed();
  for (const char* code : {"O2", "O3", "O5", "O6", "O7", "O8", "O9", "O11", "O12", "O16", "O18", "O26", "O29"}) {
    SCOPED_TRACE(code);
    // The plug-in stage lists the adware's helper object and toolbar, and
    // Java's helper object (rated safe); the settings stage lists the
    // adware's two registrations again, without their class.
    const std::string group = code;
    EXPECT_EQ(found.count(code), group == "O2" ? 3u : group == "O3" ? 2u : 1u);
  }
  size_t registrations = 0;
  for (const char* code : {"O2", "O3"})
    for (auto [it, end] = found.equal_range(code); it != end; ++it)
      if (Field(it->second->clsid).empty()) ++registrations;
  EXPECT_EQ(registrations, 2u);
  EXPECT_EQ(Field(One("O9")->name), "SpeedBar Search");
  EXPECT_EQ(Field(One("O18")->data), "C:\\Program Files\\SpeedBar\\sbproto.dll");
  EXPECT_EQ(Field(One("O16")->value), "http://dl.speedbar.example/sbctl.cab");
  EXPECT_EQ(Field(One("O26")->description), "SpeedBar preloader");
  // Without the extra scans the scheduler and the hook are not looked at.
  EngSetLoadDisabled(0, 0);
  ASSERT_EQ(EngLoad(nullptr, TALVOR_MODULE_BROWSER), 0);
  EXPECT_EQ(Listed().count("O26"), 0u);
  EXPECT_EQ(Listed().count("O29"), 0u);
}

TEST_F(DemoPoliciesTest, RepairsTakeThePoliciesAndTheRegistrations) {
  ASSERT_EQ(EngLoad(nullptr, TALVOR_MODULE_BROWSER), 0);
  // The browser stage alone lists the unknown plug-ins as registrations.
  ASSERT_NE(One("O3"), nullptr);
  EXPECT_EQ(Field(One("O3")->filePath), "C:\\Program Files\\SpeedBar\\speedbar.dll");
  for (const char* code : {"O5", "O6", "O7", "O8", "O3"}) {
    SCOPED_TRACE(code);
    HIJACK_INFO* item = One(code);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(EngRemove(item), 1);
  }
  ASSERT_EQ(EngSetMachine(machine.c_str()), 1);  // what a second process sees
  ASSERT_EQ(EngLoad(nullptr, TALVOR_MODULE_BROWSER), 0);
  const auto after = Listed();
  for (const char* code : {"O5", "O6", "O7", "O8", "O3"}) EXPECT_EQ(after.count(code), 0u) << code;
  EXPECT_EQ(after.count("O9"), 1u);
  // The toolbar's file stays: only its registration went.
  EXPECT_TRUE(fs::exists(machine / "drive_c" / "Program Files" / "SpeedBar" / "speedbar.dll"));
}

}  // namespace

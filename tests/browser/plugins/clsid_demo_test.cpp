// The plug-ins of the demo machine, through the engine's C interface on a
// copy of it: Java's stock helper object rated safe, the planted one
// unknown; removing the planted one takes its key and its DLL, and a second
// process sees the change.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "platform/platform.h"
#include "talvor/talvor.h"

namespace {

namespace fs = std::filesystem;

const std::string kBhoKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects\\";
const std::string kPlanted = "{5C8B2A2D-9F3E-4B6C-8D1A-7E2F3C4B5A69}";
const std::string kJava = "{761497BB-D6F0-462C-B6EB-D4DAF1D92D43}";

// A null str reads as empty, because building a std::string from a null pointer is undefined.
std::string Field(const ENG_STRING& field) { return field.str ? field.str : ""; }

class ClsidDemoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side out of each other's folders;
    // remove_all then clears what an earlier process with the same id left behind.
    base = fs::temp_directory_path() / ("talvor-plugins-demo-" + std::to_string(::getpid()));
    fs::remove_all(base);
    machine = base / "demo-xp";
    home = base / "home";
    const fs::path source = fs::path(TALVOR_SOURCE_DIR) / "examples" / "demo-xp";
    fs::create_directories(machine);
    fs::copy_file(source / "machine.json", machine / "machine.json");
    fs::copy(source / "registry", machine / "registry", fs::copy_options::recursive);
    fs::copy(source / "drive_c", machine / "drive_c", fs::copy_options::recursive);
    // The home folder starts with Libclsid.dat alone, so the log compared in the test can hold
    // only what this test's removal wrote.
    fs::create_directories(home);
    fs::copy_file(fs::path(TALVOR_HOME_DIR) / "Libclsid.dat", home / "Libclsid.dat");
    setenv("TALVOR_HOME", home.c_str(), 1);
    ASSERT_EQ(EngSetMachine(machine.c_str()), 1);
  }
  void TearDown() override {
    setenv("TALVOR_HOME", TALVOR_HOME_DIR, 1);
    fs::remove_all(base);
  }
  HIJACK_INFO* Find(const std::string& classId) {
    // The position starts at 0 and is carried from call to call by EngGetNext. The record returned
    // is the engine's own, which is why it can be handed to EngRemove.
    uint32_t position = 0;
    HIJACK_INFO* item = nullptr;
    while (EngGetNext(&position, &item))
      if (Field(item->clsid) == classId) return item;
    return nullptr;
  }
  // Asks the platform's registry directly instead of the engine's item list, so it shows what the
  // machine holds. OpenKey returns 0 on success, and only then is there a handle to close.
  bool KeyThere(const std::string& key) {
    auto& registry = talvor::platform::Get().Registry();
    talvor::platform::KeyHandle handle = 0;
    if (registry.OpenKey(talvor::platform::kHkeyLocalMachine, key, talvor::platform::kKeyRead, &handle) != 0)
      return false;
    registry.CloseKey(handle);
    return true;
  }
  fs::path base, machine, home;
};

TEST_F(ClsidDemoTest, ThePlantedHelperObjectIsFoundAndRemoved) {
  ASSERT_EQ(EngLoad(nullptr, TALVOR_MODULE_PLUGINS), 0);
  EXPECT_EQ(EngCount(), 3);  // with the SpeedBar toolbar of the user
  const HIJACK_INFO* java = Find(kJava);
  ASSERT_NE(java, nullptr);
  EXPECT_EQ(java->level, 1);
  EXPECT_EQ(Field(java->description), "Java 插件 SSV 助手");
  HIJACK_INFO* planted = Find(kPlanted);
  ASSERT_NE(planted, nullptr);
  EXPECT_EQ(planted->level, 3);
  EXPECT_EQ(Field(planted->name), "IE Accelerator");
  EXPECT_EQ(Field(planted->filePath), "C:\\WINDOWS\\system32\\iehlpr32.dll");
  EXPECT_EQ(Field(planted->details[7]), "文件版本:1.0.0.4");

  ASSERT_EQ(EngRemove(planted), 1);
  ASSERT_EQ(EngSetMachine(machine.c_str()), 1);  // what a second process sees
  EXPECT_FALSE(KeyThere(kBhoKey + kPlanted));
  EXPECT_TRUE(KeyThere(kBhoKey + kJava));
  EXPECT_FALSE(fs::exists(machine / "drive_c" / "WINDOWS" / "system32" / "iehlpr32.dll"));
  std::ifstream in(home / "Kovo.log", std::ios::binary);
  std::stringstream log;
  log << in.rdbuf();
  // The whole log is compared, so the order counts: the file line comes before the registry line,
  // each ended by CR LF.
  EXPECT_EQ(log.str(), "File: C:\\WINDOWS\\system32\\iehlpr32.dll\r\nReg:DelKey: HKEY_LOCAL_MACHINE\\" + kBhoKey +
                           kPlanted + "\r\n");
  // A new scan of the changed machine finds one item fewer: 3 - 1 = 2.
  ASSERT_EQ(EngLoad(nullptr, TALVOR_MODULE_PLUGINS), 0);
  EXPECT_EQ(EngCount(), 2);
}

}  // namespace

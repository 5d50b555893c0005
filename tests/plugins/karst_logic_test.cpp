#include "plugins/karst_logic.h"

#include <gtest/gtest.h>

#include "tests/plugins/fake_helper_files.h"

namespace talvor::plugins {
namespace {

using testing::FakeHelperFiles;
using testing::ScopedHelperFiles;

TEST(KarstForceDelete, RemovesProtectedFiles) {
  const struct {
    const char* what;
    bool readOnly, denied, locked;
    bool gone;
  } cases[] = {
      {"plain", false, false, false, true},
      {"read-only", true, false, false, true},
      {"access denied", false, true, false, true},
      {"read-only and access denied", true, true, false, true},
      {"held open", false, false, true, false},
  };
  for (const auto& c : cases) {
    FakeHelperFiles files;
    files.files["C:\\x\\evil.lnk"] = {"bytes", c.readOnly, c.denied, c.locked};
    EXPECT_EQ(ForceDelete(files, "C:\\x\\evil.lnk"), c.gone) << c.what;
    EXPECT_EQ(files.FileExists("C:\\x\\evil.lnk"), !c.gone) << c.what;
    EXPECT_EQ(files.grants, c.denied ? 1 : 0) << c.what;  // access granted only when refused
  }
}

TEST(KarstForceDelete, MissingFileCountsAsGoneEmptyPathDoesNot) {
  FakeHelperFiles files;
  EXPECT_TRUE(ForceDelete(files, "C:\\x\\never.txt"));
  EXPECT_FALSE(ForceDelete(files, ""));
}

TEST(KarstEntryPoints, DriverFramesTheRemoval) {
  using LoadProc = int (*)(int, int);
  using KillProc = int (*)(const char*, int, int);
  using UnloadProc = int (*)();
  auto load = reinterpret_cast<LoadProc>(KarstHelperProc("LoadFileKillDriver"));
  auto kill = reinterpret_cast<KillProc>(KarstHelperProc("KillFile"));
  auto unload = reinterpret_cast<UnloadProc>(KarstHelperProc("UnLoadMyDriver"));
  ASSERT_TRUE(load && kill && unload);
  EXPECT_EQ(KarstHelperProc("KillProcess"), nullptr);

  FakeHelperFiles files;
  files.files["C:\\WINDOWS\\system32\\drivers\\etc\\hosts"] = {"127.0.0.1 x", true, true, false};
  files.files["C:\\busy.txt"] = {"b", false, false, true};
  ScopedHelperFiles scoped(&files);
  EXPECT_EQ(load(1, 1), 1);
  EXPECT_TRUE(KillDriverLoaded());
  EXPECT_EQ(kill("C:\\WINDOWS\\system32\\drivers\\etc\\hosts", 1, 0), 1);
  EXPECT_FALSE(files.FileExists("C:\\WINDOWS\\system32\\drivers\\etc\\hosts"));
  EXPECT_EQ(kill("C:\\busy.txt", 1, 0), 0);  // not reported as removed
  EXPECT_EQ(kill(nullptr, 1, 0), 0);
  EXPECT_EQ(kill("", 1, 0), 0);
  EXPECT_EQ(unload(), 1);
  EXPECT_FALSE(KillDriverLoaded());
}

TEST(KarstEntryPoints, WithoutFileAccessNothingIsRemoved) {
  ScopedHelperFiles scoped(nullptr);
  EXPECT_EQ(KillFile("C:\\x.txt", 1, 0), 0);
}

}  // namespace
}  // namespace talvor::plugins

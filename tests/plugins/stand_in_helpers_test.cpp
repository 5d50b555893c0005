// The helper stand-ins of the machine backend, reached the way the engine
// reaches them: through the platform's helper libraries in the engine's folder.
#include "platform/machine/helpers/stand_in_helpers.h"

#include <gtest/gtest.h>

#include "platform/machine/machine_builder.h"
#include "plugins/helper_text.h"
#include "plugins/trust_logic.h"
#include "system/trust.h"

namespace talvor {
namespace {

using machine::MachineBuilder;
using machine::ScopedPlatform;

const std::string kProgram = "program bytes";
const std::string kMakerFile = "the suite's own file";

void AddTrustHelper(MachineBuilder& builder) {
  builder.EngineFile("Kovoverify.dll", "marker")
      .EngineFile(plugins::kTrustCatalogueName, "trusted " + plugins::Md5Hex(kProgram) +
                                                    "\nmaker " + plugins::Md5Hex(kMakerFile) + "\n");
}

TEST(TrustStandIn, HelperAnswersFromTheCatalogue) {
  machine::RegisterStandInHelpers();
  MachineBuilder builder;
  AddTrustHelper(builder);
  builder.File("C:\\Program Files\\App\\app.exe", kProgram)
      .File("C:\\Program Files\\Kovo\\kovo.exe", kMakerFile)
      .File("C:\\Temp\\other.exe", "unknown bytes");
  ScopedPlatform scoped(builder.Open());
  CTrustQuery trust;
  EXPECT_EQ(trust.CheckFileTrustA("C:\\Program Files\\App\\app.exe"), 1u);
  EXPECT_TRUE(trust.Loaded());
  EXPECT_EQ(trust.CheckFileTrustA("c:\\program files\\app\\APP.EXE"), 1u);  // machine paths: any case
  EXPECT_EQ(trust.ValidateKovoResourceSignA("C:\\Program Files\\App\\app.exe"), 0u);
  EXPECT_EQ(trust.CheckFileTrustA("C:\\Program Files\\Kovo\\kovo.exe"), 1u);
  EXPECT_EQ(trust.ValidateKovoResourceSignA("C:\\Program Files\\Kovo\\kovo.exe"), 1u);
  EXPECT_EQ(trust.CheckFileTrustA("C:\\Temp\\other.exe"), 0u);
  EXPECT_EQ(trust.CheckFileTrustA("C:\\Temp\\missing.exe"), 0u);
}

TEST(TrustStandIn, HelperMissingAnswersNo) {
  machine::RegisterStandInHelpers();
  MachineBuilder builder;
  builder.EngineFile(plugins::kTrustCatalogueName, "trusted " + plugins::Md5Hex(kProgram) + "\n")
      .File("C:\\app.exe", kProgram);
  ScopedPlatform scoped(builder.Open());
  CTrustQuery trust;
  EXPECT_EQ(trust.CheckFileTrustA("C:\\app.exe"), 0u);
  EXPECT_FALSE(trust.Loaded());
}

TEST(KarstStandIn, KillFileRemovesProtectedFilesOfTheMachine) {
  machine::RegisterStandInHelpers();
  MachineBuilder builder;
  builder.EngineFile("Karst.dll", "marker")
      .File("C:\\Documents and Settings\\u\\Desktop\\IE.lnk", "link",
            platform::kFileAttributeReadonly | platform::kFileAttributeHidden)
      .DenyFileAccess("C:\\Documents and Settings\\u\\Desktop\\IE.lnk")
      .File("C:\\keep.txt", "stays");
  ScopedPlatform scoped(builder.Open());
  auto& helpers = platform::Get().Helpers();
  const platform::LibraryHandle karst =
      helpers.Load(platform::Get().System().GetEngineFolder() + "Karst.dll");
  ASSERT_NE(karst, 0u);
  auto load = reinterpret_cast<int (*)(int, int)>(helpers.GetProc(karst, "LoadFileKillDriver"));
  auto kill = reinterpret_cast<int (*)(const char*, int, int)>(helpers.GetProc(karst, "KillFile"));
  auto unload = reinterpret_cast<int (*)()>(helpers.GetProc(karst, "UnLoadMyDriver"));
  ASSERT_TRUE(load && kill && unload);
  EXPECT_EQ(load(1, 1), 1);
  EXPECT_EQ(kill("C:\\Documents and Settings\\u\\Desktop\\IE.lnk", 1, 0), 1);
  EXPECT_EQ(unload(), 1);
  helpers.Free(karst);

  platform::FileInfo info;
  EXPECT_NE(platform::Get().Files().GetInfo("C:\\Documents and Settings\\u\\Desktop\\IE.lnk", &info),
            platform::kErrorSuccess);
  EXPECT_EQ(platform::Get().Files().GetInfo("C:\\keep.txt", &info), platform::kErrorSuccess);
}

TEST(KarstStandIn, HelperMissingOrEntryPointMissing) {
  machine::RegisterStandInHelpers();
  MachineBuilder builder;
  builder.EngineFile("Kovoverify.dll", "marker");
  ScopedPlatform scoped(builder.Open());
  auto& helpers = platform::Get().Helpers();
  const std::string folder = platform::Get().System().GetEngineFolder();
  EXPECT_EQ(helpers.Load(folder + "Karst.dll"), 0u);  // no file in the engine's folder
  const platform::LibraryHandle trust = helpers.Load(folder + "Kovoverify.dll");
  ASSERT_NE(trust, 0u);
  EXPECT_EQ(helpers.GetProc(trust, "KillFile"), nullptr);  // another helper's entry point
  EXPECT_NE(helpers.GetProc(trust, "CheckFileTrustA"), nullptr);
  helpers.Free(trust);
}

}  // namespace
}  // namespace talvor

// The helper stand-ins of the machine backend, reached the way the engine
// reaches them: through the platform's helper libraries in the engine's folder.
#include "platform/machine/helpers/stand_in_helpers.h"

#include <gtest/gtest.h>

#include "platform/machine/machine_builder.h"
#include "plugins/helper_text.h"
#include "plugins/root_store.h"
#include "plugins/trust_logic.h"
#include "tests/plugins/signed_files.h"
#include "system/trust.h"

namespace talvor {
namespace {

using machine::MachineBuilder;
using plugins::testing::StoredBlob;
using machine::ScopedPlatform;

TEST(TrustStandIn, HelperChecksSignaturesAgainstTheMachinesRoots) {
  std::string error;
  const std::string signed_ = plugins::testing::SignedFilesFolder(&error);
  ASSERT_FALSE(signed_.empty()) << error;
  const std::string rootDer =
      plugins::testing::CommandOutput("openssl x509 -in '" + signed_ + "/ca.pem' -outform DER");
  machine::RegisterStandInHelpers();
  MachineBuilder builder;
  builder.EngineFile("Kovoverify.dll", "marker")
      .Value(platform::kHkeyLocalMachine, std::string(plugins::kRootStoreKey) + "\\0123ABCD", "Blob",
             platform::kRegBinary, StoredBlob(rootDer))
      .File("C:\\Program Files\\App\\app.exe", plugins::testing::ReadHostFile(signed_ + "/valid.exe"))
      .File("C:\\Temp\\other.exe", plugins::testing::ReadHostFile(signed_ + "/untrusted.exe"))
      .File("C:\\Temp\\plain.exe", plugins::testing::ReadHostFile(signed_ + "/unsigned.exe"))
      .File("C:\\Temp\\listed.exe", plugins::testing::ReadHostFile(signed_ + "/listed-by-id.exe"))
      .File("C:\\WINDOWS\\system32\\CatRoot\\{F750E6C3-38EE-11D1-85E5-00C04FC295EE}\\test.cat",
            plugins::testing::ReadHostFile(signed_ + "/listed.cat"));
  ScopedPlatform scoped(builder.Open());
  CTrustQuery trust;
  EXPECT_EQ(trust.CheckFileTrustA("C:\\Program Files\\App\\app.exe"), 1u);
  EXPECT_TRUE(trust.Loaded());
  EXPECT_EQ(trust.CheckFileTrustA("c:\\program files\\app\\APP.EXE"), 1u);  // machine paths: any case
  EXPECT_EQ(trust.ValidateKovoResourceSignA("C:\\Program Files\\App\\app.exe"), 0u);
  EXPECT_EQ(trust.CheckFileTrustA("C:\\Temp\\other.exe"), 0u);
  EXPECT_EQ(trust.CheckFileTrustA("C:\\Temp\\missing.exe"), 0u);

  const struct {
    const char* path;
    bool answered;
    const char* state;
    const char* signer;
  } cases[] = {
      {"C:\\Program Files\\App\\app.exe", true, "valid", "Talvor Test Publisher"},
      {"C:\\Temp\\other.exe", true, "untrusted root", "Stranger Ltd"},
      {"C:\\Temp\\plain.exe", true, "unsigned", ""},
      {"C:\\Temp\\listed.exe", true, "valid", "Talvor Test Publisher"},  // by the system catalog
      {"C:\\Temp\\missing.exe", false, "", ""},
  };
  for (const auto& c : cases) {
    std::string state = "x", signer = "x";
    EXPECT_EQ(trust.QueryFileSigner(c.path, &state, &signer), c.answered) << c.path;
    EXPECT_EQ(state, c.state) << c.path;
    EXPECT_EQ(signer, c.signer) << c.path;
  }
}

TEST(TrustStandIn, HelperMissingAnswersNo) {
  machine::RegisterStandInHelpers();
  MachineBuilder builder;
  builder.File("C:\\app.exe", "program bytes");
  ScopedPlatform scoped(builder.Open());
  CTrustQuery trust;
  EXPECT_EQ(trust.CheckFileTrustA("C:\\app.exe"), 0u);
  std::string state, signer;
  EXPECT_FALSE(trust.QueryFileSigner("C:\\app.exe", &state, &signer));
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

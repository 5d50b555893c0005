// The shipped libtalvor.so and talvor program pay only for what a command
// uses: a scan that checks no signature maps neither libcrypto nor
// libcpp-httplib, the first signature check loads the signature module and
// answers as the engine linked with the check directly does, and a missing
// module is told once and answers as without the trust library.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/machine/helpers/stand_in_helpers.h"
#include "platform/machine/machine_builder.h"
#include "plugins/root_store.h"
#include "system/trust.h"
#include "tests/plugins/signed_files.h"

namespace talvor {
namespace {

namespace fs = std::filesystem;
using machine::MachineBuilder;
using plugins::testing::StoredBlob;
using plugins::testing::CommandOutput;
using plugins::testing::ReadHostFile;

const char kRunKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::string kShippedLibrary = TALVOR_BINARY_DIR "/libtalvor.so";

struct ProbeResult {
  bool ran = false;
  std::string output;
  std::vector<std::string> items;                          // "NAME level N"
  std::map<std::string, std::vector<std::string>> facts;  // by item name
  std::vector<std::string> warnings;
  std::vector<std::string> laterWarnings;  // of the opens after the first
  std::map<std::string, int> mapped;
};

// Scans `machine` with the library at `library`, in a process of its own,
// opening it `opens` times.
ProbeResult Probe(const std::string& library, const MachineBuilder& machine, int opens = 1) {
  ProbeResult result;
  result.output = CommandOutput("TALVOR_HOME='" + machine.HomeDir() + "' '" TALVOR_LIBRARY_PROBE "' '" + library +
                                "' '" + machine.Dir() + "' " + std::to_string(opens) + " 2>&1; echo exit=$?");
  std::istringstream lines(result.output);
  std::string line, item;
  while (std::getline(lines, line)) {
    if (line.rfind("item ", 0) == 0) {
      result.items.push_back(line.substr(5));
      item = line.substr(5, line.rfind(" level ") - 5);
    } else if (line.rfind("fact ", 0) == 0) {
      result.facts[item].push_back(line.substr(5));
    } else if (line.rfind("warning ", 0) == 0) {
      result.warnings.push_back(line.substr(8));
    } else if (line.rfind("again ", 0) == 0) {
      result.laterWarnings.push_back(line.substr(6));
    } else if (line.rfind("mapped ", 0) == 0) {
      const size_t space = line.rfind(' ');
      result.mapped[line.substr(7, space - 7)] = std::stoi(line.substr(space + 1));
    } else if (line == "exit=0") {
      result.ran = true;
    }
  }
  return result;
}

struct RunFile {
  const char* entry;
  const char* path;
  const char* source;  // file of the signed set; null: the file is missing
};
const RunFile kRunFiles[] = {
    {"Valid", "C:\\Program Files\\App\\app.exe", "valid.exe"},
    {"Untrusted", "C:\\Temp\\other.exe", "untrusted.exe"},
    {"Plain", "C:\\Temp\\plain.exe", "unsigned.exe"},
    {"Listed", "C:\\Temp\\listed.exe", "listed-by-id.exe"},
};

// A machine whose Run entries name the signed test programs, with the test
// CA among the machine's roots and a catalog that lists one program; with
// or without the trust library's file in the engine's folder.
void AddSignedMachine(MachineBuilder* builder, const std::string& signedFolder, bool trustLibrary) {
  if (trustLibrary) builder->EngineFile("Kovoverify.dll", "marker");
  const std::string rootDer = CommandOutput("openssl x509 -in '" + signedFolder + "/ca.pem' -outform DER");
  builder->Value(platform::kHkeyLocalMachine, std::string(plugins::kRootStoreKey) + "\\0123ABCD", "Blob",
                 platform::kRegBinary, StoredBlob(rootDer));
  builder->File("C:\\WINDOWS\\system32\\CatRoot\\{F750E6C3-38EE-11D1-85E5-00C04FC295EE}\\test.cat",
                ReadHostFile(signedFolder + "/listed.cat"));
  for (const RunFile& file : kRunFiles) {
    builder->File(file.path, ReadHostFile(signedFolder + "/" + file.source));
    builder->String(platform::kHkeyLocalMachine, kRunKey, file.entry, std::string("\"") + file.path + "\"");
  }
}

std::string SignedFolderOrFail() {
  std::string error;
  const std::string folder = plugins::testing::SignedFilesFolder(&error);
  EXPECT_FALSE(folder.empty()) << error;
  return folder;
}

// A machine whose one Run entry names a file that is not there: its
// signature is asked for, but there is nothing to check.
void AddMissingFileMachine(MachineBuilder* builder) {
  builder->EngineFile("Kovoverify.dll", "marker")
      .String(platform::kHkeyLocalMachine, kRunKey, "Gone", "\"C:\\Program Files\\Gone\\gone.exe\" /quiet")
      .Folder("C:\\Program Files\\Gone");
  builder->Build();
}

TEST(ShippedLibrary, ScanWithoutSignatureChecksMapsNeitherCryptoNorHttp) {
  MachineBuilder builder;
  AddMissingFileMachine(&builder);
  const ProbeResult probe = Probe(kShippedLibrary, builder);
  ASSERT_TRUE(probe.ran) << probe.output;
  ASSERT_EQ(probe.items.size(), 1u) << probe.output;  // the scan ran; the facts asked for the signature
  EXPECT_EQ(probe.mapped.at("libcrypto"), 0) << probe.output;
  EXPECT_EQ(probe.mapped.at("libcpp-httplib"), 0) << probe.output;
  EXPECT_EQ(probe.mapped.at("talvor-signatures"), 0) << probe.output;
  EXPECT_TRUE(probe.warnings.empty()) << probe.output;
}

TEST(ShippedLibrary, SignatureCheckLoadsTheModuleAndGivesTheDirectVerdicts) {
  const std::string signedFolder = SignedFolderOrFail();
  ASSERT_FALSE(signedFolder.empty());
  MachineBuilder builder;
  AddSignedMachine(&builder, signedFolder, true);
  builder.Build();
  const ProbeResult probe = Probe(kShippedLibrary, builder);
  ASSERT_TRUE(probe.ran) << probe.output;
  EXPECT_EQ(probe.mapped.at("talvor-signatures"), 1) << probe.output;
  EXPECT_EQ(probe.mapped.at("libcrypto"), 1) << probe.output;
  EXPECT_EQ(probe.mapped.at("libcpp-httplib"), 0) << probe.output;
  EXPECT_TRUE(probe.warnings.empty()) << probe.output;

  // The same questions to the engine linked with the check directly.
  machine::RegisterStandInHelpers();
  machine::ScopedPlatform scoped(builder.Open());
  CTrustQuery trust;
  for (const RunFile& file : kRunFiles) {
    std::string state, signer;
    std::vector<std::string> expected;
    if (trust.QueryFileSigner(file.path, &state, &signer)) {
      expected.push_back("signed=" + state);
      if (!signer.empty()) expected.push_back("signer=" + signer);
    }
    ASSERT_FALSE(expected.empty()) << file.path;  // every file of the set gets a verdict
    EXPECT_EQ(probe.facts.count(file.entry) ? probe.facts.at(file.entry) : std::vector<std::string>(), expected)
        << file.entry << "\n" << probe.output;
  }
  EXPECT_EQ(probe.facts.at("Valid").front(), "signed=valid");
  EXPECT_EQ(probe.facts.at("Listed").front(), "signed=valid");
  EXPECT_EQ(probe.facts.at("Untrusted").front(), "signed=untrusted root");
}

TEST(ShippedLibrary, MissingSignatureModuleAnswersAsWithoutTheTrustLibraryAndWarnsOncePerMachine) {
  const std::string signedFolder = SignedFolderOrFail();
  ASSERT_FALSE(signedFolder.empty());
  // The library alone in a folder of its own: no module beside it.
  MachineBuilder withHelper, withoutHelper;
  AddSignedMachine(&withHelper, signedFolder, true);
  AddSignedMachine(&withoutHelper, signedFolder, false);
  withHelper.Build();
  withoutHelper.Build();
  const fs::path alone = fs::path(withHelper.HomeDir()).parent_path() / "library-alone";
  fs::create_directories(alone);
  fs::copy_file(kShippedLibrary, alone / "libtalvor.so", fs::copy_options::overwrite_existing);

  // Opened twice: each machine's warnings say why.
  const ProbeResult missing = Probe((alone / "libtalvor.so").string(), withHelper, 2);
  const ProbeResult absent = Probe(kShippedLibrary, withoutHelper);
  fs::remove_all(alone);
  ASSERT_TRUE(missing.ran) << missing.output;
  ASSERT_TRUE(absent.ran) << absent.output;
  EXPECT_EQ(missing.items.size(), std::size(kRunFiles)) << missing.output;
  EXPECT_EQ(missing.items, absent.items);
  EXPECT_EQ(missing.facts, absent.facts);
  EXPECT_TRUE(missing.facts.empty()) << missing.output;
  ASSERT_EQ(missing.warnings.size(), 1u) << missing.output;
  EXPECT_NE(missing.warnings[0].find("code signatures are not checked: cannot load " + (alone / "talvor-signatures.so").string()),
            std::string::npos)
      << missing.warnings[0];
  EXPECT_EQ(missing.laterWarnings, missing.warnings) << missing.output;
  EXPECT_EQ(missing.mapped.at("libcrypto"), 0) << missing.output;
}

// The talvor program's loaded files as the dynamic loader reports them.
std::string LoadedFiles(const std::string& command) {
  return CommandOutput("LD_DEBUG=files " + command + " 2>&1 >/dev/null | grep 'file=' ");
}

TEST(ShippedProgram, CommandsOtherThanServeLoadNoHttpServerNorCrypto) {
  MachineBuilder builder;
  AddMissingFileMachine(&builder);
  const std::string talvor = TALVOR_BINARY_DIR "/cli/talvor";
  for (const std::string& command :
       {talvor + " --help", talvor + " scan --modules run --machine '" + builder.Dir() + "'"}) {
    const std::string loaded = LoadedFiles("TALVOR_HOME='" + builder.HomeDir() + "' " + command);
    EXPECT_NE(loaded.find("libtalvor.so"), std::string::npos) << command << "\n" << loaded;
    for (const char* library : {"libcpp-httplib", "libssl", "libcrypto", "libz.so", "libbrotli", "talvor-serve.so",
                                "talvor-signatures.so"})
      EXPECT_EQ(loaded.find(library), std::string::npos) << command << " loaded " << library << "\n" << loaded;
  }
}

TEST(ShippedProgram, ServeWithoutItsModuleFailsClearlyAndOtherCommandsStillWork) {
  // The program alone in a folder of its own (it finds libtalvor.so through
  // its build-tree run path): no talvor-serve.so beside it.
  const fs::path alone = fs::temp_directory_path() / ("talvor-alone-" + std::to_string(getpid()));
  fs::create_directories(alone);
  fs::copy_file(TALVOR_BINARY_DIR "/cli/talvor", alone / "talvor", fs::copy_options::overwrite_existing);
  const std::string talvor = (alone / "talvor").string();
  const std::string serve = CommandOutput("'" + talvor + "' serve --machine '" TALVOR_BINARY_DIR
                                          "/machines/demo-xp' 2>&1 </dev/null; echo exit=$?");
  const std::string help = CommandOutput("'" + talvor + "' --help 2>&1; echo exit=$?");
  fs::remove_all(alone);
  EXPECT_NE(serve.find("cannot start the web server: cannot load " + (alone / "talvor-serve.so").string()),
            std::string::npos)
      << serve;
  EXPECT_NE(serve.find("exit=1"), std::string::npos) << serve;
  EXPECT_EQ(serve.find("open http"), std::string::npos) << serve;
  EXPECT_NE(help.find("serve"), std::string::npos) << help;
  EXPECT_NE(help.find("exit=0"), std::string::npos) << help;
}

}  // namespace
}  // namespace talvor

// Code-signature checks: the trust helper's verifier on 1,000 signed 1 MiB
// programs (read from disk and verified in process) against osslsigncode
// verify on the same files, one run each. The files are made once, under the
// build tree, with the tests' signing scripts.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "plugins/authenticode.h"

namespace {

namespace fs = std::filesystem;
// The cache check in Set() looks for 0999.exe, the last name this count gives (999 in four
// digits), so a change of the count needs a change there too.
constexpr int kFiles = 1000;

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty string and no
// error, so a lost file shows up later as a signature that is not valid.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// When error is not empty, files and roots have not been filled, so both benchmarks test it before
// they use the rest.
struct SignedSet {
  std::string folder;
  std::vector<std::string> files;
  talvor::plugins::TrustedRoots roots;
  std::string error;
};

// Built once, on the first call, and shared by both benchmarks. They call it ahead of their timed
// loops, so making the files does not count as verifying time.
const SignedSet& Set() {
  static const SignedSet set = [] {
    SignedSet s;
    const std::string scripts = std::string(TALVOR_SOURCE_DIR) + "/tests/plugins/signing/";
    s.folder = (fs::path(TALVOR_HOME_DIR).parent_path() / "bench-cache" / "signed-1mib").string();
    const std::string ca = s.folder + "/ca";
    // The copies are made in rising order, so the last name stands for a finished set. Without it
    // the folder is wiped first, because copy_file throws when its target already exists.
    if (!fs::exists(s.folder + "/files/0999.exe")) {
      fs::remove_all(s.folder);
      fs::create_directories(s.folder + "/files");
      // The steps are joined with && since the later ones need the earlier ones' output:
      // certificates, then a program of 1048576 bytes, then its signed form. The first failure
      // ends the chain and gives a non-zero result.
      const std::string make = "sh '" + scripts + "make_signed_files.sh' '" + ca + "' >/dev/null 2>&1 && python3 '" +
                               scripts + "make_pe.py' '" + s.folder + "/big.exe' 1048576 && osslsigncode sign -certs '" +
                               ca + "/signer.pem' -key '" + ca + "/signer.key' -h sha256 -in '" + s.folder +
                               "/big.exe' -out '" + s.folder + "/signed.exe' >/dev/null";
      if (std::system(make.c_str()) != 0) {
        s.error = "could not make the signed files (openssl, osslsigncode, python3)";
        return s;
      }
      // One program is signed and then copied, so the thousand files hold the same bytes under
      // different names and signing is paid for once.
      for (int i = 0; i < kFiles; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%04d.exe", i);
        fs::copy_file(s.folder + "/signed.exe", s.folder + "/files/" + name);
      }
    }
    for (int i = 0; i < kFiles; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "%04d.exe", i);
      s.files.push_back(s.folder + "/files/" + name);
    }
    s.roots.AddPem(ReadAll(ca + "/ca.pem"));
    return s;
  }();
  return set;
}

void BM_VerifyThousandSignedFiles(benchmark::State& state) {
  const SignedSet& set = Set();
  if (!set.error.empty()) return state.SkipWithError(set.error.c_str());
  // Taken once, so that the whole run judges certificate dates against the same moment.
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  for (auto _ : state) {
    int valid = 0;
    // The comparison adds 1 for a valid file and 0 for another, so one failure leaves 999 and the
    // run is reported as an error, not as a time.
    for (const std::string& file : set.files)
      valid += talvor::plugins::VerifyPeSignature(ReadAll(file), set.roots, now).state ==
               talvor::plugins::SignatureState::kValid;
    if (valid != kFiles) return state.SkipWithError("a signed file did not verify");
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_VerifyThousandSignedFiles)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_OsslsigncodeVerifyThousandSignedFiles(benchmark::State& state) {
  const SignedSet& set = Set();
  if (!set.error.empty()) return state.SkipWithError(set.error.c_str());
  for (auto _ : state) {
    for (const std::string& file : set.files) {
      // The time includes starting a shell and a process for each file, which the in-process
      // benchmark does not pay. The single quotes keep a path with spaces in one piece.
      const std::string command =
          "osslsigncode verify -CAfile '" + set.folder + "/ca/ca.pem' -in '" + file + "' >/dev/null 2>&1";
      if (std::system(command.c_str()) != 0) return state.SkipWithError("osslsigncode did not verify a file");
    }
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_OsslsigncodeVerifyThousandSignedFiles)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// A scan reads each file once: the engine takes a file's version data and
// digests from one pass kept for the scan's results, and the trust helper
// answers all the engine's questions on a file from one check of it, reading
// no more of an unsigned program than its headers.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <map>

#include "engine/hijack_record.h"
#include "engine/item_facts.h"
#include "library/md5.h"
#include "platform/machine/helpers/stand_in_helpers.h"
#include "platform/machine/machine_builder.h"
#include "system/file_facts.h"
#include "system/paths.h"
#include "talvor/talvor.h"
#include "tests/plugins/signed_files.h"
#include "tests/support/forwarding_platform.h"

namespace talvor {
namespace {

using machine::MachineBuilder;
using machine::ScopedPlatform;
using plugins::testing::ReadHostFile;

const char kRunKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

// The machine's files, with the whole-file reads and the opens for reading
// counted by lower-cased path.
class CountingFiles final : public testing::ForwardingFiles {
 public:
  using ForwardingFiles::ForwardingFiles;
  std::map<std::string, int> wholeReads, opens;

  long ReadFile(const std::string& p, std::string* b) override {
    ++wholeReads[ToLower(p)];
    return m_in.ReadFile(p, b);
  }
  long OpenForReading(const std::string& p, std::unique_ptr<platform::IFileReader>* r) override {
    ++opens[ToLower(p)];
    return m_in.OpenForReading(p, r);
  }
};

class CountingPlatform final : public testing::ForwardingPlatform {
 public:
  explicit CountingPlatform(std::unique_ptr<platform::IPlatform> inner)
      : testing::ForwardingPlatform(std::move(inner)), files(m_inner->Files()) {}
  platform::IFileSystem& Files() override { return files; }

 private:

 public:
  CountingFiles files;
};

std::string Md5Text(const std::string& bytes) {
  uint8_t digest[16];
  Md5(bytes.data(), bytes.size(), digest);
  return DigestToHex(digest);
}

// The facts of the scanned item whose file is `path`, or empty.
std::string FactsOfItemFor(const std::string& path) {
  uint32_t position = 0;
  HIJACK_INFO* item = nullptr;
  while (EngGetNext(&position, &item)) {
    if (!item || !EqualsNoCase(Text(item->filePath), path)) continue;
    std::vector<char> text(static_cast<size_t>(EngGetItemFacts(item, nullptr, 0)) + 1);
    EngGetItemFacts(item, text.data(), static_cast<uint32_t>(text.size()));
    return text.data();
  }
  return {};
}

class ReadOnce : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    m_signed = plugins::testing::SignedFilesFolder(&error);
    ASSERT_FALSE(m_signed.empty()) << error;
    machine::RegisterStandInHelpers();
    m_unsignedBytes = ReadHostFile(m_signed + "/unsigned.exe");
    m_builder.EngineFile("Kovoverify.dll", "marker")
        .EngineFile("trusted-roots.pem", ReadHostFile(m_signed + "/ca.pem"))
        .File(kSignedPath, ReadHostFile(m_signed + "/valid.exe"))
        .File(kUnsignedPath, m_unsignedBytes)
        .String(platform::kHkeyLocalMachine, kRunKey, "SignedTool", std::string(kSignedPath) + " /quiet")
        .String(platform::kHkeyLocalMachine, kRunKey, "PlainTool", kUnsignedPath);
    auto counting = std::make_unique<CountingPlatform>(m_builder.Open());
    m_counting = counting.get();
    m_scoped = std::make_unique<ScopedPlatform>(std::move(counting));
  }
  int WholeReads(const std::string& path) { return m_counting->files.wholeReads[ToLower(path)]; }
  int Opens(const std::string& path) { return m_counting->files.opens[ToLower(path)]; }

  static constexpr const char* kSignedPath = "C:\\Program Files\\Tools\\signed.exe";
  static constexpr const char* kUnsignedPath = "C:\\Program Files\\Tools\\plain.exe";
  std::string m_signed, m_unsignedBytes;
  MachineBuilder m_builder;
  CountingPlatform* m_counting = nullptr;
  std::unique_ptr<ScopedPlatform> m_scoped;
};

TEST_F(ReadOnce, ScanAndItemFactsReadEachFileOnce) {
  EngLoad(nullptr, TALVOR_MODULE_RUN);
  const std::string signedFacts = FactsOfItemFor(kSignedPath);
  const std::string plainFacts = FactsOfItemFor(kUnsignedPath);
  EXPECT_NE(signedFacts.find("signed=valid\n"), std::string::npos) << signedFacts;
  EXPECT_NE(plainFacts.find("signed=unsigned\n"), std::string::npos) << plainFacts;
  EXPECT_NE(plainFacts.find("md5=" + Md5Text(m_unsignedBytes) + "\n"), std::string::npos) << plainFacts;
  // The engine: one open for every fact of the scan and of the item facts.
  // The trust helper, for its maker, trust and signer questions: the headers
  // of each program, and one whole read of the signed one only.
  EXPECT_EQ(Opens(kSignedPath), 2);
  EXPECT_EQ(WholeReads(kSignedPath), 1);
  EXPECT_EQ(Opens(kUnsignedPath), 2);
  EXPECT_EQ(WholeReads(kUnsignedPath), 0);
}

// What a scan read is not used by the next one, even for a file rewritten
// with the same size and write time.
TEST_F(ReadOnce, TheNextScanReadsAgain) {
  EngLoad(nullptr, TALVOR_MODULE_RUN);
  ASSERT_NE(FactsOfItemFor(kUnsignedPath).find("md5=" + Md5Text(m_unsignedBytes)), std::string::npos);
  std::string changed = m_unsignedBytes;
  changed[changed.size() - 1] ^= 0x5A;
  const std::string host = m_builder.Dir() + "/drive_c/Program Files/Tools/plain.exe";
  struct stat before;
  ASSERT_EQ(stat(host.c_str(), &before), 0);
  std::ofstream(host, std::ios::binary | std::ios::trunc) << changed;
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, host.c_str(), times, 0), 0);
  EngLoad(nullptr, TALVOR_MODULE_RUN);
  EXPECT_NE(FactsOfItemFor(kUnsignedPath).find("md5=" + Md5Text(changed)), std::string::npos);
}

}  // namespace
}  // namespace talvor

// The process scan of a 32-bit engine on 64-bit Windows: a process's image in
// the system folder is read where the program runs from, with file-system
// redirection off for the file facts only (and for the evidence of the item
// a host asks for), and those facts stay apart from what the same path gives
// with redirection on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/item_facts.h"
#include "engine/vocabulary.h"
#include "library/md5.h"
#include "process_test_support.h"
#include "scanners/system/task_module.h"
#include "system/file_facts.h"
#include "tests/support/forwarding_platform.h"

namespace talvor {
namespace {

using machine::MachineBuilder;
using machine::ScopedPlatform;
using namespace testing;

const std::string kImage = kSystem32 + "\\app64.exe";
const std::string kWow64Image = "C:\\WINDOWS\\SysWOW64\\app64.exe";

std::string Md5Text(const std::string& bytes) {
  uint8_t digest[16];
  Md5(bytes.data(), bytes.size(), digest);
  return DigestToHex(digest);
}

// The files as a WoW64 thread sees them: while redirection is on, the system
// folder is SysWOW64. Both copies answer with the same size and times, as the
// two builds of one update may.
class Wow64Files final : public ForwardingFiles {
 public:
  using ForwardingFiles::ForwardingFiles;
  bool redirecting = true;
  long GetInfo(const std::string& p, platform::FileInfo* i) override { return m_in.GetInfo(p, i); }
  long ReadFile(const std::string& p, std::string* b) override { return m_in.ReadFile(Seen(p), b); }
  long OpenForReading(const std::string& p, std::unique_ptr<platform::IFileReader>* r) override {
    return m_in.OpenForReading(Seen(p), r);
  }
  long SetAttributes(const std::string& p, uint32_t a) override { return m_in.SetAttributes(Seen(p), a); }
  long DeleteFile(const std::string& p) override { return m_in.DeleteFile(Seen(p)); }
  long MoveFile(const std::string& f, const std::string& t, bool r) override {
    return m_in.MoveFile(Seen(f), Seen(t), r);
  }
  long MoveFileAtBoot(const std::string& f, const std::string& t, bool r) override {
    return m_in.MoveFileAtBoot(Seen(f), t.empty() ? t : Seen(t), r);
  }
  int GrantAccess(const std::string& p) override { return m_in.GrantAccess(Seen(p)); }

 private:
  std::string Seen(const std::string& path) const {
    const std::string system = ToLower(kSystem32) + "\\";
    if (!redirecting || ToLower(path).rfind(system, 0) != 0) return path;
    return "C:\\WINDOWS\\SysWOW64\\" + path.substr(system.size());
  }
};

// The machine's processes, with the redirection switches of WoW64.
class Wow64Processes final : public platform::IProcesses {
 public:
  Wow64Processes(platform::IProcesses& inner, Wow64Files& files) : m_in(inner), m_files(files) {}
  int disabled = 0, reverted = 0;
  bool DisableFileRedirection(uintptr_t* previous) override {
    ++disabled;
    *previous = 0x5A;
    m_files.redirecting = false;
    return true;
  }
  void RevertFileRedirection(uintptr_t previous) override {
    ++reverted;
    EXPECT_EQ(previous, 0x5Au);
    m_files.redirecting = true;
  }
  bool Snapshot(std::vector<platform::ProcessEntry>* e) override { return m_in.Snapshot(e); }
  bool EnumProcessIds(std::vector<uint32_t>* ids, size_t n) override { return m_in.EnumProcessIds(ids, n); }
  platform::ProcessHandle Open(uint32_t pid, uint32_t access) override { return m_in.Open(pid, access); }
  void Close(platform::ProcessHandle p) override { m_in.Close(p); }
  bool ModuleFileName(platform::ProcessHandle p, std::string* s) override { return m_in.ModuleFileName(p, s); }
  bool FullImageName(platform::ProcessHandle p, std::string* s) override { return m_in.FullImageName(p, s); }
  bool CommandLine(platform::ProcessHandle p, std::string* s) override { return m_in.CommandLine(p, s); }
  bool Owner(platform::ProcessHandle p, std::string* s) override { return m_in.Owner(p, s); }
  bool WorkingSet(platform::ProcessHandle p, uint64_t* b) override { return m_in.WorkingSet(p, b); }
  bool Modules(platform::ProcessHandle p, std::vector<std::string>* m, size_t n) override {
    return m_in.Modules(p, m, n);
  }
  bool Terminate(platform::ProcessHandle p, uint32_t code) override { return m_in.Terminate(p, code); }
  uint32_t CurrentProcessId() override { return m_in.CurrentProcessId(); }
  bool Drivers(std::vector<platform::DriverEntry>* d) override { return m_in.Drivers(d); }

 private:
  platform::IProcesses& m_in;
  Wow64Files& m_files;
};

class Wow64Platform final : public ForwardingPlatform {
 public:
  explicit Wow64Platform(std::unique_ptr<platform::IPlatform> inner)
      : ForwardingPlatform(std::move(inner)), files(m_inner->Files()), processes(m_inner->Processes(), files) {}
  platform::IFileSystem& Files() override { return files; }
  platform::IProcesses& Processes() override { return processes; }
  Wow64Files files;
  Wow64Processes processes;
};

class TaskRedirection : public ::testing::Test {
 protected:
  TaskRedirection() {
    wow64Image.back() ^= 0x5A;  // the same length, another file
    builder.File(kImage, image).File(kWow64Image, wow64Image).Process(Proc(1300, kImage));
  }
  Wow64Platform& Open() {
    auto wow64 = std::make_unique<Wow64Platform>(builder.Open());
    Wow64Platform& machine = *wow64;
    platform = std::make_unique<ScopedPlatform>(std::move(wow64));
    return machine;
  }
  SettingsGuard settings;
  const std::string image = VersionedPe();
  std::string wow64Image = image;
  MachineBuilder builder;
  std::unique_ptr<ScopedPlatform> platform;
  CTaskModule module;
};

TEST_F(TaskRedirection, AProcessImageIsReadWhereTheProgramRunsFrom) {
  Wow64Platform& machine = Open();
  platform::ScanSpan scan;

  std::string before, after;
  // Another module of the same scan reads the path with redirection on.
  ASSERT_EQ(FileMd5Hex(kImage, &before, 33, kMd5LimitStartup), 1);
  ScanResult result;
  module.Load(result.items);
  ASSERT_EQ(FileMd5Hex(kImage, &after, 33, kMd5LimitStartup), 1);

  ASSERT_EQ(result.items.size(), 1u);
  EXPECT_EQ(Text(result.items[0]->details[8]), "MD5值:" + Md5Text(image));
  EXPECT_STREQ(Text(result.items[0]->details[4]), "文件描述:CTF Loader");
  EXPECT_EQ(before, Md5Text(wow64Image));
  EXPECT_EQ(after, Md5Text(wow64Image));
  // Off once for the file facts, and on again after them.
  EXPECT_EQ(machine.processes.disabled, 1);
  EXPECT_EQ(machine.processes.reverted, 1);
  EXPECT_TRUE(machine.files.redirecting);

  // The evidence a host asks for about the item is of the same file.
  const std::string facts = ItemFactsText(*result.items[0]);
  EXPECT_NE(facts.find("md5=" + Md5Text(image) + "\n"), std::string::npos) << facts;
  EXPECT_EQ(machine.processes.disabled, machine.processes.reverted);
  EXPECT_TRUE(machine.files.redirecting);
}

TEST_F(TaskRedirection, ADangerousProcessLosesItsOwnImageNotTheSysWow64One) {
  builder.EngineFile("LibTask.dat", InvertedLibrary("{app64.exe},{},{},{5}\r\n"));
  Wow64Platform& machine = Open();
  ScanResult result;
  {
    platform::ScanSpan scan;
    module.Load(result.items);
  }
  ASSERT_EQ(result.items.size(), 1u);
  ASSERT_EQ(result.items[0]->level, 5);
  uint32_t claimed = 0;
  EXPECT_EQ(module.Remove(result.items[0], &claimed), 1);
  EXPECT_EQ(machine.processes.disabled, machine.processes.reverted);
  EXPECT_TRUE(machine.files.redirecting);
  // On the machine's drive: the listed image is gone, its 32-bit namesake kept.
  const std::string drive = builder.Dir() + "/drive_c/WINDOWS";
  EXPECT_FALSE(std::filesystem::exists(drive + "/system32/app64.exe"));
  std::ifstream kept(drive + "/SysWOW64/app64.exe", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), wow64Image);
}

}  // namespace
}  // namespace talvor

// How registry changes of a machine directory reach its .reg files: batches
// written once at commit, failures that leave the files byte for byte as they
// were and say why, files other processes changed meanwhile, what killed runs
// left behind, and the machine's exclusive lock.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "platform/machine/file_commit.h"
#include "platform/machine/machine_builder.h"
#include "platform/machine/machine_lock.h"
#include "platform/machine/machine_options.h"
#include "platform/machine/machine_platform.h"
#include "platform/machine/machine_registry.h"
#include "platform/machine/machine_state.h"
#include "platform/machine/machine_warnings.h"
#include "platform/machine/offline/offline_machine.h"
#include "talvor/talvor.h"
#include "tests/machine/write_limits.h"

namespace talvor::machine {
namespace {

using namespace talvor::platform;

const char kRun[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// The store is a subkey of the Run key, so disabling an entry changes two keys that belong
// together, which makes it a fitting example for a batch.
const char kStore[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run\\KovoDisabled";

std::string Read(const std::string& path) {
  std::string bytes;
  ReadHostFile(path, &bytes);
  return bytes;
}

// lstat looks at the name itself, so a link counts as present even when its target is gone.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Both texts have to stand in the same warning, so a path in one line and a reason in another do
// not count as a match.
bool AnyWarning(const std::string& a, const std::string& b) {
  for (const auto& w : OfflineWarnings())
    if (w.find(a) != std::string::npos && w.find(b) != std::string::npos) return true;
  return false;
}

std::string AllWarnings() {
  std::string all;
  for (const auto& w : OfflineWarnings()) all += w + "\n";
  return all;
}

// A machine directory whose user Run key holds "one" and "two" in 10-user.reg.
class CommitTest : public ::testing::Test {
 protected:
  // The "keep" value comes from the builder and the other two from 10-user.reg, so the loaded Run
  // key is put together from more than one source.
  void SetUp() override {
    ResetMachineWarnings();
    builder.String(kHkeyCurrentUser, kRun, "keep", "C:\\keep.exe");
    dir = builder.Build();
    registryDir = dir + "/registry";
    WriteReg("10-user.reg", std::string("REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\") + kRun +
                                "]\r\n\"one\"=\"C:\\\\one.exe\"\r\n\"two\"=\"C:\\\\two.exe\"\r\n");
  }
  // A failed ASSERT here only leaves this helper. The test is marked as failed but runs on.
  void WriteReg(const std::string& name, const std::string& text) {
    ASSERT_TRUE(WriteFileAtomically(registryDir + "/" + name, text));
  }
  // Each call reads the directory anew, as a later run would. Tests therefore load a second time
  // to see what is on disk, and keep the first object to see its view in memory.
  std::unique_ptr<MachineRegistry> Load() {
    auto reg = std::make_unique<MachineRegistry>(registryDir, &state);
    std::string error;
    EXPECT_TRUE(reg->Load(&error)) << error;
    return reg;
  }
  // False for a missing key as well as for a missing value, so a test that expects false does not
  // tell the two apart.
  bool Has(IRegistry& reg, const char* path, const std::string& name) {
    KeyHandle key = 0;
    if (reg.OpenKey(kHkeyCurrentUser, path, kKeyRead, &key) != kErrorSuccess) return false;
    uint32_t type = 0;
    std::string data;
    bool found = reg.QueryValue(key, name, &type, &data) == kErrorSuccess;
    reg.CloseKey(key);
    return found;
  }
  // The disable of `name`: into the store, out of the Run key.
  long Move(IRegistry& reg, const std::string& name) {
    // The handles start as 0 because a failure skips the steps after it, and both are still passed
    // to CloseKey at the end.
    KeyHandle store = 0, run = 0;
    bool created = false;
    long rc = reg.CreateKey(kHkeyCurrentUser, kStore, &store, &created);
    // The entry is stored before it is removed from the Run key, so a failure in between leaves it
    // in both places and not in none. The first error ends the chain and is returned.
    if (rc == kErrorSuccess) rc = reg.SetValue(store, name, kRegSz, std::string("rem x\0", 6));
    if (rc == kErrorSuccess) rc = reg.OpenKey(kHkeyCurrentUser, kRun, kKeyAllAccess, &run);
    if (rc == kErrorSuccess) rc = reg.DeleteValue(run, name);
    reg.CloseKey(store);
    reg.CloseKey(run);
    return rc;
  }

  MachineBuilder builder;
  MachineState state;
  std::string dir, registryDir;
};

TEST_F(CommitTest, ABatchIsWrittenOnlyAtItsCommit) {
  auto reg = Load();
  std::string before = Read(registryDir + "/10-user.reg");
  // Without a batch each change is written by its own call. From here on the changes stay in
  // memory until CommitBatch.
  reg->BeginBatch();
  ASSERT_EQ(Move(*reg, "one"), kErrorSuccess);
  // Reads inside the batch see its changes; the file does not yet.
  EXPECT_TRUE(Has(*reg, kStore, "one"));
  EXPECT_FALSE(Has(*reg, kRun, "one"));
  EXPECT_EQ(Read(registryDir + "/10-user.reg"), before);
  ASSERT_EQ(reg->CommitBatch(), kErrorSuccess);
  // A fresh load proves that the commit reached the file, which the view of the first object could
  // not show.
  auto again = Load();
  EXPECT_TRUE(Has(*again, kStore, "one"));
  EXPECT_FALSE(Has(*again, kRun, "one"));
  EXPECT_TRUE(Has(*again, kRun, "two"));
}

TEST_F(CommitTest, AnAbortedBatchLeavesFileAndViewAsTheyWere) {
  auto reg = Load();
  std::string before = Read(registryDir + "/10-user.reg");
  reg->BeginBatch();
  ASSERT_EQ(Move(*reg, "one"), kErrorSuccess);
  reg->AbortBatch();
  EXPECT_EQ(Read(registryDir + "/10-user.reg"), before);
  // Asked of the same object, because the abort has to take back the changes in memory as well as
  // leave the file alone.
  EXPECT_TRUE(Has(*reg, kRun, "one"));
  EXPECT_FALSE(Has(*reg, kStore, "one"));
  EXPECT_FALSE(Exists(registryDir + "/zz-changes.reg"));
}

TEST_F(CommitTest, AFailedWriteLeavesTheFileAndSaysWhy) {
  auto reg = Load();
  // A file bigger than the size limit: its write fails as on a full disk.
  std::string big = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\" + std::string(kRun) + "]\r\n";
  // Each line has at least 24 bytes, so 2000 of them come to more than 48000, far above the limit
  // of 4096 set below.
  for (int i = 0; i < 2000; ++i) big += "\"v" + std::to_string(i) + "\"=\"C:\\\\padding.exe\"\r\n";
  WriteReg("10-user.reg", big);
  // The object from the first load still holds the small file, so the big one has to be loaded
  // before it can be changed.
  reg = Load();
  {
    // Bound to its own block, so the limit ends with the commit and does not touch the checks
    // after it.
    machine_test::ScopedFileSizeLimit limit(4096);
    reg->BeginBatch();
    ASSERT_EQ(Move(*reg, "v7"), kErrorSuccess);
    EXPECT_NE(reg->CommitBatch(), kErrorSuccess);
  }
  EXPECT_EQ(Read(registryDir + "/10-user.reg"), big);
  // A failed commit also rolls back the view. Otherwise the engine would show an entry as disabled
  // that is still live on disk.
  EXPECT_TRUE(Has(*reg, kRun, "v7"));
  EXPECT_FALSE(Has(*reg, kStore, "v7"));
  EXPECT_TRUE(AnyWarning(registryDir + "/10-user.reg", "file too large")) << AllWarnings();
}

TEST_F(CommitTest, AReadOnlyRegFileIsNotReplaced) {
  std::string path = registryDir + "/10-user.reg";
  std::string before = Read(path);
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  auto reg = Load();
  KeyHandle run = 0;
  ASSERT_EQ(reg->OpenKey(kHkeyCurrentUser, kRun, kKeyAllAccess, &run), kErrorSuccess);
  // Outside a batch the write happens within the call, so the error comes back from DeleteValue
  // itself.
  EXPECT_EQ(reg->DeleteValue(run, "one"), kErrorAccessDenied);
  reg->CloseKey(run);
  EXPECT_EQ(Read(path), before);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // Renaming a new file over this one needs rights to the folder only, so the system alone would
  // not prevent it. Unchanged mode bits show that the file was not swapped for another.
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  EXPECT_TRUE(Has(*reg, kRun, "one"));
  EXPECT_TRUE(AnyWarning(path, "read-only file")) << AllWarnings();
}

TEST_F(CommitTest, AWriterKeepsWhatAnotherProcessWroteSinceItLoaded) {
  auto first = Load();
  // Its view still has "one" in the Run key. Writing that view out as it stands would bring "one"
  // back and lose the first change.
  auto second = Load();  // loaded before the first one writes
  ASSERT_EQ(Move(*first, "one"), kErrorSuccess);
  ASSERT_EQ(Move(*second, "two"), kErrorSuccess);
  auto after = Load();
  for (const char* name : {"one", "two"}) {
    EXPECT_TRUE(Has(*after, kStore, name)) << name;
    EXPECT_FALSE(Has(*after, kRun, name)) << name;
  }
  EXPECT_TRUE(Has(*after, kRun, "keep"));
}

TEST_F(CommitTest, TemporariesOfKilledRunsAreRemovedAtOpen) {
  // Both shapes of the suffix are covered, with one number after ".tmp-" and with two.
  const std::vector<std::string> stale = {"10-user.reg.tmp-4242", "10-user.reg.tmp-4242-3",
                                          "zz-changes.reg.tmp-17-0"};
  for (const auto& name : stale) WriteReg(name, "partial");
  // Only names with the suffix of a temporary may go. Any other file in the folder belongs to the
  // user.
  WriteReg("notes.txt", "the user's");
  auto reg = Load();
  for (const auto& name : stale) EXPECT_FALSE(Exists(registryDir + "/" + name)) << name;
  EXPECT_TRUE(Exists(registryDir + "/notes.txt"));
  EXPECT_TRUE(Has(*reg, kRun, "one"));
}

TEST_F(CommitTest, AChangeOfSeveralFilesInterruptedAfterItsJournalIsCompletedAtOpen) {
  // "one" is written in two files, so deleting it changes both.
  WriteReg("20-more.reg", std::string("REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\") + kRun +
                              "]\r\n\"one\"=\"C:\\\\one-again.exe\"\r\n");
  auto reg = Load();
  // Leaves the commit at the point where a killed run would: the journal is written, the files are
  // not yet replaced.
  StopCommitsAfterJournalForTesting(true);
  KeyHandle run = 0;
  ASSERT_EQ(reg->OpenKey(kHkeyCurrentUser, kRun, kKeyAllAccess, &run), kErrorSuccess);
  // The result is not checked, because the commit is cut short on purpose. What counts is the
  // state on disk.
  reg->DeleteValue(run, "one");
  reg->CloseKey(run);
  StopCommitsAfterJournalForTesting(false);
  // Without a journal the load below would have nothing to complete, and the checks after it would
  // prove nothing.
  ASSERT_TRUE(Exists(registryDir + "/.talvor-journal"));
  // Opening the registry finishes the change and removes the journal. Both files are checked, as
  // "one" left in either would bring the entry back.
  auto after = Load();
  EXPECT_FALSE(Has(*after, kRun, "one"));
  EXPECT_TRUE(Has(*after, kRun, "two"));
  EXPECT_FALSE(Exists(registryDir + "/.talvor-journal"));
  EXPECT_EQ(Read(registryDir + "/20-more.reg").find("one"), std::string::npos);
  EXPECT_EQ(Read(registryDir + "/10-user.reg").find("one.exe"), std::string::npos);
}

TEST_F(CommitTest, AJournalNamingFilesOutsideTheRegistryIsIgnored) {
  std::string victim = builder.HomeDir() + "/victim.txt";
  ASSERT_TRUE(WriteFileAtomically(victim, "host file"));
  ASSERT_TRUE(WriteFileAtomically(victim + ".tmp-1-0", "replaced"));
  // Each name is written as its length, a colon and the text, the temporary first and its target
  // second. The 8 is the length of ".tmp-1-0". The lengths must be right, so that the journal is
  // turned down for where its names lead and not for its form.
  std::string journal = "talvor journal 1\n" + std::to_string(victim.size() + 8) + ":" + victim +
                        ".tmp-1-0" + std::to_string(victim.size()) + ":" + victim + "\nend\n";
  WriteReg(".talvor-journal", journal);
  Load();
  // Had the journal been carried out, the text "replaced" would now be in this file.
  EXPECT_EQ(Read(victim), "host file");
  EXPECT_FALSE(Exists(registryDir + "/.talvor-journal"));
}

// Runs `body` in a child process, as another process would (without the
// locks of this one); its exit code.
template <typename Body>
int InChild(Body body) {
  pid_t pid = fork();
  if (pid == 0) {
    // The child starts with a copy of the parent's record of held locks. The empty list drops it,
    // so the child has to ask for the lock like any other process.
    HoldMachineLocks({});
    // Leaves at once, without running the exit handlers and test teardown that belong to the
    // parent.
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal gives -1, so a crash cannot pass for the expected 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(CommitTest, TheExclusiveLockKeepsASecondRepairOut) {
  SetMachineOpenFlags(TALVOR_MACHINE_EXCLUSIVE);
  std::string error;
  auto held = OpenMachineOrInstallation(dir, &error);
  ASSERT_TRUE(held) << error;
  // Another process: its exclusive open fails with the message, and its
  // writes without the lock are refused while the lock is held.
  int child = InChild([&] {
    // Each step has its own exit code, so the number in the failure message tells which one went
    // wrong.
    std::string why;
    if (OpenMachineOrInstallation(dir, &why) || why != kMachineLockedMessage) return 1;
    SetMachineOpenFlags(0);
    // Opening without the exclusive flag is allowed while another process holds the lock. Only the
    // write that follows is refused.
    auto plain = OpenMachineOrInstallation(dir, &why);
    if (!plain) return 2;
    if (Move(plain->Registry(), "one") == kErrorSuccess) return 3;
    return AnyWarning(kMachineLockedMessage, kMachineLockName) ? 0 : 4;
  });
  EXPECT_EQ(child, 0);
  // This process writes under its own lock.
  EXPECT_EQ(Move(held->Registry(), "one"), kErrorSuccess);
  // A second open in the same process keeps the lock it holds.
  auto reopened = OpenMachineOrInstallation(dir, &error);
  ASSERT_TRUE(reopened) << error;
  SetMachineOpenFlags(0);
  ASSERT_TRUE(OpenMachineOrInstallation(dir, &error)) << error;  // releases it
  // Success in another process is the proof that the plain open above let the lock go.
  EXPECT_EQ(InChild([&] {
              SetMachineOpenFlags(TALVOR_MACHINE_EXCLUSIVE);
              std::string why;
              return OpenMachineOrInstallation(dir, &why) ? 0 : 1;
            }),
            0);
}

TEST_F(CommitTest, ALockFileThatIsALinkIsRefused) {
  std::string target = builder.HomeDir() + "/host-file";
  ASSERT_TRUE(WriteFileAtomically(target, "host"));
  // The target exists and can be opened, so an open that followed the link would succeed and go
  // unnoticed.
  ASSERT_EQ(symlink(target.c_str(), (dir + "/" + kMachineLockName).c_str()), 0);
  SetMachineOpenFlags(TALVOR_MACHINE_EXCLUSIVE);
  std::string error;
  EXPECT_FALSE(OpenMachineOrInstallation(dir, &error));
  // Cleared before the checks, because the flags outlive this test and would make later opens
  // exclusive.
  SetMachineOpenFlags(0);
  EXPECT_NE(error.find("link"), std::string::npos) << error;
  EXPECT_EQ(Read(target), "host");
}

}  // namespace
}  // namespace talvor::machine

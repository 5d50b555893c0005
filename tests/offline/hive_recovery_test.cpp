// Dirty hives of an offline installation: read with their logs replayed,
// written clean above their logs after backing up hive and logs, refused
// without logs unless forced, and recovered to a file for other readers.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "offline_tree.h"
#include "platform/machine/machine_options.h"
#include "platform/machine/machine_warnings.h"
#include "platform/machine/offline/hive_log.h"
#include "platform/machine/offline/host_paths.h"
#include "platform/machine/offline/offline_open.h"
#include "registry_helpers.h"
#include "talvor/talvor.h"

namespace {

using namespace offline_test;
using namespace talvor::platform;
using talvor::machine::LastRegistryError;
using talvor::machine::OfflineWarnings;
using namespace talvor::machine::offline;

// The tests run OpenInstallationRegistry and EngRecoverHive over a folder tree with a dirty
// classes hive, and compare the files on disk before and after. SetUp lays out the hive without
// its logs and keeps its bytes in `original`; a test calls AddLogs before Open when the logs are
// to be found. Warnings are kept outside the fixture and read through OfflineWarnings. Written
// hives are checked by replaying the logs over them once more and by separate programs such as
// hivexml, whose listings are compared as sets.
constexpr const char* kClasses = "Users/vibranium/AppData/Local/Microsoft/Windows/UsrClass.dat";
// A key that only the logs hold.
constexpr const char* kFromLogs = "Local Settings\\Software\\Microsoft\\Windows\\Shell\\BagMRU\\10";

std::string AllWarnings() {
  std::string all;
  for (const auto& w : OfflineWarnings()) all += w + "\n";
  return all;
}

// Counts warnings, not occurrences: one warning adds 1 at most, so a result of 1 shows that a
// message was given and not repeated.
size_t WarningsWith(const std::string& part) {
  size_t count = 0;
  for (const auto& w : OfflineWarnings()) count += w.find(part) != std::string::npos;
  return count;
}

long SetText(IRegistry& reg, const std::string& path, const std::string& name) {
  KeyHandle key = 0;
  long rc = reg.OpenKey(kHkeyClassesRoot, path, kKeyAllAccess, &key);
  if (rc != 0) return rc;
  // The added zero is the terminator, which is part of the stored data of a text value and has to
  // be supplied by the caller.
  rc = reg.SetValue(key, name, kRegSz, std::string("set by a repair") + '\0');
  reg.CloseKey(key);
  return rc;
}

// Key paths and (key, value name) pairs of a hive, as hivexml lists them.
struct Listing {
  // Paths start with the name of the root key and end in a backslash.
  std::set<std::string> keys;
  std::set<std::string> values;
};
Listing ListWithHivexml(const std::string& hive) {
  int status = 0;
  std::string xml = Capture("hivexml " + ShellQuote(hive), &status);
  EXPECT_EQ(status, 0) << hive;
  Listing out;
  // The names of the open nodes from the root down to the current one. An opening node tag pushes
  // its name and a closing one pops it, so a value found in between belongs to the joined path.
  std::vector<std::string> path;
  // A scan of the tags (std::regex recurses per character and overflows
  // the stack on a listing of this size under the sanitizers).
  auto attribute = [](const std::string& tag, const char* name) -> std::string {
    // The leading space and the closing equals sign make the name match whole, so `key` is not
    // found inside a longer attribute name.
    const std::string key = std::string(" ") + name + "=\"";
    const size_t at = tag.find(key);
    if (at == std::string::npos) return std::string();
    const size_t start = at + key.size(), end = tag.find('"', start);
    return end == std::string::npos ? std::string() : tag.substr(start, end - start);
  };
  for (size_t open = xml.find('<'); open != std::string::npos; open = xml.find('<', open + 1)) {
    const size_t close = xml.find('>', open);
    if (close == std::string::npos) break;
    const std::string tag = xml.substr(open, close - open + 1);
    std::string joined;
    if (tag == "</node>") {
      if (!path.empty()) path.pop_back();
      continue;
    }
    if (tag.compare(0, 6, "<node ") == 0) {
      path.push_back(attribute(tag, "name"));
      for (const auto& part : path) joined += part + "\\";
      out.keys.insert(joined);
      // A node without content closes itself and gets no closing tag, so its name has to come off
      // here; otherwise the siblings after it would be listed below it.
      if (tag.size() >= 2 && tag[tag.size() - 2] == '/') path.pop_back();
      continue;
    }
    if (tag.compare(0, 7, "<value ") != 0) continue;
    for (const auto& part : path) joined += part + "\\";
    const bool named = tag.find(" key=\"") != std::string::npos;
    out.values.insert(joined + "=" + (named ? attribute(tag, "key") : std::string("@")));
  }
  return out;
}

// Looks in one direction: with a = {1, 2, 3} and b = {2} the result is 2. To show that something
// was added and nothing lost, callers ask twice with the sets swapped.
size_t OnlyIn(const std::set<std::string>& a, const std::set<std::string>& b) {
  size_t count = 0;
  for (const auto& item : a) count += b.count(item) == 0;
  return count;
}

class DirtyHiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.AddStandard();
    hive = tree.Path(kClasses);
    original = ReadAll(hive);
  }
  void AddLogs() {
    tree.AddHive("UsrClass.dat.LOG1", std::string(kClasses) + ".LOG1");
    tree.AddHive("UsrClass.dat.LOG2", std::string(kClasses) + ".LOG2");
  }
  // On failure the error is recorded here and null is returned, so callers must stop with
  // ASSERT_TRUE before they use the result.
  std::unique_ptr<OpenedInstallation> Open() {
    std::string error;
    auto opened = OpenInstallationRegistry(tree.Root(), "", &error);
    if (!opened) ADD_FAILURE() << error;
    return opened;
  }
  OfflineTree tree;
  std::string hive;
  std::string original;
};

TEST_F(DirtyHiveTest, ReadingReplaysTheLogsInMemoryAndWritesNothing) {
  AddLogs();
  auto opened = Open();
  ASSERT_TRUE(opened);
  EXPECT_TRUE(KeyExists(*opened->registry, kHkeyClassesRoot, kFromLogs));
  EXPECT_EQ(WarningsWith("recovered in memory from its transaction logs: applied 14 log entries "
                         "(158 dirty pages) from UsrClass.dat.LOG1, UsrClass.dat.LOG2"), 1u)
      << AllWarnings();
  EXPECT_EQ(WarningsWith("will not be written"), 0u) << AllWarnings();
  EXPECT_TRUE(ReadAll(hive) == original);
  // The hive and its two logs: a backup or a recovered file would make it four.
  EXPECT_EQ(ListFolder(tree.Path("Users/vibranium/AppData/Local/Microsoft/Windows")).size(), 3u);
}

TEST_F(DirtyHiveTest, ADamagedLogIsNamedOnceAndTheRestIsRead) {
  AddLogs();
  std::string log2 = tree.Path(std::string(kClasses) + ".LOG2");
  std::string bytes = ReadAll(log2);
  bytes[0x2b000 + 5000] ^= 1;  // inside LOG2's fourth entry
  WriteAll(log2, bytes);
  auto opened = Open();
  ASSERT_TRUE(opened);
  // Reading again (as a write batch does) says nothing new.
  Subkeys(*opened->registry, kHkeyClassesRoot, "");
  EXPECT_EQ(WarningsWith("UsrClass.dat.LOG2 is damaged"), 1u) << AllWarnings();
  // LOG1's four entries and LOG2's first three, before the damaged fourth.
  EXPECT_EQ(WarningsWith("applied 7 log entries"), 1u) << AllWarnings();
}

TEST_F(DirtyHiveTest, ARepairWritesTheRecoveredHiveCleanAboveItsLogs) {
  AddLogs();
  std::string log1 = ReadAll(hive + ".LOG1"), log2 = ReadAll(hive + ".LOG2");
  {
    // The enclosing block destroys the opened installation before the files are read below.
    auto opened = Open();
    ASSERT_TRUE(opened);
    ASSERT_EQ(SetText(*opened->registry, kFromLogs, "repaired"), 0) << LastRegistryError();
    // A second write shows that the backups taken at the first one are not replaced by the hive as
    // already changed.
    ASSERT_EQ(SetText(*opened->registry, ".3g2", "again"), 0) << LastRegistryError();
  }
  // The original hive and both logs, as they were.
  EXPECT_TRUE(ReadAll(hive + ".talvor-backup") == original);
  EXPECT_TRUE(ReadAll(hive + ".LOG1.talvor-backup") == log1);
  EXPECT_TRUE(ReadAll(hive + ".LOG2.talvor-backup") == log2);
  EXPECT_TRUE(ReadAll(hive + ".LOG1") == log1);

  // What Windows finds at its next boot: a clean hive numbered above every
  // log entry, so that replaying the logs changes nothing.
  std::string written = ReadAll(hive);
  EXPECT_FALSE(IsDirtyBaseBlock(written));
  uint32_t sequence = 0;
  for (int i = 3; i >= 0; --i) sequence = sequence << 8 | static_cast<unsigned char>(written[4 + i]);
  // 300 is the last entry of LOG2. With a lower number the logs could be replayed over the repair
  // at the next boot.
  EXPECT_GT(sequence, 300u);
  std::string replayed = written;
  ReplayResult again = ReplayLogs(&replayed, {{"LOG1", log1}, {"LOG2", log2}});
  EXPECT_FALSE(again.Applied());
  EXPECT_TRUE(replayed == written);

  // Everything the logs held is in the written hive, with the change.
  Listing recovered = ListWithHivexml(hive);
  Listing before = ListWithHivexml(hive + ".talvor-backup");
  EXPECT_GT(OnlyIn(recovered.keys, before.keys), 0u);
  EXPECT_EQ(OnlyIn(before.keys, recovered.keys), 0u);
  std::string out = Capture("hivexget " + ShellQuote(hive) + " " +
                            ShellQuote("\\Local Settings\\Software\\Microsoft\\Windows\\Shell\\BagMRU\\10") +
                            " repaired");
  EXPECT_EQ(out, "set by a repair\n");

  // Opened again, the hive is clean and read as it is.
  auto reopened = Open();
  ASSERT_TRUE(reopened);
  EXPECT_EQ(WarningsWith("recovered"), 0u) << AllWarnings();
  EXPECT_TRUE(KeyExists(*reopened->registry, kHkeyClassesRoot, kFromLogs));
  ASSERT_EQ(SetText(*reopened->registry, ".3g2", "third"), 0) << LastRegistryError();
  // A later session has written again, yet the backups still hold the state before the first
  // repair.
  EXPECT_TRUE(ReadAll(hive + ".talvor-backup") == original);
  EXPECT_TRUE(ReadAll(hive + ".LOG2.talvor-backup") == log2);
}

TEST_F(DirtyHiveTest, WithoutItsLogsADirtyHiveIsWrittenOnlyWhenForced) {
  struct Case {
    const char* what;
    uint32_t flags;
    bool written;
  } cases[] = {{"not forced", 0, false}, {"forced", TALVOR_MACHINE_FORCE_DIRTY, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Puts the dirty bytes back, so that no pass depends on what the one before it wrote.
    WriteAll(hive, original);
    talvor::machine::SetMachineOpenFlags(c.flags);
    auto opened = Open();
    // The flags are global and matter at opening: in the forced case the write below succeeds
    // although they are reset by then. Resetting them ahead of the assertion keeps a failure from
    // leaving them set for other tests.
    talvor::machine::SetMachineOpenFlags(0);
    ASSERT_TRUE(opened);
    EXPECT_EQ(WarningsWith("it is dirty (sequence numbers 256 and 255 differ) and its transaction "
                           "logs are missing"), 1u) << AllWarnings();
    EXPECT_EQ(WarningsWith("read as it is"), 1u) << AllWarnings();
    EXPECT_EQ(WarningsWith("--force-dirty"), 1u) << AllWarnings();
    EXPECT_FALSE(KeyExists(*opened->registry, kHkeyClassesRoot, kFromLogs));
    long rc = SetText(*opened->registry, ".3g2", "x");
    EXPECT_EQ(rc == 0, c.written) << LastRegistryError();
    if (c.written) {
      EXPECT_FALSE(IsDirtyBaseBlock(ReadAll(hive)));
    } else {
      EXPECT_NE(LastRegistryError().find("--force-dirty"), std::string::npos) << LastRegistryError();
      EXPECT_TRUE(ReadAll(hive) == original);
    }
  }
}

TEST_F(DirtyHiveTest, RecoveredFileReadsInOtherReadersWithTheLogsChanges) {
  AddLogs();
  std::string out = tree.Path("recovered.dat");
  char report[512];
  ASSERT_EQ(EngRecoverHive(hive.c_str(), out.c_str(), report, sizeof report), 1) << report;
  EXPECT_STREQ(report, "recovered UsrClass.dat: applied 14 log entries (158 dirty pages) from "
                       "UsrClass.dat.LOG1, UsrClass.dat.LOG2");
  EXPECT_TRUE(ReadAll(hive) == original);
  EXPECT_FALSE(IsDirtyBaseBlock(ReadAll(out)));

  // hivex's own listing: keys and values the logs added, none lost.
  Listing before = ListWithHivexml(hive), after = ListWithHivexml(out);
  EXPECT_EQ(OnlyIn(after.keys, before.keys), 33u);
  EXPECT_EQ(OnlyIn(after.values, before.values), 162u);
  EXPECT_EQ(OnlyIn(before.keys, after.keys), 0u);
  EXPECT_EQ(OnlyIn(before.values, after.values), 0u);
  EXPECT_EQ(after.keys.count("S-1-5-21-2734969515-1644526556-1039763013-1001_Classes\\" +
                             std::string(kFromLogs) + "\\"), 1u);

  // RegRipper reads it, and finds the shell bags the logs added.
  int status = 0;
  std::string bagsBefore = Capture("regripper -r " + ShellQuote(hive) + " -p shellbags 2>&1");
  std::string bagsAfter = Capture("regripper -r " + ShellQuote(out) + " -p shellbags 2>&1", &status);
  EXPECT_EQ(status, 0);
  EXPECT_GT(bagsAfter.size(), bagsBefore.size()) << bagsAfter;

  // The default name, and files that are never replaced.
  ASSERT_EQ(EngRecoverHive(hive.c_str(), nullptr, report, sizeof report), 1) << report;
  EXPECT_TRUE(ReadAll(hive + ".recovered") == ReadAll(out));
  WriteAll(out, "keep me");
  EXPECT_EQ(EngRecoverHive(hive.c_str(), out.c_str(), report, sizeof report), 0);
  EXPECT_NE(std::string(report).find("exists"), std::string::npos) << report;
  EXPECT_EQ(ReadAll(out), "keep me");
}

TEST_F(DirtyHiveTest, RecoveringSaysWhyThereIsNothingToRecover) {
  std::string user = tree.Path("Users/vibranium/NTUSER.DAT");
  std::string garbage = tree.AddFile("garbage.dat", "not a hive at all");
  // AddLogs is not called in this test, so the first case is a dirty hive without logs; the second
  // is a clean hive, the third no hive, and the fourth no file at all.
  struct Case {
    std::string hive;
    const char* said;
  } cases[] = {
      {hive, "transaction logs (UsrClass.dat.LOG1, UsrClass.dat.LOG2 or UsrClass.dat.LOG) are missing"},
      {user, "is not dirty"},
      {garbage, "not a registry hive"},
      {tree.Path("missing.dat"), "cannot read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hive);
    char report[512];
    EXPECT_EQ(EngRecoverHive(c.hive.c_str(), nullptr, report, sizeof report), 0);
    EXPECT_NE(std::string(report).find(c.said), std::string::npos) << report;
    // A refusal must leave nothing behind, not even an empty file under the default name.
    EXPECT_FALSE(Exists(c.hive + ".recovered"));
  }
}

}  // namespace

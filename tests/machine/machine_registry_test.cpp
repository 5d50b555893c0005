// The registry of a machine directory: load order, the merged classes root,
// writes that go back into the right .reg file and survive a second open,
// access denial with its grant.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "platform/codepage.h"
#include "platform/machine/machine_builder.h"
#include "platform/machine/machine_platform.h"
#include "platform/machine/machine_state.h"
#include "platform/machine/reg_file.h"
#include "platform/machine/unicode_text.h"

namespace talvor::machine {
namespace {

using namespace talvor::platform;

// The result of ReadHostFile is not passed on, so a file that cannot be read shows up only when a
// caller compares the content.
std::string Read(const std::string& path) {
  std::string bytes;
  ReadHostFile(path, &bytes);
  return bytes;
}

// Returns void because ASSERT_TRUE can leave only a void function. A failed write is recorded and
// ends this helper, while the calling test runs on.
void Write(const std::string& path, const std::string& bytes) {
  // Cuts at the last slash: ".../registry/a.reg" gives ".../registry".
  std::string dir = path.substr(0, path.find_last_of('/'));
  // Makes one level, so the machine directory itself must exist. The result is ignored because the
  // folder may already be there from an earlier file; a real failure shows in the write that
  // follows.
  mkdir(dir.c_str(), 0755);
  ASSERT_TRUE(WriteFileAtomically(path, bytes));
}

// A machine directory with hand-written .reg files next to the builder's.
struct RegMachine {
  MachineBuilder builder;
  std::string dir;
  // Builds at construction, so that a test can add its files to an existing directory before the
  // first Open.
  RegMachine() { dir = builder.Build(); }
  void File(const std::string& name, const std::string& text) { Write(dir + "/registry/" + name, text); }
  // May be called again on the same directory, which is how the tests reload what an earlier
  // platform wrote. EXPECT_TRUE is used because ASSERT_TRUE cannot return from a function with a
  // result.
  std::unique_ptr<IPlatform> Open() {
    std::string error;
    auto p = OpenMachine(dir, builder.HomeDir(), &error);
    EXPECT_TRUE(p) << error;
    return p;
  }
};

// False means that either the key did not open or the value could not be read; tests that care
// which one call OpenKey themselves. The data is the raw bytes, so strings come with their closing
// NUL.
bool Query(IPlatform& p, RootKey root, const std::string& path, const std::string& name,
           std::string* data, uint32_t* type = nullptr) {
  KeyHandle key;
  if (p.Registry().OpenKey(root, path, kKeyRead, &key) != kErrorSuccess) return false;
  uint32_t t;
  long rc = p.Registry().QueryValue(key, name, &t, data);
  // Closed before the result is judged, so the handle is released when the value is missing too.
  p.Registry().CloseKey(key);
  if (type) *type = t;
  return rc == kErrorSuccess;
}

// Returns the first code that is not success, from opening or from writing. It opens the key and
// does not create it, and the data goes in as given, so callers add the closing NUL of a string
// themselves.
long Set(IPlatform& p, RootKey root, const std::string& path, const std::string& name,
         const std::string& data, uint32_t type = kRegSz) {
  KeyHandle key;
  long rc = p.Registry().OpenKey(root, path, kKeyAllAccess, &key);
  if (rc != kErrorSuccess) return rc;
  rc = p.Registry().SetValue(key, name, type, data);
  p.Registry().CloseKey(key);
  return rc;
}

std::vector<std::string> Subkeys(IPlatform& p, RootKey root, const std::string& path) {
  std::vector<std::string> names;
  KeyHandle key;
  // A key that cannot be opened gives the same empty list as a key without subkeys.
  if (p.Registry().OpenKey(root, path, kKeyRead, &key) != kErrorSuccess) return names;
  std::string name;
  // Keeps the order of EnumKey, so callers can check the order as well as the names. Any code
  // other than success ends the loop.
  for (uint32_t i = 0; p.Registry().EnumKey(key, i, &name) == kErrorSuccess; ++i) names.push_back(name);
  p.Registry().CloseKey(key);
  return names;
}

TEST(MachineRegistry, LaterFilesOverrideEarlierOnesAndDeletionsApply) {
  RegMachine m;
  // Old has no block of its own here; it exists as the parent of Old\Sub.
  m.File("a.reg",
         "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\A]\r\n\"v\"=\"first\"\r\n\"keep\"=\"k\"\r\n"
         "\"drop\"=\"d\"\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Old\\Sub]\r\n\"x\"=\"y\"\r\n");
  // The key and the value are spelled in another case than in a.reg, so the override works only if
  // names match without regard to case. "drop"=- removes one value, and the bracket with a minus
  // removes Old with all below it.
  m.File("b.reg",
         "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\a]\r\n\"V\"=\"second\"\r\n\"drop\"=-\r\n\r\n"
         "[-HKEY_LOCAL_MACHINE\\Software\\Old]\r\n");
  auto p = m.Open();
  std::string data;
  ASSERT_TRUE(Query(*p, kHkeyLocalMachine, "software\\A", "v", &data));
  // The length 7 counts the six letters and the NUL; without it the std::string would end before
  // the NUL and the comparison would fail.
  EXPECT_EQ(data, std::string("second\0", 7));
  EXPECT_TRUE(Query(*p, kHkeyLocalMachine, "software\\A", "keep", &data));
  EXPECT_FALSE(Query(*p, kHkeyLocalMachine, "software\\A", "drop", &data));
  KeyHandle key;
  EXPECT_EQ(p->Registry().OpenKey(kHkeyLocalMachine, "Software\\Old", kKeyRead, &key), kErrorFileNotFound);
}

TEST(MachineRegistry, AValueGivenTwiceTakesTheLastDataInTheFirstPlace) {
  RegMachine m;
  // "v" comes back as "V" with another type, after "w". The later data wins, but the value keeps
  // its first place and its first spelling.
  m.File("a.reg",
         "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\A]\r\n\"v\"=\"one\"\r\n\"w\"=\"w\"\r\n"
         "\"V\"=dword:00000002\r\n");
  // The same rule across two files: "w" gets new data and stays second.
  m.File("b.reg", "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\A]\r\n\"w\"=\"last\"\r\n");
  auto p = m.Open();
  KeyHandle key;
  ASSERT_EQ(p->Registry().OpenKey(kHkeyLocalMachine, "Software\\A", kKeyRead, &key), kErrorSuccess);
  std::vector<std::string> names, datas;
  std::string name, data;
  uint32_t type = 0;
  for (uint32_t i = 0; p->Registry().EnumValue(key, i, &name, &type, &data) == kErrorSuccess; ++i) {
    names.push_back(name);
    datas.push_back(data);
  }
  p->Registry().CloseKey(key);
  EXPECT_EQ(names, (std::vector<std::string>{"v", "w"}));
  // dword:00000002 is held as four bytes, lowest first: 02 00 00 00.
  EXPECT_EQ(datas, (std::vector<std::string>{std::string("\x02\0\0\0", 4), std::string("last\0", 5)}));
}

TEST(MachineRegistry, ClassesRootMergesUserOverMachine) {
  MachineBuilder b;
  // The empty name is the key's default value. The .txt key is given on both sides, .zzz only for
  // the user and .abc only for the machine, so each case of the merge occurs.
  b.String(kHkeyLocalMachine, "SOFTWARE\\Classes\\.txt", "", "txtfile")
      .String(kHkeyLocalMachine, "SOFTWARE\\Classes\\.txt", "Content Type", "text/plain")
      .String(kHkeyCurrentUser, "Software\\Classes\\.txt", "", "userfile")
      .Key(kHkeyCurrentUser, "Software\\Classes\\.zzz")
      .Key(kHkeyLocalMachine, "SOFTWARE\\Classes\\.abc")
      .String(kHkeyClassesRoot, "CLSID\\{1}", "", "written under the classes root");
  auto p = b.Open();
  std::string data;
  ASSERT_TRUE(Query(*p, kHkeyClassesRoot, ".txt", "", &data));
  EXPECT_EQ(data, std::string("userfile\0", 9));
  // Only the machine side holds this value, so it must show through although the user has a .txt
  // key too. The path also differs in case.
  ASSERT_TRUE(Query(*p, kHkeyClassesRoot, ".TXT", "Content Type", &data));
  // Neither side held this CLSID key before, and what was written under the classes root is found
  // on the machine side.
  EXPECT_TRUE(Query(*p, kHkeyLocalMachine, "Software\\Classes\\CLSID\\{1}", "", &data));
  // Sorted over both sides, with .txt listed once although both have it.
  EXPECT_EQ(Subkeys(*p, kHkeyClassesRoot, ""), (std::vector<std::string>{".abc", ".txt", ".zzz", "CLSID"}));

  // Values of a key in both places: the user's first, then the machine's others.
  KeyHandle txt;
  ASSERT_EQ(p->Registry().OpenKey(kHkeyClassesRoot, ".txt", kKeyRead, &txt), kErrorSuccess);
  std::string name;
  uint32_t type;
  ASSERT_EQ(p->Registry().EnumValue(txt, 0, &name, &type, &data), kErrorSuccess);
  EXPECT_EQ(data, std::string("userfile\0", 9));
  ASSERT_EQ(p->Registry().EnumValue(txt, 1, &name, &type, &data), kErrorSuccess);
  EXPECT_EQ(name, "Content Type");
  // Three values were written for .txt, but the machine's default "txtfile" is hidden by the
  // user's, which leaves indexes 0 and 1.
  EXPECT_EQ(p->Registry().EnumValue(txt, 2, &name, &type, &data), kErrorNoMoreItems);

  // Deleting through the classes root removes the key from both places.
  EXPECT_EQ(p->Registry().DeleteKeyTree(kHkeyClassesRoot, ".txt"), kErrorSuccess);
  KeyHandle gone;
  // Had only the user's key gone, the machine's would now show through here.
  EXPECT_EQ(p->Registry().OpenKey(kHkeyClassesRoot, ".txt", kKeyRead, &gone), kErrorFileNotFound);
  EXPECT_EQ(p->Registry().OpenKey(kHkeyLocalMachine, "SOFTWARE\\Classes\\.txt", kKeyRead, &gone),
            kErrorFileNotFound);
}

TEST(MachineRegistry, WritesGoIntoTheFileHoldingTheKeyAndKeepTheRest) {
  RegMachine m;
  // The file starts with the UTF-16 little-endian mark FF FE. The hex value split over two lines,
  // the comment and the blank line are there to show that a rewrite keeps the layout.
  std::string utf16 = std::string("\xFF\xFE", 2) +
                      Utf16TextToLeBytes(Utf8ToUtf16(
                          u8"Windows Registry Editor Version 5.00\r\n\r\n"
                          u8"[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run]\r\n"
                          u8"\"Keep\"=\"C:\\\\keep.exe\"\r\n"
                          u8"\"Change\"=\"C:\\\\old.exe\"\r\n"
                          u8"\"Bin\"=hex:01,\\\r\n  02\r\n"
                          u8"; comment\r\n"
                          u8"\r\n"
                          u8"[HKEY_CURRENT_USER\\Software\\Other]\r\n"
                          u8"\"x\"=dword:00000001\r\n"));
  m.File("user.reg", utf16);
  m.File("machine.reg", "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor]\r\n\"a\"=\"b\"\r\n");
  // Taken before the machine is opened, so that a rewrite at loading would be noticed as well.
  std::string machineBefore = Read(m.dir + "/registry/machine.reg");
  {
    // This platform is gone at the end of the block, so the checks after it see what reached the
    // disk.
    auto p = m.Open();
    const char* run = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    // The file spells the name "Change". The write must find that line and replace its data, not
    // add a second value.
    ASSERT_EQ(Set(*p, kHkeyCurrentUser, run, "change", std::string("C:\\新.exe") + '\0'), kErrorSuccess);
    ASSERT_EQ(Set(*p, kHkeyCurrentUser, run, "Added", std::string("%TEMP%\\a") + '\0', kRegExpandSz),
              kErrorSuccess);
    KeyHandle key;
    bool created = false;
    // Neither New nor Deep exists, so one call has to make two levels.
    ASSERT_EQ(p->Registry().CreateKey(kHkeyCurrentUser, "Software\\Other\\New\\Deep", &key, &created),
              kErrorSuccess);
    EXPECT_TRUE(created);
    p->Registry().CloseKey(key);
  }
  // The other file is untouched; the changed one keeps every other line.
  EXPECT_EQ(Read(m.dir + "/registry/machine.reg"), machineBefore);
  std::string after = Read(m.dir + "/registry/user.reg");
  ASSERT_EQ(after.compare(0, 2, "\xFF\xFE"), 0);
  std::string text = Utf16ToUtf8(Utf16LeBytesToText(after.substr(2)));
  // One search covers the order too: "Change" is replaced in its place with its spelling kept, the
  // split hex value stays split, and "Added" follows the last value but precedes the comment. The
  // expandable string is written as UTF-16 bytes: 8 characters and the NUL make 9 units, or 18
  // bytes.
  EXPECT_NE(text.find(u8"\"Keep\"=\"C:\\\\keep.exe\"\r\n\"Change\"=\"C:\\\\新.exe\"\r\n\"Bin\"=hex:01,\\\r\n  02\r\n"
                      u8"\"Added\"=hex(2):25,00,54,00,45,00,4d,00,50,00,25,00,5c,00,61,00,00,00\r\n; comment\r\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(u8"[HKEY_CURRENT_USER\\Software\\Other\\New\\Deep]\r\n"), std::string::npos) << text;
  struct stat st;
  // A stat that fails means the file is not there. Both writes had a place in user.reg, so no
  // changes file was needed.
  EXPECT_NE(stat((m.dir + "/registry/zz-changes.reg").c_str(), &st), 0);

  // A second open sees all of it.
  auto p = m.Open();
  std::string data;
  uint32_t type;
  ASSERT_TRUE(Query(*p, kHkeyCurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Run", "Added", &data, &type));
  EXPECT_EQ(type, kRegExpandSz);
  // The 18 bytes of the file come back as the same 8-bit text with one NUL that was set.
  EXPECT_EQ(data, std::string("%TEMP%\\a") + '\0');
  KeyHandle deep;
  EXPECT_EQ(p->Registry().OpenKey(kHkeyCurrentUser, "software\\other\\new\\deep", kKeyRead, &deep), kErrorSuccess);
}

TEST(MachineRegistry, KeysWithoutAFileGoIntoTheChangesFile) {
  RegMachine m;
  {
    auto p = m.Open();
    KeyHandle key;
    bool created;
    // No .reg file written by this test holds a parent for this key, so the new block needs a file
    // of its own.
    ASSERT_EQ(p->Registry().CreateKey(kHkeyUsers, ".DEFAULT\\Software\\X", &key, &created), kErrorSuccess);
    ASSERT_EQ(p->Registry().SetValue(key, "v", kRegDword, std::string("\x05\0\0\0", 4)), kErrorSuccess);
  }
  std::string changes = Read(m.dir + "/registry/zz-changes.reg");
  RegFile f;
  std::string error;
  // Parsed with the same reader that loads .reg files, so the changes file must be well formed and
  // not merely contain the right text.
  ASSERT_TRUE(ParseRegFile(changes, "zz-changes.reg", &f, &error)) << error;
  EXPECT_EQ(f.format, RegFormat::kVersion5);
  auto p = m.Open();
  std::string data;
  EXPECT_TRUE(Query(*p, kHkeyUsers, ".DEFAULT\\Software\\X", "v", &data));
  EXPECT_EQ(data, std::string("\x05\0\0\0", 4));
}

TEST(MachineRegistry, DeletesValuesAndTreesFromEveryFile) {
  RegMachine m;
  // Good\v is in both files. Were it removed from 2.reg alone, the "1" given here would return at
  // the next open.
  m.File("1.reg",
         "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Bad\\Sub]\r\n\"a\"=\"1\"\r\n\r\n"
         "[HKEY_LOCAL_MACHINE\\Software\\Good]\r\n\"v\"=\"1\"\r\n\"w\"=\"2\"\r\n");
  m.File("2.reg",
         "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Bad]\r\n\"b\"=\"2\"\r\n\r\n"
         "[HKEY_LOCAL_MACHINE\\Software\\Good]\r\n\"v\"=\"again\"\r\n");
  {
    auto p = m.Open();
    EXPECT_EQ(p->Registry().DeleteKeyTree(kHkeyLocalMachine, "software\\BAD"), kErrorSuccess);
    // The loaded registry follows at once: the second delete finds nothing, without a reopen in
    // between.
    EXPECT_EQ(p->Registry().DeleteKeyTree(kHkeyLocalMachine, "software\\BAD"), kErrorFileNotFound);
    KeyHandle good;
    ASSERT_EQ(p->Registry().OpenKey(kHkeyLocalMachine, "Software\\Good", kKeyAllAccess, &good), kErrorSuccess);
    EXPECT_EQ(p->Registry().DeleteValue(good, "V"), kErrorSuccess);
    EXPECT_EQ(p->Registry().DeleteValue(good, "V"), kErrorFileNotFound);
  }
  auto p = m.Open();
  KeyHandle key;
  EXPECT_EQ(p->Registry().OpenKey(kHkeyLocalMachine, "Software\\Bad", kKeyRead, &key), kErrorFileNotFound);
  std::string data;
  EXPECT_FALSE(Query(*p, kHkeyLocalMachine, "Software\\Good", "v", &data));
  // Its neighbour "v" was deleted from the same block; "w" must survive the rewrite.
  EXPECT_TRUE(Query(*p, kHkeyLocalMachine, "Software\\Good", "w", &data));
  // "Software" existed only through the removed blocks' neighbours; it stays.
  EXPECT_EQ(p->Registry().OpenKey(kHkeyLocalMachine, "Software", kKeyRead, &key), kErrorSuccess);
}

TEST(MachineRegistry, ADeleteThatFailsInOneFileLeavesEveryFileAsItWas) {
  RegMachine m;
  // Kept in a variable so the file can be compared byte for byte after the failed deletes.
  const std::string first =
      "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Bad]\r\n\"v\"=\"1\"\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Bad\\Sub]\r\n\"a\"=\"1\"\r\n";
  m.File("1.reg", first);
  m.File("2.reg", "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Bad]\r\n\"v\"=\"2\"\r\n");
  auto p = m.Open();
  // The second file can no longer be replaced (a folder took its name).
  std::string second = m.dir + "/registry/2.reg";
  // Done after Open, because loading needs the real 2.reg. The folder inside makes the new one
  // non-empty, so a file cannot be put in its place.
  ASSERT_EQ(unlink(second.c_str()), 0);
  ASSERT_EQ(mkdir(second.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((second + "/keep").c_str(), 0755), 0);
  KeyHandle key;
  ASSERT_EQ(p->Registry().OpenKey(kHkeyLocalMachine, "Software\\Bad", kKeyAllAccess, &key), kErrorSuccess);
  // The value is in both files, so both have to change. The failure at 2.reg must also undo or
  // hold back the change to 1.reg.
  EXPECT_EQ(p->Registry().DeleteValue(key, "v"), kErrorAccessDenied);
  p->Registry().CloseKey(key);
  EXPECT_EQ(p->Registry().DeleteKeyTree(kHkeyLocalMachine, "Software\\Bad"), kErrorAccessDenied);
  EXPECT_EQ(Read(m.dir + "/registry/1.reg"), first);
  std::string data;
  // The loaded registry has to agree with the files: a refused delete leaves key, subkey and
  // values readable.
  EXPECT_TRUE(Query(*p, kHkeyLocalMachine, "Software\\Bad", "v", &data));
  EXPECT_TRUE(Query(*p, kHkeyLocalMachine, "Software\\Bad\\Sub", "a", &data));
  // Inner folder first, since rmdir removes only empty folders.
  rmdir((second + "/keep").c_str());
  rmdir(second.c_str());
}

TEST(MachineRegistry, DeletingTheOnlySubkeyKeepsItsParent) {
  RegMachine m;
  // Vendor is named only as part of the path to Product. Once that block is gone, something in the
  // files must still name Vendor or a reload would lose it.
  m.File("1.reg", "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Vendor\\Product]\r\n\"a\"=\"1\"\r\n");
  {
    auto p = m.Open();
    ASSERT_EQ(p->Registry().DeleteKeyTree(kHkeyLocalMachine, "Software\\Vendor\\Product"), kErrorSuccess);
  }
  auto p = m.Open();
  KeyHandle key;
  EXPECT_EQ(p->Registry().OpenKey(kHkeyLocalMachine, "Software\\Vendor", kKeyRead, &key), kErrorSuccess);
  EXPECT_EQ(p->Registry().OpenKey(kHkeyLocalMachine, "Software\\Vendor\\Product", kKeyRead, &key),
            kErrorFileNotFound);
}

TEST(MachineRegistry, WriteAfterALaterDeletionLandsAfterIt) {
  // 1.reg makes the parent; 2.reg deletes it and makes it again. A new subkey
  // must be written where reloading keeps it.
  RegMachine m;
  m.File("1.reg", "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\P]\r\n\"a\"=\"1\"\r\n");
  // Loading this drops P with its value "a", then brings P back as the parent of Q.
  m.File("2.reg", "REGEDIT4\r\n\r\n[-HKEY_LOCAL_MACHINE\\Software\\P]\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\P\\Q]\r\n");
  {
    auto p = m.Open();
    KeyHandle key;
    bool created;
    // Placed in 1.reg, R would be wiped by the deletion in 2.reg at the next load.
    ASSERT_EQ(p->Registry().CreateKey(kHkeyLocalMachine, "Software\\P\\R", &key, &created), kErrorSuccess);
    // 1.reg has a block for P and looks like the natural home for "b", but a value put there would
    // be lost in the same way.
    ASSERT_EQ(Set(*p, kHkeyLocalMachine, "Software\\P", "b", std::string("2\0", 2)), kErrorSuccess);
  }
  auto p = m.Open();
  KeyHandle key;
  EXPECT_EQ(p->Registry().OpenKey(kHkeyLocalMachine, "Software\\P\\R", kKeyRead, &key), kErrorSuccess);
  std::string data;
  EXPECT_TRUE(Query(*p, kHkeyLocalMachine, "Software\\P", "b", &data));
  // The write must not bring back what 2.reg deleted.
  EXPECT_FALSE(Query(*p, kHkeyLocalMachine, "Software\\P", "a", &data));
}

TEST(MachineRegistry, DeniedKeysRefuseChangesUntilGranted) {
  MachineBuilder b;
  // The denial is set on Locked, while the value lies one level below, so the checks also show
  // that it reaches subkeys. Open is the neighbour that must stay writable.
  b.String(kHkeyLocalMachine, "Software\\Locked\\Sub", "v", "x")
      .String(kHkeyLocalMachine, "Software\\Open", "v", "x")
      .DenyKeyAccess(kHkeyLocalMachine, "Software\\Locked");
  {
    auto p = b.Open();
    std::string data;
    EXPECT_TRUE(Query(*p, kHkeyLocalMachine, "Software\\Locked\\Sub", "v", &data));  // reading is allowed
    EXPECT_EQ(Set(*p, kHkeyLocalMachine, "Software\\Locked\\Sub", "v", "y"), kErrorAccessDenied);
    KeyHandle sub;
    // Opening with full access succeeds even here; it is the change that is refused. The handle is
    // kept for use after the grant.
    ASSERT_EQ(p->Registry().OpenKey(kHkeyLocalMachine, "Software\\Locked\\Sub", kKeyAllAccess, &sub), kErrorSuccess);
    EXPECT_EQ(p->Registry().DeleteValue(sub, "v"), kErrorAccessDenied);
    bool created;
    KeyHandle made;
    EXPECT_EQ(p->Registry().CreateKey(kHkeyLocalMachine, "Software\\Locked\\New", &made, &created), kErrorAccessDenied);
    // A tree holding a denied key cannot go either.
    EXPECT_EQ(p->Registry().DeleteKeyTree(kHkeyLocalMachine, "Software"), kErrorAccessDenied);
    // Also shows that the refused delete of the whole Software tree left this key in place.
    EXPECT_EQ(Set(*p, kHkeyLocalMachine, "Software\\Open", "v", std::string("y\0", 2)), kErrorSuccess);
    // A key that does not exist gives 0; the locked one, named in another case, gives 1.
    EXPECT_EQ(p->Registry().GrantAccess(kHkeyLocalMachine, "Software\\Nowhere"), 0);
    EXPECT_EQ(p->Registry().GrantAccess(kHkeyLocalMachine, "SOFTWARE\\LOCKED"), 1);
    // The handle opened before the grant works now, so access is judged at the change and not
    // fixed when the key is opened.
    EXPECT_EQ(p->Registry().DeleteValue(sub, "v"), kErrorSuccess);
  }
  // The grant persists.
  auto p = b.Open();
  // A grant held only in memory would make this second open refuse the delete.
  EXPECT_EQ(p->Registry().DeleteKeyTree(kHkeyLocalMachine, "Software\\Locked"), kErrorSuccess);
}

TEST(MachineRegistry, HandlesAndEnumeration) {
  MachineBuilder b;
  b.String(kHkeyLocalMachine, "Software\\K", "b", "2")
      .String(kHkeyLocalMachine, "Software\\K", "a", "1")
      .Key(kHkeyLocalMachine, "Software\\K\\zeta")
      .Key(kHkeyLocalMachine, "Software\\K\\Alpha")
      .Key(kHkeyLocalMachine, "Software\\K\\beta");
  auto p = b.Open();
  // Subkeys come sorted, although they were written as zeta, Alpha, beta.
  EXPECT_EQ(Subkeys(*p, kHkeyLocalMachine, "Software\\K"), (std::vector<std::string>{"Alpha", "beta", "zeta"}));
  KeyHandle k;
  // Backslashes at the start and end of a path are accepted.
  ASSERT_EQ(p->Registry().OpenKey(kHkeyLocalMachine, "\\Software\\K\\", kKeyRead, &k), kErrorSuccess);
  std::string name, data;
  uint32_t type;
  // Values come in the order they were written.
  ASSERT_EQ(p->Registry().EnumValue(k, 0, &name, &type, &data), kErrorSuccess);
  EXPECT_EQ(name, "b");
  KeyHandle same;
  // An empty path below an open key gives another handle to that same key.
  ASSERT_EQ(p->Registry().OpenKey(k, "", kKeyRead, &same), kErrorSuccess);
  EXPECT_EQ(p->Registry().QueryValue(same, "A", &type, &data), kErrorSuccess);
  EXPECT_EQ(p->Registry().QueryValue(same, "missing", &type, &data), kErrorFileNotFound);
  // A number that no open call here returned is told apart from a missing value by its own code.
  EXPECT_EQ(p->Registry().QueryValue(0x1234567, "a", &type, &data), kErrorInvalidHandle);
  // A key deleted under an open handle.
  ASSERT_EQ(p->Registry().DeleteKeyTree(kHkeyLocalMachine, "Software\\K"), kErrorSuccess);
  // Only failure is asked for; the exact code is left open. The write below must fail too, and not
  // bring the key back.
  EXPECT_NE(p->Registry().QueryValue(same, "a", &type, &data), kErrorSuccess);
  EXPECT_NE(p->Registry().SetValue(same, "a", kRegSz, std::string("x\0", 2)), kErrorSuccess);
  // An empty path means the root key itself, which may not be deleted.
  EXPECT_EQ(p->Registry().DeleteKeyTree(kHkeyLocalMachine, ""), kErrorAccessDenied);
}

TEST(MachineRegistry, TenThousandRunValuesLoadAndEnumerate) {
  MachineBuilder b;
  const char* run = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  // The number in each name gives its place, so the loop below can check order as well as
  // presence.
  for (int i = 0; i < 10000; ++i)
    b.String(kHkeyLocalMachine, run, "Entry" + std::to_string(i), "C:\\p\\" + std::to_string(i) + ".exe");
  auto p = b.Open();
  KeyHandle key;
  ASSERT_EQ(p->Registry().OpenKey(kHkeyLocalMachine, run, kKeyRead, &key), kErrorSuccess);
  std::string name, data;
  uint32_t type;
  uint32_t count = 0;
  while (p->Registry().EnumValue(key, count, &name, &type, &data) == kErrorSuccess) {
    // Order of writing, not of text: Entry2 follows Entry1, where sorting would put Entry10.
    // ASSERT stops at the first mismatch instead of reporting thousands.
    ASSERT_EQ(name, "Entry" + std::to_string(count));
    ++count;
  }
  // The loop ends at any failure, so the count is what shows that it did not stop early.
  EXPECT_EQ(count, 10000u);
}

}  // namespace
}  // namespace talvor::machine

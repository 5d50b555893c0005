// Registry helpers on built machines: names, reads, enumerators, logged changes.
#include <gtest/gtest.h>

#include "platform/machine/machine_builder.h"
#include "platform/platform.h"
#include "system/paths.h"
#include "system/registry.h"
#include "system/repair_log.h"

namespace talvor {
namespace {

using machine::MachineBuilder;
using machine::ScopedPlatform;
using namespace platform;

// Used as a prefix without a trailing backslash: tests append "\\KovoDisabled" to it, and the
// expected log lines repeat it letter for letter.
const char kRun[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Four lookups are checked side by side because they differ for the same root. HKEY_USERS, for
// example, has a long name and a security name, but its log name is empty. The last row shows a
// root without any name: three lookups give empty strings and the security name is null.
TEST(RootNames, ThreeTables) {
  const struct {
    RootKey root;
    const char* shortName;
    const char* longName;
    const char* logName;
    const char* securityName;
  } cases[] = {
      {kHkeyClassesRoot, "HKCR", "HKEY_CLASSES_ROOT", "HKEY_CLASSES_ROOT", "CLASSES_ROOT"},
      {kHkeyCurrentUser, "HKCU", "HKEY_CURRENT_USER", "HKEY_CURRENT_USER", "CURRENT_USER"},
      {kHkeyLocalMachine, "HKLM", "HKEY_LOCAL_MACHINE", "HKEY_LOCAL_MACHINE", "MACHINE"},
      {kHkeyUsers, "HKU", "HKEY_USERS", "", "USERS"},
      {kHkeyCurrentConfig, "HKCC", "HKEY_CURRENT_CONFIG", "", nullptr},
      {0x80000004u, "", "", "", nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(RootShortName(c.root), c.shortName);
    EXPECT_STREQ(RootLongName(c.root), c.longName);
    EXPECT_STREQ(RootLogName(c.root), c.logName);
    // A root without a security name must give a null pointer, not an empty string, so callers can
    // test for it.
    if (c.securityName)
      EXPECT_STREQ(RootSecurityName(c.root), c.securityName);
    else
      EXPECT_EQ(RootSecurityName(c.root), nullptr);
  }
}

// Every test of this fixture starts from the same small registry: five values of different shapes
// under kRun, one empty key and a small key tree. The helpers take no platform argument, so they
// reach this machine through the ScopedPlatform held in m_platform.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sizes are chosen against the read limits: 300 characters exceed the 259 that ReadValue
    // returns, and the 2000-byte binary value exceeds both that and the enumerator's data size.
    m_builder.String(kHkeyCurrentUser, kRun, "long", std::string(300, 'L'))
        .String(kHkeyCurrentUser, kRun, "app", "%WinDir%\\app.exe -q")
        .String(kHkeyCurrentUser, kRun, "exp", "%SystemRoot%\\x.exe", kRegExpandSz)
        .Dword(kHkeyCurrentUser, kRun, "num", 0x12345678)
        .Value(kHkeyCurrentUser, kRun, "bin", kRegBinary, std::string(2000, '\x5A'))
        .Key(kHkeyCurrentUser, "Software\\Empty")
        .Key(kHkeyLocalMachine, "Software\\Tree\\A\\Deep")
        .Key(kHkeyLocalMachine, "Software\\Tree\\B");
    m_platform = std::make_unique<ScopedPlatform>(m_builder.Open());
    // The delete and write tests compare the whole list of registry lines, so the batch has to
    // start empty.
    RepairLog().Begin();
  }
  // The log is not part of the fixture and outlives it. A fresh batch keeps this test's lines from
  // reaching the next one.
  void TearDown() override { RepairLog().Begin(); }

  MachineBuilder m_builder;
  std::unique_ptr<ScopedPlatform> m_platform;
};

TEST_F(RegistryTest, ReadValueKeepsTheBufferRules) {
  uint32_t type = kRegSz;
  std::string data;
  ASSERT_EQ(ReadValue(kHkeyCurrentUser, kRun, "long", &type, &data), 1);
  EXPECT_EQ(type, kRegSz);
  // The limit works like a 260-byte buffer with one byte kept for the terminator: 300 characters
  // go in, 259 come back, and the call still returns 1.
  EXPECT_EQ(data, std::string(259, 'L'));

  ASSERT_EQ(ReadValue(kHkeyCurrentUser, kRun, "app", &type, &data), 1);
  // This value was built without kRegExpandSz, yet its variable is expanded on reading. The stored
  // text keeps %WinDir%, as the enumerator and the log lines show.
  EXPECT_EQ(data, "C:\\WINDOWS\\app.exe -q");

  type = kRegSz;
  ASSERT_EQ(ReadValue(kHkeyCurrentUser, kRun, "exp", &type, &data), 1);
  EXPECT_EQ(type, kRegSz);  // expandable text comes back expanded, as text
  EXPECT_EQ(data, "C:\\WINDOWS\\x.exe");

  type = kRegDword;
  ASSERT_EQ(ReadValue(kHkeyCurrentUser, kRun, "num", &type, &data), 1);
  EXPECT_EQ(type, kRegDword);
  // ReadValue hands a number back as its four raw bytes; ReadDword is the way to get it as an
  // integer.
  ASSERT_EQ(data.size(), 4u);
  uint32_t number = 0;
  ASSERT_TRUE(ReadDword(kHkeyCurrentUser, kRun, "num", &number));
  EXPECT_EQ(number, 0x12345678u);

  // The type goes in as kRegDword and comes out as kRegBinary, so the call replaces it with the
  // stored type and does not use it as a filter.
  type = kRegDword;
  ASSERT_EQ(ReadValue(kHkeyCurrentUser, kRun, "bin", &type, &data), 1);
  EXPECT_EQ(type, kRegBinary);
  // Binary data has no terminator but is cut by the same rule, from 2000 bytes to 259.
  EXPECT_EQ(data.size(), 259u);

  // A missing value and a missing key give the same 0. ReadText turns that into an empty string,
  // so a caller that must tell a missing value from an empty one needs ReadValue.
  EXPECT_EQ(ReadValue(kHkeyCurrentUser, kRun, "missing", &type, &data), 0);
  EXPECT_EQ(ReadValue(kHkeyCurrentUser, "Software\\NoSuchKey", "app", &type, &data), 0);
  EXPECT_EQ(ReadText(kHkeyCurrentUser, kRun, "missing"), "");
}

// The last argument is a buffer size that includes the terminator, so at most size - 1 bytes come
// back: 11 gives 10 and 16 gives 15, for binary data too. With 1024 the 300 characters arrive
// whole, which ReadValue cannot do.
TEST_F(RegistryTest, ReadValueSizedCutsToTheCallersBuffer) {
  uint32_t type = kRegSz;
  std::string data;
  ASSERT_EQ(ReadValueSized(kHkeyCurrentUser, kRun, "long", &type, &data, 11), 1);
  EXPECT_EQ(data, std::string(10, 'L'));
  ASSERT_EQ(ReadValueSized(kHkeyCurrentUser, kRun, "long", &type, &data, 1024), 1);
  EXPECT_EQ(data, std::string(300, 'L'));
  type = kRegBinary;
  ASSERT_EQ(ReadValueSized(kHkeyCurrentUser, kRun, "bin", &type, &data, 16), 1);
  EXPECT_EQ(data.size(), 15u);
}

// Both enumerators are walked the same way: Next takes a rising index from 0 and returns 0 at the
// end, and Name, Type and Data then describe the entry that was just fetched.
TEST_F(RegistryTest, Enumerators) {
  CRegKeyEnum keys(kHkeyLocalMachine, "Software\\Tree");
  ASSERT_TRUE(keys.IsOpen());
  std::vector<std::string> names;
  for (uint32_t i = 0; keys.Next(i); ++i) names.push_back(keys.Name());
  // Only direct subkeys count: A and B are found, A\Deep is not.
  EXPECT_EQ(names.size(), 2u);

  CRegValueEnum values(kHkeyCurrentUser, kRun);
  // Collected by name because the registry promises no order for its values.
  std::map<std::string, std::pair<uint32_t, std::string>> seen;
  for (uint32_t i = 0; values.Next(i); ++i) seen[values.Name()] = {values.Type(), values.Data()};
  ASSERT_EQ(seen.size(), 5u);  // the 2000-byte value neither hides nor ends the walk
  // Unlike ReadValue, the enumerator leaves variables unexpanded.
  EXPECT_EQ(seen["app"].second, "%WinDir%\\app.exe -q");
  // Here the whole of kDataSize is filled; no byte is held back for a terminator as in ReadValue.
  EXPECT_EQ(seen["bin"].second.size(), CRegValueEnum::kDataSize);
  EXPECT_EQ(seen["num"].first, kRegDword);

  // A missing key and an empty key both end the walk at once, so a loop needs no check beforehand.
  // Only IsOpen tells the two apart.
  CRegKeyEnum none(kHkeyCurrentUser, "Software\\NoSuchKey");
  EXPECT_FALSE(none.IsOpen());
  EXPECT_EQ(none.Next(0), 0);
  CRegValueEnum empty(kHkeyCurrentUser, "Software\\Empty");
  EXPECT_TRUE(empty.IsOpen());
  EXPECT_EQ(empty.Next(0), 0);
}

TEST_F(RegistryTest, DeletesAreLoggedInTheirFormats) {
  ASSERT_EQ(DeleteValue(kHkeyCurrentUser, kRun, "app"), 1);
  ASSERT_EQ(DeleteValue(kHkeyCurrentUser, kRun, "num"), 1);
  // The key goes with everything below it, A\Deep and B included, but one line is logged, for the
  // top key.
  ASSERT_EQ(DeleteKey(kHkeyLocalMachine, "Software\\Tree"), 1);
  EXPECT_EQ(DeleteValue(kHkeyCurrentUser, kRun, "app"), 0);  // already gone: nothing logged
  // An empty key path is refused and not logged. For DeleteKey it would otherwise name the whole
  // root.
  EXPECT_EQ(DeleteKey(kHkeyCurrentUser, ""), 0);
  EXPECT_EQ(DeleteValue(kHkeyCurrentUser, "", "x"), 0);

  // Lines come in call order. A text value is logged with its old, unexpanded text in a second
  // pair of brackets; a number is logged by name alone.
  const std::vector<std::string> expected = {
      "Reg:DelValue: HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run "
      "[app][%WinDir%\\app.exe -q]",
      "Reg:DelValue: HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run [num]",
      "Reg:DelKey: HKEY_LOCAL_MACHINE\\Software\\Tree",
  };
  EXPECT_EQ(RepairLog().RegistryLines(), expected);

  uint32_t type = kRegSz;
  std::string data;
  EXPECT_EQ(ReadValue(kHkeyCurrentUser, kRun, "app", &type, &data), 0);
  EXPECT_FALSE(KeyExists(kHkeyLocalMachine, "Software\\Tree\\A\\Deep"));
  EXPECT_TRUE(KeyExists(kHkeyCurrentUser, "Software\\Empty"));
}

// RootLogName gives an empty string for HKEY_USERS, so the logged path starts with the backslash
// that normally follows the root name. This test has no fixture, so it begins and clears the log
// batch itself.
TEST(RegistryLog, KeyUnderUsersHasAnEmptyRootName) {
  MachineBuilder b;
  b.Key(kHkeyUsers, "S-1-5-21\\Software\\Bad");
  ScopedPlatform p(b.Open());
  RepairLog().Begin();
  ASSERT_EQ(DeleteKey(kHkeyUsers, "S-1-5-21\\Software\\Bad"), 1);
  ASSERT_EQ(RepairLog().RegistryLines().size(), 1u);
  EXPECT_EQ(RepairLog().RegistryLines()[0], "Reg:DelKey: \\S-1-5-21\\Software\\Bad");
  RepairLog().Begin();
}

// The test never calls GrantKeyAccess: DeleteValue and DeleteKey must get past the denied access
// on their own and still return 1. LockedTree also has a subkey, so the grant has to be followed
// by a delete of the tree.
TEST(RegistryAccess, DeniedValueAndKeyAreDeletedAfterTheGrant) {
  MachineBuilder b;
  b.String(kHkeyLocalMachine, "Software\\Locked", "v", "data")
      .Key(kHkeyLocalMachine, "Software\\LockedTree\\Sub")
      .DenyKeyAccess(kHkeyLocalMachine, "Software\\Locked")
      .DenyKeyAccess(kHkeyLocalMachine, "Software\\LockedTree");
  ScopedPlatform p(b.Open());
  RepairLog().Begin();
  EXPECT_EQ(DeleteValue(kHkeyLocalMachine, "Software\\Locked", "v"), 1);
  EXPECT_EQ(DeleteKey(kHkeyLocalMachine, "Software\\LockedTree"), 1);
  EXPECT_FALSE(KeyExists(kHkeyLocalMachine, "Software\\LockedTree"));
  // One line for the value and one for the key; the access grants add no lines of their own.
  EXPECT_EQ(RepairLog().RegistryLines().size(), 2u);
  RepairLog().Begin();
}

TEST_F(RegistryTest, WritesLogTheOldTextAndStoreTerminatedText) {
  ASSERT_EQ(WriteText(kHkeyCurrentUser, kRun, "app", "C:\\new.exe"), 1);
  // The fixture has no Software\Fresh, so WriteText creates the missing key. CreateSubkey, by
  // contrast, fails when its parent is missing.
  ASSERT_EQ(WriteText(kHkeyCurrentUser, "Software\\Fresh", "made", "x"), 1);
  // Text replaces a number here, so the type of the value changes along with its data.
  ASSERT_EQ(WriteText(kHkeyCurrentUser, kRun, "num", "text now"), 1);
  ASSERT_EQ(WriteDword(kHkeyCurrentUser, kRun, "count", 5), 1);

  // Each line describes the value before the write, never the new data. Old text stands in
  // brackets, a value that did not exist gives [], and old data that is not text, such as num,
  // gives no second bracket.
  const std::vector<std::string> expected = {
      "Reg:SelValue: HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run "
      "[app][%WinDir%\\app.exe -q]",
      "Reg:SelValue: HKEY_CURRENT_USER\\Software\\Fresh [made][]",
      "Reg:SelValue: HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run [num]",
      // Numbers are logged too (a value that did not exist shows as empty text).
      "Reg:SelValue: HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run [count][]",
  };
  EXPECT_EQ(RepairLog().RegistryLines(), expected);

  // The stored bytes are read through the platform because ReadValue would expand and cut the text
  // and so hide how it was stored.
  KeyHandle key = 0;
  ASSERT_EQ(Get().Registry().OpenKey(kHkeyCurrentUser, kRun, kKeyRead, &key), kErrorSuccess);
  uint32_t type = 0;
  std::string raw;
  ASSERT_EQ(Get().Registry().QueryValue(key, "app", &type, &raw), kErrorSuccess);
  Get().Registry().CloseKey(key);
  EXPECT_EQ(type, kRegSz);
  // C:\new.exe has 10 characters; the length of 11 takes in the terminating zero, which must be
  // stored with the text.
  EXPECT_EQ(raw, std::string("C:\\new.exe", 11));
  uint32_t count = 0;
  ASSERT_TRUE(ReadDword(kHkeyCurrentUser, kRun, "count", &count));
  EXPECT_EQ(count, 5u);
}

TEST_F(RegistryTest, KeyExistsAndCreateSubkey) {
  EXPECT_TRUE(KeyExists(kHkeyCurrentUser, kRun));
  EXPECT_FALSE(KeyExists(kHkeyCurrentUser, "Software\\NoSuchKey"));
  KeyHandle sub = 0;
  // The new key comes back open, and the caller has to close the handle.
  ASSERT_EQ(CreateSubkey(kHkeyCurrentUser, kRun, "KovoDisabled", &sub), 1);
  EXPECT_NE(sub, 0u);
  Get().Registry().CloseKey(sub);
  EXPECT_TRUE(KeyExists(kHkeyCurrentUser, std::string(kRun) + "\\KovoDisabled"));
  EXPECT_EQ(CreateSubkey(kHkeyCurrentUser, "Software\\NoSuchKey", "x", &sub), 0);
}

// The first class has a name with blanks and a bare server file name, the second a name that
// merely starts with "Class" and a server path with a variable.
TEST(ClsidInfo, NameServerAndRegistration) {
  const char kId[] = "{11111111-2222-3333-4444-555555555555}";
  const char kId2[] = "{AAAAAAAA-BBBB-cccc-DDDD-eeeeeeeeeeee}";
  MachineBuilder b;
  b.String(kHkeyClassesRoot, std::string("CLSID\\") + kId, "", "  Foo Bar Class ")
      .String(kHkeyClassesRoot, std::string("CLSID\\") + kId + "\\InprocServer32", "", "shell32.dll")
      .String(kHkeyClassesRoot, std::string("CLSID\\") + kId2, "", "Classy")
      .String(kHkeyClassesRoot, std::string("CLSID\\") + kId2 + "\\InprocServer32", "",
              "%SystemRoot%\\x.dll")
      .File("C:\\WINDOWS\\system32\\shell32.dll", "MZ");
  ScopedPlatform p(b.Open());

  CClsidInfo foo(kId);
  EXPECT_TRUE(foo.Registered());
  // The outer blanks and a final word "Class" are removed, so "  Foo Bar Class " becomes "Foo
  // Bar". In "Classy" the letters are part of a longer word and stay.
  EXPECT_EQ(foo.Name(), "Foo Bar");
  // The registry holds just shell32.dll; the full path is found in the system folder, where the
  // builder placed that file.
  EXPECT_TRUE(EqualsNoCase(foo.ServerFile(), "C:\\WINDOWS\\system32\\shell32.dll")) << foo.ServerFile();

  CClsidInfo other(kId2);
  EXPECT_TRUE(other.Registered());
  EXPECT_EQ(other.Name(), "Classy");
  // No such file exists on this machine, so the expanded path is returned without the file having
  // to be there.
  EXPECT_EQ(other.ServerFile(), "C:\\WINDOWS\\x.dll");

  CClsidInfo missing("{99999999-2222-3333-4444-555555555555}");
  EXPECT_FALSE(missing.Registered());
  // Text that is not a class id is kept as given in ClassId but counts as unregistered and has no
  // name.
  CClsidInfo notAnId("{1111-2222}");
  EXPECT_FALSE(notAnId.Registered());
  EXPECT_EQ(notAnId.ClassId(), "{1111-2222}");
  EXPECT_EQ(notAnId.Name(), "");
  // Only the start of the text has to be a class id, so a tail is accepted. G is not a hexadecimal
  // digit, so the second text fails although its length fits.
  EXPECT_TRUE(BeginsWithClassId(std::string(kId) + "tail"));
  EXPECT_FALSE(BeginsWithClassId("{11111111-2222-3333-4444-55555555555G}"));
}

}  // namespace
}  // namespace talvor

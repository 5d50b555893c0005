// Repairs written into the hive files: backups, atomic commits, round trips
// checked with hivex's own tools.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/machine/offline/diagnostics.h"
#include "platform/machine/offline/hive_file.h"
#include "platform/machine/offline/offline_open.h"
#include "registry_helpers.h"
#include "offline_tree.h"

namespace {

using namespace offline_test;
using namespace talvor::platform;
using talvor::machine::offline::OpenInstallationRegistry;

// Both constants name the same key. The registry calls take the path relative to
// HKEY_CURRENT_USER, while hivexget wants it from the hive's root with a leading backslash. The
// root of NTUSER.DAT is HKEY_CURRENT_USER, so the rest is identical.
constexpr const char* kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* kRunHivex = "\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Returns null after recording the failure. ASSERT macros cannot be used in a function that
// returns a value, so each caller has to assert the result before it dereferences it.
std::unique_ptr<talvor::machine::offline::OpenedInstallation> Open(const OfflineTree& tree) {
  std::string error;
  auto opened = OpenInstallationRegistry(tree.Root(), "", &error);
  if (!opened) ADD_FAILURE() << error;
  return opened;
}

// Reads a little-endian 32-bit number: the bytes 68 00 00 00 (hex) give 104. The casts to unsigned
// char keep bytes above 0x7F from being sign-extended, and the top byte is widened before the
// shift so that it cannot run into an int's sign bit. The caller must make sure that four bytes
// exist at the offset.
uint32_t U32(const std::string& bytes, size_t at) {
  return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8 |
         static_cast<unsigned char>(bytes[at + 2]) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

// The stored bytes of one value, found through hivexml's byte runs (the value
// record, then its data cell) and read straight from the file.
std::string StoredBytes(const std::string& hive, const std::string& keyName,
                        const std::string& valueName) {
  std::string xml = Capture("hivexml " + ShellQuote(hive));
  // The first node of this name is taken, and the value is searched from there onwards, so the key
  // name has to be one whose first match in the XML is the wanted key.
  size_t node = xml.find("<node name=\"" + keyName + "\">");
  if (node == std::string::npos) return "<no key>";
  size_t value = xml.find("key=\"" + valueName + "\"", node);
  if (value == std::string::npos) return "<no value>";
  size_t run = xml.find("file_offset=\"", value);
  // 13 is the length of the searched text up to and including its opening quote; stoul then stops
  // at the closing quote.
  size_t vkOffset = std::stoul(xml.substr(run + 13));
  std::string file = ReadAll(hive);
  // The offset points at the cell's 4-byte size field, and the value record follows it. That puts
  // the data length at +8 and the data offset at +12.
  uint32_t size = U32(file, vkOffset + 8);
  // A set top bit means that the data, at most 4 bytes, sits in the offset field itself: a length
  // of 0x80000004 reads 4 bytes at +12.
  if (size & 0x80000000u) return file.substr(vkOffset + 12, size & 0x7FFFFFFFu);  // inline data
  size_t dataRun = xml.find("file_offset=\"", run + 13);
  size_t dataOffset = std::stoul(xml.substr(dataRun + 13));
  // Skips the data cell's own size field. The length comes from the value record because cells are
  // padded and may be longer than their data.
  return file.substr(dataOffset + 4, size);
}

TEST(OfflineRepair, DisableAndEnableOfARealRunEntryRestoresTheExactBytes) {
  OfflineTree tree;
  tree.AddStandard();
  std::string hive = tree.Path("Users/vibranium/NTUSER.DAT");
  std::string original = ReadAll(hive);
  std::string listedBefore = Capture("hivexget " + ShellQuote(hive) + " '" + kRunHivex + "'");
  std::string bytesBefore = StoredBytes(hive, "Run", "Sidebar");
  // The size check also rejects the texts StoredBytes returns for a missing key or value, which
  // are far shorter. Without it, two failed lookups would compare equal at the end of the test.
  ASSERT_EQ(bytesBefore.size(), 104u);  // 51 UTF-16 characters and the terminator

  {  // Disable: into the disabled store with "rem " before the data, out of Run.
    // The block ends this opening before hivex reads the file, and the enabling below starts from
    // what was saved, not from state in memory.
    auto opened = Open(tree);
    ASSERT_TRUE(opened);
    auto& reg = *opened->registry;
    std::string data;
    uint32_t type = 0;
    ASSERT_TRUE(ReadValue(reg, kHkeyCurrentUser, kRun, "Sidebar", &data, &type));
    KeyHandle store = 0;
    bool created = false;
    ASSERT_EQ(reg.CreateKey(kHkeyCurrentUser, std::string(kRun) + "\\KovoDisabled", &store, &created), 0);
    EXPECT_TRUE(created);
    // The type read from Run is passed on, so an expandable string stays one. The store is written
    // before the Run value is deleted; a failure between the two steps leaves the entry twice
    // rather than not at all.
    ASSERT_EQ(reg.SetValue(store, "Sidebar", type, "rem " + data), 0);
    reg.CloseKey(store);
    KeyHandle run = 0;
    ASSERT_EQ(reg.OpenKey(kHkeyCurrentUser, kRun, kKeyAllAccess, &run), 0);
    ASSERT_EQ(reg.DeleteValue(run, "Sidebar"), 0);
    reg.CloseKey(run);
  }
  int status = 0;
  // hivexget reports a missing value through its exit status, so the output and the error text are
  // ignored.
  Capture("hivexget " + ShellQuote(hive) + " '" + kRunHivex + "' Sidebar 2>/dev/null", &status);
  EXPECT_NE(status, 0) << "Sidebar is still in the Run key";
  // The variable %ProgramFiles% must still be there unexpanded: the text is moved as stored, with
  // only the mark added.
  EXPECT_EQ(Capture("hivexget " + ShellQuote(hive) + " '" + kRunHivex + "\\KovoDisabled' Sidebar"),
            "rem %ProgramFiles%\\Windows Sidebar\\Sidebar.exe /autoRun\n");
  // Creating the store, setting the value and deleting the old one are three changes, yet the
  // backup must show the hive before the first of them.
  EXPECT_EQ(ReadAll(hive + ".talvor-backup"), original);

  {  // Enable, in a second run: back into Run without "rem ".
    auto opened = Open(tree);
    ASSERT_TRUE(opened);
    auto& reg = *opened->registry;
    std::string data;
    uint32_t type = 0;
    ASSERT_TRUE(ReadValue(reg, kHkeyCurrentUser, std::string(kRun) + "\\KovoDisabled", "Sidebar",
                          &data, &type));
    KeyHandle run = 0;
    ASSERT_EQ(reg.OpenKey(kHkeyCurrentUser, kRun, kKeyAllAccess, &run), 0);
    // Drops the four characters of "rem ", so "rem %ProgramFiles%..." becomes "%ProgramFiles%..."
    // again.
    ASSERT_EQ(reg.SetValue(run, "Sidebar", type, data.substr(4)), 0);
    reg.CloseKey(run);
    ASSERT_EQ(reg.DeleteKeyTree(kHkeyCurrentUser, std::string(kRun) + "\\KovoDisabled"), 0);
  }
  // Comparing the full listing covers the other values of Run and their order too, not just
  // Sidebar.
  EXPECT_EQ(Capture("hivexget " + ShellQuote(hive) + " '" + kRunHivex + "'"), listedBefore);
  // The value is looked up afresh, since its record and data may now lie at other offsets. Only
  // the contents have to match.
  EXPECT_EQ(StoredBytes(hive, "Run", "Sidebar"), bytesBefore);
  // The backup of the first run is kept, never replaced by a later state.
  EXPECT_EQ(ReadAll(hive + ".talvor-backup"), original);
  EXPECT_FALSE(Exists(hive + ".talvor-new"));
  // Everything else in the hive reads as before.
  OfflineTree reference;
  // A second, untouched tree supplies the expected values, because the first one has been written
  // to.
  reference.AddStandard();
  auto after = Open(tree);
  auto before = Open(reference);
  ASSERT_TRUE(after && before);
  for (const char* key : {"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                          "Control Panel\\Desktop", "Environment"}) {
    auto a = Values(*after->registry, kHkeyCurrentUser, key);
    auto b = Values(*before->registry, kHkeyCurrentUser, key);
    // Stops on a different count, so the loop below cannot index past the end of the shorter list.
    ASSERT_EQ(a.size(), b.size()) << key;
    for (size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i].name, b[i].name);
      EXPECT_EQ(a[i].data, b[i].data);
    }
  }
}

TEST(OfflineRepair, ChineseNamesAndTextsAreStoredAsUtf16) {
  OfflineTree tree;
  tree.AddStandard();
  std::string hive = tree.Path("Users/vibranium/NTUSER.DAT");
  {
    auto opened = Open(tree);
    ASSERT_TRUE(opened);
    KeyHandle key = 0;
    ASSERT_EQ(opened->registry->CreateKey(kHkeyCurrentUser, "Software\\中文软件", &key, nullptr), 0);
    // Registry strings are passed with their terminator as part of the data, and the readback
    // below expects it again.
    ASSERT_EQ(opened->registry->SetValue(key, "测试", kRegSz, std::string("C:\\程序\\启动.exe") + '\0'), 0);
    opened->registry->CloseKey(key);
  }
  // hivexget prints UTF-8, so a match shows that the names and the text were converted correctly
  // on the way into the hive, independently of this program's own reader.
  EXPECT_EQ(Capture("hivexget " + ShellQuote(hive) + " " + ShellQuote(u8"\\Software\\中文软件") +
                    " " + ShellQuote(u8"测试")),
            std::string(u8"C:\\程序\\启动.exe") + "\n");
  auto opened = Open(tree);
  ASSERT_TRUE(opened);
  auto values = Values(*opened->registry, kHkeyCurrentUser, "Software\\中文软件");
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].name, "测试");
  EXPECT_EQ(values[0].data, std::string("C:\\程序\\启动.exe") + '\0');
}

TEST(OfflineRepair, DeletingOneValueKeepsItsNeighboursByteForByte) {
  OfflineTree tree;
  tree.AddStandard();
  const std::string key = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
  auto opened = Open(tree);
  ASSERT_TRUE(opened);
  auto& reg = *opened->registry;
  auto before = Values(reg, kHkeyCurrentUser, key);
  // Guards against an empty or tiny list, with which the comparison of the neighbours would prove
  // little.
  ASSERT_GT(before.size(), 10u);
  KeyHandle handle = 0;
  ASSERT_EQ(reg.OpenKey(kHkeyCurrentUser, key, kKeyAllAccess, &handle), 0);
  EXPECT_EQ(reg.DeleteValue(handle, "Favorites"), 0);
  // The same handle stays usable after the deletion, and a repeated deletion reports that the
  // value is missing instead of succeeding.
  EXPECT_EQ(reg.DeleteValue(handle, "Favorites"), kErrorFileNotFound);
  reg.CloseKey(handle);
  // Takes the deleted value out of the expected list and keeps the order of the rest, which the
  // loop compares by position.
  before.erase(std::remove_if(before.begin(), before.end(),
                              [](const ValueEntry& v) { return v.name == "Favorites"; }),
               before.end());
  // The first opening is still held here, so the deletion has to be readable without waiting for
  // that object to be destroyed.
  auto reopened = Open(tree);
  ASSERT_TRUE(reopened);
  auto after = Values(*reopened->registry, kHkeyCurrentUser, key);
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].name, before[i].name);
    EXPECT_EQ(after[i].type, before[i].type);
    EXPECT_EQ(after[i].data, before[i].data);
  }
}

TEST(OfflineRepair, KeysAreMadeAndRemovedThroughCurrentControlSet) {
  OfflineTree tree;
  tree.AddStandard();
  std::string system = tree.Path("Windows/System32/config/SYSTEM");
  auto opened = Open(tree);
  ASSERT_TRUE(opened);
  auto& reg = *opened->registry;
  KeyHandle key = 0;
  bool created = false;
  // Neither BadSvc nor Parameters is expected beforehand; one call makes the whole missing path.
  ASSERT_EQ(reg.CreateKey(kHkeyLocalMachine, "SYSTEM\\CurrentControlSet\\Services\\BadSvc\\Parameters",
                          &key, &created), 0);
  EXPECT_TRUE(created);
  ASSERT_EQ(reg.SetValue(key, "ServiceDll", kRegExpandSz, std::string("C:\\bad.dll") + '\0'), 0);
  reg.CloseKey(key);
  // CurrentControlSet is an alias that Windows sets up at run time, so the new key must turn up in
  // the file under the numbered control set.
  EXPECT_EQ(Capture("hivexget " + ShellQuote(system) +
                    " '\\ControlSet001\\Services\\BadSvc\\Parameters' ServiceDll"),
            "C:\\bad.dll\n");
  // The flag still holds true from the first call, so this also checks that it is written when the
  // key already exists.
  ASSERT_EQ(reg.CreateKey(kHkeyLocalMachine, "SYSTEM\\ControlSet001\\Services\\BadSvc", &key, &created), 0);
  EXPECT_FALSE(created);
  reg.CloseKey(key);

  // Deletes through the alias while Parameters still lies below the key, then looks for it under
  // the numbered name.
  EXPECT_EQ(reg.DeleteKeyTree(kHkeyLocalMachine, "SYSTEM\\CurrentControlSet\\Services\\BadSvc"), 0);
  EXPECT_FALSE(KeyExists(reg, kHkeyLocalMachine, "SYSTEM\\ControlSet001\\Services\\BadSvc"));
  EXPECT_EQ(reg.DeleteKeyTree(kHkeyLocalMachine, "SYSTEM\\CurrentControlSet\\Services\\BadSvc"),
            kErrorFileNotFound);
  int status = 0;
  Capture("hivexget " + ShellQuote(system) + " '\\ControlSet001\\Services\\BadSvc' 2>/dev/null", &status);
  EXPECT_NE(status, 0);
  // A hive's root and the roots above the hives are never removed or made.
  EXPECT_EQ(reg.DeleteKeyTree(kHkeyLocalMachine, "SYSTEM"), kErrorAccessDenied);
  EXPECT_EQ(reg.CreateKey(kHkeyLocalMachine, "HARDWARE\\X", &key, nullptr), kErrorAccessDenied);
  // An empty path would mean the user's whole hive, so it is refused as a bad argument.
  EXPECT_EQ(reg.DeleteKeyTree(kHkeyCurrentUser, ""), kErrorInvalidParameter);
  EXPECT_TRUE(KeyExists(reg, kHkeyLocalMachine, "SYSTEM\\CurrentControlSet\\Services"));
}

TEST(OfflineRepair, AClassesKeyIsDeletedFromTheUsersAndTheMachinesHive) {
  // Deleting only the user's copy would let the machine's copy show through
  // the merged view again: a repair reported as done that changed nothing visible.
  OfflineTree tree;
  tree.AddStandard();
  std::string software = tree.Path("Windows/System32/config/SOFTWARE");
  {
    HiveEditor edit(software);
    // An empty value name stands for the key's default value, which hivexget calls '@' below.
    edit.Text("Classes\\.3g2", "", "machine-3g2");
    edit.Text("Classes\\MachineType", "", "machine-type");
    edit.Save();
  }
  {
    // Saved once by hivex, the user's classes hive no longer waits for its logs.
    HiveEditor edit(tree.Path("Users/vibranium/AppData/Local/Microsoft/Windows/UsrClass.dat"));
    edit.Text(".3g2", "UserOnly", "u");
    edit.Save();
  }
  auto opened = Open(tree);
  ASSERT_TRUE(opened);
  auto& reg = *opened->registry;
  ASSERT_TRUE(KeyExists(reg, kHkeyLocalMachine, "SOFTWARE\\Classes\\.3g2"));
  const auto& user = opened->installation.profiles[0];
  // The user's classes appear under HKEY_USERS as the SID plus "_Classes"; a profile without a
  // known SID goes by its name instead.
  const std::string userClasses = (user.sid.empty() ? user.name : user.sid) + "_Classes\\.3g2";
  // Both copies must exist before the deletion, or their absence afterwards would show nothing.
  ASSERT_TRUE(KeyExists(reg, kHkeyUsers, userClasses));
  EXPECT_EQ(reg.DeleteKeyTree(kHkeyClassesRoot, ".3g2"), 0) << talvor::machine::offline::LastError();
  EXPECT_FALSE(KeyExists(reg, kHkeyClassesRoot, ".3g2"));
  EXPECT_FALSE(KeyExists(reg, kHkeyLocalMachine, "SOFTWARE\\Classes\\.3g2"));
  EXPECT_FALSE(KeyExists(reg, kHkeyUsers, userClasses));
  // A neighbouring key that only the machine's hive holds must survive and still show through the
  // merged view.
  EXPECT_TRUE(KeyExists(reg, kHkeyClassesRoot, "MachineType"));
  int status = 0;
  Capture("hivexget " + ShellQuote(software) + " '\\Classes\\.3g2' 2>/dev/null", &status);
  EXPECT_NE(status, 0);
  EXPECT_EQ(Capture("hivexget " + ShellQuote(software) + " '\\Classes\\MachineType' '@'"), "machine-type\n");
}

TEST(OfflineRepair, LargeValuesRoundTrip) {
  OfflineTree tree;
  tree.AddStandard();
  std::string big(20000, '\0');
  // The pattern runs through all 256 byte values, zeros included: index 37 gives 259, stored as 3.
  // Data cut at a zero byte or treated as text would not compare equal. At 20000 bytes it is also
  // longer than the 16344 bytes one data segment of a hive can hold.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  {
    auto opened = Open(tree);
    ASSERT_TRUE(opened);
    KeyHandle key = 0;
    ASSERT_EQ(opened->registry->CreateKey(kHkeyCurrentUser, "Software\\Talvor", &key, nullptr), 0);
    ASSERT_EQ(opened->registry->SetValue(key, "Big", kRegBinary, big), 0)
        << talvor::machine::LastRegistryError();
    // Four bytes fit inside the value record itself, so the key holds a very small and a very
    // large value side by side.
    ASSERT_EQ(opened->registry->SetValue(key, "Small", kRegDword, std::string("\x01\x02\x03\x04", 4)), 0);
    // Deleting a neighbour rewrites the large value too.
    ASSERT_EQ(opened->registry->DeleteValue(key, "Small"), 0) << talvor::machine::LastRegistryError();
    opened->registry->CloseKey(key);
  }
  auto opened = Open(tree);
  ASSERT_TRUE(opened);
  std::string data;
  ASSERT_TRUE(ReadValue(*opened->registry, kHkeyCurrentUser, "Software\\Talvor", "Big", &data));
  EXPECT_EQ(data, big);
}

}  // namespace

// Changing an existing shortcut: a repair of its arguments or its target
// keeps everything the shortcut held that the change does not concern (the
// target's ID list and link information, the header's flags and facts, the
// extra data blocks), byte for byte.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/machine/shell_link_file.h"
#include "tests/machine_formats/shell_link_bytes.h"

namespace talvor::machine {
namespace {

using platform::ShellLink;
using namespace link_bytes;

// A shortcut rich in parts is built, parsed into a ShellLink, altered in one or more fields and
// given to UpdateShellLink together with its original bytes. The result is then compared with the
// original, by exact bytes where the expected file can be spliced together and by searching for
// parts where it cannot. RichLink keeps the parts apart so that a test can find and replace one by
// its index. Each test builds its own bytes; only the path constants are shared.
constexpr uint32_t kHasExpIcon = 0x4000;
// The folder of this path lies three levels below the drive, which is why the relative paths in
// these tests begin with three "..\\" steps. Moving it changes what the new target's relative path
// must be.
const std::string kLinkPath = "C:\\Documents and Settings\\Wei\\Desktop\\Internet Explorer.lnk";
// The ID list, the link information and the environment block below spell out this same target, so
// a change here has to be made there too.
const std::string kIe = "C:\\Program Files\\Internet Explorer\\iexplore.exe";

// Extra blocks laid out as the format defines them; their contents are
// recognisable bytes, so that the tests can find them in a written file.
std::string Block(uint32_t signature, const std::string& data) {
  std::string block;
  // The size counts itself and the signature, hence the 8: a block with 8 bytes of data says 16.
  Put32(&block, static_cast<uint32_t>(data.size() + 8));
  Put32(&block, signature);
  return block + data;
}
// 196 bytes of data, which with the 8 in front make the block 0xCC (204) bytes long.
std::string ConsoleBlock() { return Block(0xA0000002, std::string(0xCC - 8, '\x07')); }
std::string TrackerBlock() {
  std::string data;
  // The length of the data, this field included: 4 + 4 + 16 + 32 + 32 = 88, or 0x58.
  Put32(&data, 0x58);
  Put32(&data, 0);
  std::string machine = "wei-pc";
  // The name field has a fixed width of 16 bytes; the six letters are filled up with ten zeros.
  machine.resize(16, '\0');
  data += machine;
  data += std::string(32, '\x3C') + std::string(32, '\x3D');  // volume and object ids, now and at birth
  return Block(0xA0000003, data);
}
// The second number is a position inside the ID list, so the block means something only while that
// list is in the file. That ties its fate to the list when the target changes.
std::string SpecialFolderBlock() {
  std::string data;
  Put32(&data, 0x26);  // program files
  Put32(&data, 0x14);  // the first file-system item of the ID list
  return Block(0xA0000005, data);
}
// Like the block above, it ends in a position inside the ID list, here after a 16-byte id in place
// of a number.
std::string KnownFolderBlock() {
  const unsigned char programFiles[16] = {0xB6, 0x63, 0x5E, 0x90, 0xBF, 0xC1, 0x4E, 0x49,
                                          0xB2, 0x9C, 0x65, 0xB7, 0x32, 0xD3, 0xD2, 0x1A};
  std::string data(reinterpret_cast<const char*>(programFiles), 16);
  Put32(&data, 0x14);
  return Block(0xA000000B, data);
}
// A property store holding the taskbar's application id of the shortcut.
std::string AppIdStoreBlock(const std::u16string& appId) {
  const unsigned char appUserModel[16] = {0x55, 0x28, 0x4C, 0x9F, 0x79, 0x9F, 0x39, 0x4B,
                                          0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3};
  // The store is built from the inside out, typed value, then value, then storage, because each
  // layer begins with a size that is known only once its content is complete.
  std::string typed;
  Put16(&typed, 0x001F);  // VT_LPWSTR
  Put16(&typed, 0);
  Put32(&typed, static_cast<uint32_t>(appId.size() + 1));
  typed += Wide(appId);
  while (typed.size() % 4) typed.push_back('\0');
  std::string value;
  // The 9 is what stands before the typed value: this size (4), the id (4) and one zero byte.
  Put32(&value, static_cast<uint32_t>(9 + typed.size()));
  Put32(&value, 5);  // the application id
  value.push_back('\0');
  value += typed;
  std::string storage;
  // The 24 is this size (4), the signature (4) and the 16-byte id; the last 4 is the zero that
  // ends the values. The zero ending the storages lies outside and is not counted.
  Put32(&storage, static_cast<uint32_t>(24 + value.size() + 4));
  Put32(&storage, 0x53505331);  // "1SPS"
  storage.append(reinterpret_cast<const char*>(appUserModel), 16);
  storage += value;
  Put32(&storage, 0);  // end of the values
  Put32(&storage, 0);  // end of the storages
  return Block(0xA0000009, storage);
}
std::string DarwinBlock() {
  std::string block = EnvironmentBlock("[darwin]product>feature", u"[darwin]product>feature");
  // The layout is that of the environment block, so replacing the signature at offset 4 is all it
  // takes.
  Set32(&block, 4, 0xA0000006);
  return block;
}
std::string TargetEnvironmentBlock() {
  return EnvironmentBlock("%ProgramFiles%\\Internet Explorer\\iexplore.exe",
                          u"%ProgramFiles%\\Internet Explorer\\iexplore.exe");
}

// A desktop shortcut of the system browser as the shell leaves it, carrying
// a hijacker's address: every part of the format, the run-as-administrator
// flag, a hotkey, the target's facts in the header. Its parts are kept
// apart, so that a test knows where each lies.
struct RichLink {
  std::vector<std::string> parts;  // header, ID list, link information, 5 strings, blocks..., terminal
  // Parts 0 to 2 are the header, the ID list and the link information. The arguments, fourth of
  // the strings, are therefore part 3 + 3 = 6.
  static constexpr size_t kFirstString = 3;
  static constexpr size_t kFirstBlock = kFirstString + 5;

  // Joins the parts in order with nothing between them, which is what makes the sums in Offset
  // true positions in the result.
  std::string Bytes() const {
    std::string bytes;
    for (const std::string& part : parts) bytes += part;
    return bytes;
  }
  // Adds up the sizes of the parts before the given one, so part 0 lies at 0 and part 1 at the
  // header's length. The index must not exceed the number of parts.
  size_t Offset(size_t part) const {
    size_t at = 0;
    for (size_t i = 0; i < part; ++i) at += parts[i].size();
    return at;
  }
};

// The long names spell the same path as kIe, down to the lower-case file name, so the list and the
// link information agree on the target.
std::string IeIdList() {
  return IdList({MyComputerItem(), DriveItem("C:\\"), FileEntryItem(true, "PROGRA~1", u"Program Files"),
                 FileEntryItem(true, "INTERN~1", u"Internet Explorer"),
                 FileEntryItem(false, "IEXPLORE.EXE", u"iexplore.exe")});
}

RichLink MakeRichLink(bool unicode) {
  // Each optional part below needs its flag here, since the reader goes by the flags to tell the
  // strings apart. Adding or removing a string means changing both.
  const uint32_t flags = kHasIdList | kHasLinkInfo | kHasName | kHasRelativePath | kHasWorkingDir |
                         kHasArguments | kHasIconLocation | (unicode ? kIsUnicode : 0) | kHasExpString |
                         kHasDarwinId | kRunAsUser;
  // Takes the text in the engine's code page and writes it in the form the Unicode flag announces,
  // so one list of parts serves both kinds of shortcut.
  const auto text = [unicode](const std::string& ansi) {
    return unicode ? UnicodeString(platform::GbkToUtf16(ansi)) : AnsiString(ansi);
  };
  RichLink link;
  // The order is the file's order, and RichLink's constants rely on it. The header's last three
  // values are the icon index, the show command and the hotkey.
  link.parts = {Header(flags, 1, 3, 0x0649),
                IeIdList(),
                LinkInfo(kIe, "", true, u"C:\\Program Files\\Internet Explorer\\iexplore.exe", u""),
                text("Internet Explorer"),
                text("..\\..\\..\\Program Files\\Internet Explorer\\iexplore.exe"),
                text("C:\\Program Files\\Internet Explorer"),
                text("http://hijack.example/?from=desktop"),
                text("C:\\Program Files\\Internet Explorer\\iexplore.exe"),
                ConsoleBlock(),
                TrackerBlock(),
                SpecialFolderBlock(),
                KnownFolderBlock(),
                AppIdStoreBlock(u"Microsoft.InternetExplorer.Default"),
                TargetEnvironmentBlock(),
                DarwinBlock(),
                Terminal()};
  return link;
}

// Puts the four bytes at offset 20 together, lowest first: a 0x01 in byte 21 counts as 0x100. The
// casts keep a byte of 0x80 or more from turning negative and setting the higher bits. At least 24
// bytes must be there.
uint32_t FlagsOf(const std::string& bytes) {
  return static_cast<unsigned char>(bytes[20]) | (static_cast<unsigned char>(bytes[21]) << 8) |
         (static_cast<unsigned char>(bytes[22]) << 16) | (static_cast<unsigned char>(bytes[23]) << 24);
}

bool Contains(const std::string& bytes, const std::string& part) {
  return bytes.find(part) != std::string::npos;
}

TEST(ShellLinkUpdateTest, ChangedFieldsReplaceOnlyTheirOwnBytes) {
  // Each row gives the edit and also the exact bytes it should lead to, so the expected file is
  // worked out without calling the updater. The ANSI rows check that a shortcut keeps its string
  // form instead of being turned into Unicode.
  const struct {
    const char* label;
    bool unicode;
    std::function<void(ShellLink&)> change;
    size_t string;         // the string that changes (0 to 4), or -1 for none
    std::string written;   // its new bytes with their count; empty: removed
    uint32_t flagCleared;  // the link flag that goes with a removed string
  } cases[] = {
      {"arguments emptied (the repair)", true, [](ShellLink& l) { l.arguments.clear(); }, 3, "", kHasArguments},
      {"arguments replaced", true, [](ShellLink& l) { l.arguments = "-nohome"; }, 3, UnicodeString(u"-nohome"), 0},
      {"arguments of an ANSI shortcut", false, [](ShellLink& l) { l.arguments = "-nohome"; }, 3,
       AnsiString("-nohome"), 0},
      {"arguments emptied in an ANSI shortcut", false, [](ShellLink& l) { l.arguments.clear(); }, 3, "",
       kHasArguments},
      {"description in Chinese", true, [](ShellLink& l) { l.description = "浏览器"; }, 0, UnicodeString(u"浏览器"),
       0},
      {"working folder emptied", true, [](ShellLink& l) { l.workingDirectory.clear(); }, 2, "", kHasWorkingDir},
      {"nothing changed", true, [](ShellLink&) {}, static_cast<size_t>(-1), "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Built afresh for each row, since the row decides whether the strings are Unicode.
    const RichLink rich = MakeRichLink(c.unicode);
    const std::string original = rich.Bytes();
    ShellLink link;
    ASSERT_TRUE(ParseShellLink(original, &link));
    ASSERT_EQ(link.targetPath, kIe);
    c.change(link);

    std::string expected = original;
    // The largest size_t marks the row with no change; its expected result is the original itself,
    // byte for byte.
    if (c.string != static_cast<size_t>(-1)) {
      const size_t part = RichLink::kFirstString + c.string;
      // A part holds the count as well as the text, so putting in an empty string removes both.
      // For the arguments this replaces part 3 + 3 = 6.
      expected.replace(rich.Offset(part), rich.parts[part].size(), c.written);
      // A removed string must lose its flag as well, or a reader would take the next string for
      // it. With nothing to clear the mask is all ones and the flags stay as they were.
      Set32(&expected, 20, FlagsOf(original) & ~c.flagCleared);
    }
    const std::string updated = UpdateShellLink(original, kLinkPath, link);
    EXPECT_EQ(updated, expected);
    ShellLink back;
    // Equal bytes already settle the layout; reading them back shows that the edited fields also
    // come out with their new values.
    ASSERT_TRUE(ParseShellLink(updated, &back));
    EXPECT_EQ(back.arguments, link.arguments);
    EXPECT_EQ(back.description, link.description);
    EXPECT_EQ(back.workingDirectory, link.workingDirectory);
    EXPECT_EQ(back.targetPath, kIe);
  }
}

TEST(ShellLinkUpdateTest, HeaderFieldsChangeInPlace) {
  const std::string original = MakeRichLink(true).Bytes();
  ShellLink link;
  ASSERT_TRUE(ParseShellLink(original, &link));
  link.hotkey = 0x0341;
  link.iconIndex = -7;
  link.showCommand = 7;
  const std::string updated = UpdateShellLink(original, kLinkPath, link);
  // An ASSERT, because the loop below indexes both strings with the same position.
  ASSERT_EQ(updated.size(), original.size());
  for (size_t at = 0; at < original.size(); ++at) {
    // Four bytes of icon index from 56, four of show command from 60 and two of hotkey from 64, so
    // 65 is the last byte that may differ.
    const bool changedField = (at >= 56 && at < 66);  // icon index, show command, hotkey
    if (!changedField) EXPECT_EQ(updated[at], original[at]) << "byte " << at;
  }
  ShellLink back;
  ASSERT_TRUE(ParseShellLink(updated, &back));
  EXPECT_EQ(back.hotkey, 0x0341);
  EXPECT_EQ(back.iconIndex, -7);
  EXPECT_EQ(back.showCommand, 7);
}

TEST(ShellLinkUpdateTest, NewTargetDropsWhatNamedTheOldOne) {
  const RichLink rich = MakeRichLink(true);
  const std::string original = rich.Bytes();
  ShellLink link;
  ASSERT_TRUE(ParseShellLink(original, &link));
  // Shares only the drive and "Program Files" with the old target, so what is left of the old path
  // can be told from the new one.
  const std::string firefox = "C:\\Program Files\\Mozilla Firefox\\firefox.exe";
  link.targetPath = firefox;
  const std::string updated = UpdateShellLink(original, kLinkPath, link);
  ASSERT_FALSE(updated.empty());

  ShellLink back;
  ASSERT_TRUE(ParseShellLink(updated, &back));
  EXPECT_EQ(back.targetPath, firefox);
  // The old address stays: a new target alone leaves the arguments to the caller.
  EXPECT_EQ(back.arguments, "http://hijack.example/?from=desktop");
  EXPECT_EQ(back.description, "Internet Explorer");
  EXPECT_EQ(back.hotkey, 0x0649);
  EXPECT_EQ(back.showCommand, 3);

  const uint32_t flags = FlagsOf(updated);
  // The ID list, the environment block and the installer id could each still lead to the old
  // program, so their flags have to go together with their bytes.
  EXPECT_EQ(flags & (kHasIdList | kHasExpString | kHasDarwinId), 0u);
  // The link information flag stays set although the old part is gone, because a new one now
  // carries the new target.
  EXPECT_EQ(flags & (kHasLinkInfo | kRunAsUser | kHasName | kHasArguments), kHasLinkInfo | kRunAsUser | kHasName | kHasArguments);
  // The target's facts in the header described the old file.
  EXPECT_EQ(updated.substr(24, 32), std::string(32, '\0'));
  // The remaining 20 bytes of the 76-byte header, from the icon index on, have nothing to do with
  // the target.
  EXPECT_EQ(updated.substr(56, 20), original.substr(56, 20));

  // The tracker block describes the old file, and the two folder blocks point into the ID list
  // that was dropped, so they go along with the parts that name the target outright.
  for (const std::string& gone : {rich.parts[1], rich.parts[2], TrackerBlock(), SpecialFolderBlock(),
                                  KnownFolderBlock(), TargetEnvironmentBlock(), DarwinBlock()})
    EXPECT_FALSE(Contains(updated, gone));
  // The console settings, the taskbar id and the arguments string (part 6) belong to the shortcut
  // rather than to its target and must survive unaltered.
  for (const std::string& kept : {ConsoleBlock(), AppIdStoreBlock(u"Microsoft.InternetExplorer.Default"),
                                  rich.parts[RichLink::kFirstString + 3]})
    EXPECT_TRUE(Contains(updated, kept));
  // The relative path follows the new target.
  EXPECT_TRUE(Contains(updated, UnicodeString(u"..\\..\\..\\Program Files\\Mozilla Firefox\\firefox.exe")));
}

TEST(ShellLinkUpdateTest, NewIconDropsTheOldIconsEnvironmentBlock) {
  std::string iconBlock = EnvironmentBlock("%SystemRoot%\\old.ico", u"%SystemRoot%\\old.ico");
  Set32(&iconBlock, 4, 0xA0000007);
  // There is no icon string here, so the old icon can come only from its block.
  const std::string original =
      Header(kHasLinkInfo | kIsUnicode | kHasExpIcon) + LinkInfo(kIe, "") + iconBlock + ConsoleBlock() + Terminal();
  ShellLink link;
  ASSERT_TRUE(ParseShellLink(original, &link));
  // Makes sure the old icon was really read from the block; otherwise its disappearance later
  // would prove nothing.
  ASSERT_EQ(link.iconPath, "%SystemRoot%\\old.ico");
  link.iconPath = "C:\\WINDOWS\\system32\\shell32.dll";
  const std::string updated = UpdateShellLink(original, kLinkPath, link);
  ShellLink back;
  ASSERT_TRUE(ParseShellLink(updated, &back));
  EXPECT_EQ(back.iconPath, link.iconPath);
  // Flag and block must go together: a block left behind would still name the old icon beside the
  // new one.
  EXPECT_EQ(FlagsOf(updated) & kHasExpIcon, 0u);
  EXPECT_FALSE(Contains(updated, iconBlock));
  EXPECT_TRUE(Contains(updated, ConsoleBlock()));
}

TEST(ShellLinkUpdateTest, RefusesWhatIsNoShortcutAndTextsTooLong) {
  ShellLink link;
  link.targetPath = kIe;
  // The original has to parse as a shortcut; a sound new link does not make up for one that does
  // not, and the answer is an empty string.
  EXPECT_EQ(UpdateShellLink("not a shortcut", kLinkPath, link), "");
  const std::string original = MakeRichLink(true).Bytes();
  // Fills the link from the original, so that the overlong arguments are the only thing left to
  // refuse.
  ASSERT_TRUE(ParseShellLink(original, &link));
  link.arguments = std::string(0x10000, 'a');
  EXPECT_EQ(UpdateShellLink(original, kLinkPath, link), "");
}

// lnkinfo, an independent reader, reads the changed files: the new arguments
// or target, and the parts that stayed.
TEST(ShellLinkUpdateTest, IndependentReaderReadsTheChangedShortcut) {
  if (RunCommand("command -v lnkinfo").empty()) GTEST_SKIP() << "lnkinfo is not installed";
  char dir[] = "/tmp/talvor_lnk_update_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/test.lnk";
  const std::string original = MakeRichLink(true).Bytes();
  ShellLink link;
  ASSERT_TRUE(ParseShellLink(original, &link));
  link.arguments = "-nohome";
  // Copied after the arguments were changed, so both cases carry the new arguments and the loop
  // can look for them in each.
  ShellLink retargeted = link;
  retargeted.targetPath = "C:\\Program Files\\Mozilla Firefox\\firefox.exe";
  const struct {
    const char* label;
    // A reference to one of the two links above, which live until the test ends.
    const ShellLink& link;
    bool oldTargetKept;  // its ID list and tracking data
  } cases[] = {{"arguments", link, true}, {"target", retargeted, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    {
      // Closing the stream at the end of this scope puts all the bytes on disk before lnkinfo
      // reads them.
      std::ofstream out(path, std::ios::binary);
      out << UpdateShellLink(original, kLinkPath, c.link);
    }
    const std::string report = RunCommand("lnkinfo '" + path + "' 2>&1");
    SCOPED_TRACE(report);
    // The tabs are part of lnkinfo's report layout. The label ties the value to its field, which a
    // search for the bare text would not.
    EXPECT_NE(report.find("Command line arguments\t\t: -nohome\n"), std::string::npos);
    EXPECT_NE(report.find("Local path\t\t\t: " + c.link.targetPath + "\n"), std::string::npos);
    EXPECT_NE(report.find("Description\t\t\t: Internet Explorer\n"), std::string::npos);
    // Comparing the outcome of the search with a flag lets one line demand the text in the first
    // case and forbid it in the second.
    EXPECT_EQ(report.find("Contains a link target identifier\n") != std::string::npos, c.oldTargetKept);
    EXPECT_EQ(report.find("Machine identifier\t\t: wei-pc\n") != std::string::npos, c.oldTargetKept);
    // Leaving out the first letter catches both "Error" and "error"; the command's error output is
    // in the report too.
    EXPECT_EQ(report.find("rror"), std::string::npos);
  }
  // The folder must be empty before rmdir can remove it.
  std::remove(path.c_str());
  rmdir(dir);
}

}  // namespace
}  // namespace talvor::machine

// The shortcut-file reader and writer: files assembled byte by byte from the
// format's published structure, round trips, and what an independent reader
// (lnkinfo) makes of the files written here.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/machine/shell_link_file.h"
#include "tests/machine_formats/shell_link_bytes.h"

namespace talvor::machine {
namespace {

using platform::ShellLink;
using namespace link_bytes;

// Most tests join small byte builders (header, ID list, link information, counted strings, extra
// blocks) into one string, hand it to ParseShellLink and compare the fields that come out. The
// header's flags tell the reader which parts follow, so the flags and the joined parts have to
// agree and keep the format's order. Later tests go the other way, through SerializeShellLink and
// back, and the last one gives the written bytes to lnkinfo. Apart from the temporary file of that
// last test, the tests share no state.
void ExpectSame(const ShellLink& actual, const ShellLink& expected) {
  // Each field is an EXPECT rather than an ASSERT, so one run lists all the fields that differ.
  EXPECT_EQ(actual.targetPath, expected.targetPath);
  EXPECT_EQ(actual.arguments, expected.arguments);
  EXPECT_EQ(actual.workingDirectory, expected.workingDirectory);
  EXPECT_EQ(actual.iconPath, expected.iconPath);
  EXPECT_EQ(actual.iconIndex, expected.iconIndex);
  EXPECT_EQ(actual.description, expected.description);
  EXPECT_EQ(actual.hotkey, expected.hotkey);
  EXPECT_EQ(actual.showCommand, expected.showCommand);
}

// The arguments are positional and the first four are all strings, so two swapped ones still
// compile; the order is target, arguments, working folder, icon path, icon index, description,
// hotkey, show command.
ShellLink Link(const std::string& target, const std::string& arguments,
               const std::string& workingDirectory, const std::string& iconPath, int iconIndex,
               const std::string& description, uint16_t hotkey, int showCommand) {
  ShellLink link;
  link.targetPath = target;
  link.arguments = arguments;
  link.workingDirectory = workingDirectory;
  link.iconPath = iconPath;
  link.iconIndex = iconIndex;
  link.description = description;
  link.hotkey = hotkey;
  link.showCommand = showCommand;
  return link;
}

TEST(ShellLinkTest, ReadsLinkInfoAndAnsiStrings) {
  // The strings carry no tag of their own: the reader knows them only by the flags and by their
  // order, which is name, relative path, working folder, arguments, icon. The relative path has no
  // field to compare, but it must still be stepped over, or the working folder would receive its
  // text. The target is the base path joined to the suffix.
  const std::string bytes =
      Header(kHasLinkInfo | kHasName | kHasRelativePath | kHasWorkingDir | kHasArguments |
                 kHasIconLocation,
             -3, 3, 0x0641) +
      LinkInfo("C:\\Program Files\\", "Internet Explorer\\iexplore.exe") +
      AnsiString("浏览器") + AnsiString("..\\..\\Program Files\\x") +
      AnsiString("C:\\Program Files\\Internet Explorer") + AnsiString("http://example.test/") +
      AnsiString("C:\\WINDOWS\\system32\\shell32.dll") + Terminal();
  ShellLink link;
  ASSERT_TRUE(ParseShellLink(bytes, &link));
  ShellLink expected;
  expected.targetPath = "C:\\Program Files\\Internet Explorer\\iexplore.exe";
  expected.description = "浏览器";  // ANSI strings are the engine's code page as they stand
  expected.workingDirectory = "C:\\Program Files\\Internet Explorer";
  expected.arguments = "http://example.test/";
  expected.iconPath = "C:\\WINDOWS\\system32\\shell32.dll";
  expected.iconIndex = -3;
  expected.hotkey = 0x0641;
  expected.showCommand = 3;
  ExpectSame(link, expected);
}

TEST(ShellLinkTest, ReadsUnicodeLinkInfoAndStringsIntoGbk) {
  // The ANSI path holds question marks where the Unicode one holds the real folder name, so the
  // check on the target shows which of the two was taken. The strings are UTF-16 in the file and
  // come out in the engine's code page, which is what the narrow literals below stand for.
  const std::string bytes =
      Header(kHasLinkInfo | kHasName | kHasArguments | kIsUnicode, 0, 7) +
      LinkInfo("C:\\??\\a.exe", "", true, u"C:\\工具\\a.exe", u"") + UnicodeString(u"中文说明") +
      UnicodeString(u"-k 网址") + Terminal();
  ShellLink link;
  ASSERT_TRUE(ParseShellLink(bytes, &link));
  EXPECT_EQ(link.targetPath, "C:\\工具\\a.exe");
  EXPECT_EQ(link.description, "中文说明");
  EXPECT_EQ(link.arguments, "-k 网址");
  EXPECT_EQ(link.showCommand, 7);
}

TEST(ShellLinkTest, TargetComesFromIdListWhenThereIsNoLinkInfo) {
  // The two folders have both a short and a long name, the file only a short one. The expected
  // path therefore takes "Program Files" over "PROGRA~1" but falls back to "IEXPLORE.EXE", and the
  // computer item at the front adds nothing to it.
  const std::string idList =
      IdList({MyComputerItem(), DriveItem("C:\\"), FileEntryItem(true, "PROGRA~1", u"Program Files"),
              FileEntryItem(true, "INTERN~1", u"Internet Explorer"),
              FileEntryItem(false, "IEXPLORE.EXE")});
  ShellLink link;
  // The bytes end right after the arguments, with no terminal block, and still have to parse.
  ASSERT_TRUE(ParseShellLink(
      Header(kHasIdList | kHasArguments | kIsUnicode) + idList + UnicodeString(u"x.test"), &link));
  EXPECT_EQ(link.targetPath, "C:\\Program Files\\Internet Explorer\\IEXPLORE.EXE");
  EXPECT_EQ(link.arguments, "x.test");

  // With link information too, the ID list is skipped and the link
  // information gives the target.
  ASSERT_TRUE(ParseShellLink(Header(kHasIdList | kHasLinkInfo | kHasArguments | kIsUnicode) +
                                 idList + LinkInfo("D:\\other.exe", "") + UnicodeString(u"y"),
                             &link));
  // The same link object is parsed into twice, so these checks also show that the second result
  // replaces the first. The link information here holds an ANSI path although the header says
  // Unicode: that flag governs the strings, not this part.
  EXPECT_EQ(link.targetPath, "D:\\other.exe");
  EXPECT_EQ(link.arguments, "y");
}

TEST(ShellLinkTest, TargetComesFromEnvironmentBlockAfterOtherBlocks) {
  // The reader must step over the first two blocks by their sizes to reach the environment block.
  // Its ANSI and Unicode texts differ on purpose, and the Unicode one is expected, with the
  // variable left unexpanded.
  const std::string bytes =
      Header(kHasExpString | kHasArguments | kIsUnicode) + UnicodeString(u"http://a.test") +
      OtherBlock(0xA0000003, 0x60) /* tracker */ + OtherBlock(0xA0000009, 0x20) /* store */ +
      EnvironmentBlock("%ProgramFiles%\\x.exe", u"%ProgramFiles%\\Internet Explorer\\iexplore.exe") +
      Terminal();
  ShellLink link;
  ASSERT_TRUE(ParseShellLink(bytes, &link));
  EXPECT_EQ(link.targetPath, "%ProgramFiles%\\Internet Explorer\\iexplore.exe");
  EXPECT_EQ(link.arguments, "http://a.test");

  // An ANSI-only block, and no terminal block at the end of the file.
  ASSERT_TRUE(ParseShellLink(Header(kHasExpString) + EnvironmentBlock("%windir%\\n.exe", u""),
                             &link));
  // With the Unicode text empty, the ANSI text is the one that counts.
  EXPECT_EQ(link.targetPath, "%windir%\\n.exe");
}

TEST(ShellLinkTest, IconFromIconEnvironmentBlockWhenNoIconString) {
  std::string iconBlock = EnvironmentBlock("%SystemRoot%\\a.ico", u"%SystemRoot%\\b.ico");
  // The icon block has the layout of the environment block and differs in its signature, which
  // lies at offset 4, behind the four-byte size. Overwriting those four bytes is enough to turn
  // one into the other.
  Set32(&iconBlock, 4, 0xA0000007);
  ShellLink link;
  ASSERT_TRUE(ParseShellLink(Header(0x4000 /* HasExpIcon */) + iconBlock + Terminal(), &link));
  // The Unicode text (b.ico) wins over the ANSI one (a.ico), as it does for the target.
  EXPECT_EQ(link.iconPath, "%SystemRoot%\\b.ico");
}

// A file that cannot be opened gives an empty string, not an error, so the caller has to check for
// that. TALVOR_SOURCE_DIR must be a string literal, because it is joined to the path at compile
// time.
std::string ReadFixture(const char* name) {
  std::ifstream in(std::string(TALVOR_SOURCE_DIR "/tests/machine_formats/fixtures/") + name,
                   std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ShellLinkTest, ReadsALinkSavedByAnotherShellLinkImplementation) {
  // See fixtures/build_fixtures.sh for how it was made and what it holds.
  std::string bytes = ReadFixture("shell_written.lnk");
  // Stops here when the fixture could not be read, which would otherwise look like a parser
  // failure.
  ASSERT_FALSE(bytes.empty());
  ShellLink link;
  ASSERT_TRUE(ParseShellLink(bytes, &link));
  ExpectSame(link, Link("C:\\windows\\notepad.exe", "--wine-arg http://x.test", "C:\\windows",
                        "C:\\windows\\system32\\shell32.dll", 4, "Written by the shell", 0x0346,
                        3));
  // Told to ignore its link information, the same file names its target
  // through the ID list alone.
  bytes[0x15] = static_cast<char>(bytes[0x15] | 0x01);  // ForceNoLinkInfo
  // A fresh object, so that the target found in the first pass cannot stand in for one the ID list
  // failed to give.
  ShellLink fromIdList;
  ASSERT_TRUE(ParseShellLink(bytes, &fromIdList));
  EXPECT_EQ(fromIdList.targetPath, "C:\\windows\\notepad.exe");
}

TEST(ShellLinkTest, TargetOnANetworkShare) {
  ShellLink link;
  // Neither piece has a backslash where they meet, yet the expected path has one; in the local
  // path of the first test the base brought its own.
  ASSERT_TRUE(ParseShellLink(
      Header(kHasLinkInfo) + NetworkLinkInfo("\\\\server\\share", "tools\\a.exe") + Terminal(),
      &link));
  EXPECT_EQ(link.targetPath, "\\\\server\\share\\tools\\a.exe");
}

TEST(ShellLinkTest, ForcedNoLinkInfoFallsBackToTheIdList) {
  ShellLink link;
  // The link information is still in the file and names another target, so the test fails if the
  // flag is overlooked. The reader also has to get past it to reach what follows.
  ASSERT_TRUE(ParseShellLink(Header(kHasIdList | kHasLinkInfo | kForceNoLinkInfo) +
                                 IdList({DriveItem("E:\\"), FileEntryItem(false, "A.EXE")}) +
                                 LinkInfo("C:\\stale.exe", "") + Terminal(),
                             &link));
  EXPECT_EQ(link.targetPath, "E:\\A.EXE");
}

TEST(ShellLinkTest, RejectsWhatIsNoShortcutOrIsCutShortAndLeavesTheOutputAlone) {
  std::string wrongClsid = Header(0);
  // Byte 4 is the first byte of the class id, right behind the four-byte header size.
  wrongClsid[4] = '\x02';
  std::string wrongSize = Header(0);
  // One more than the real header size of 0x4C (76 bytes).
  Set32(&wrongSize, 0, 0x4D);
  std::string infoTooLong = Header(kHasLinkInfo) + LinkInfo("C:\\a.exe", "");
  // The link information starts right after the header, at 0x4C, with its own total size; 0x400
  // claims 1024 bytes, more than the file has left.
  Set32(&infoTooLong, 0x4C, 0x400);
  std::string infoHeaderTooBig = Header(kHasLinkInfo) + LinkInfo("C:\\a.exe", "");
  // The second field of the link information is the size of its header. At 0x300 (768) it exceeds
  // the whole part it belongs to.
  Set32(&infoHeaderTooBig, 0x4C + 4, 0x300);
  // The byte strings with zeros in them are built with an explicit length, since a plain literal
  // would end at the first zero. In the long ID list the first two bytes announce 0x00FF, or 255
  // bytes, and two follow; in the cut Unicode string the count is 5 characters, or ten bytes, and
  // only "ab" is there.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"header cut short", Header(0).substr(0, 75)},
      {"wrong header size", wrongSize},
      {"wrong class id", wrongClsid},
      {"ID list announced but missing", Header(kHasIdList)},
      {"ID list longer than the file", Header(kHasIdList) + std::string("\xFF\x00\x10\x00", 4)},
      {"link information longer than the file", infoTooLong},
      {"link information header beyond its size", infoHeaderTooBig},
      {"string announced but missing", Header(kHasArguments)},
      {"Unicode string cut short", Header(kHasArguments | kIsUnicode) + std::string("\x05\x00", 2) + Wide(u"ab")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShellLink link;
    // A marker set beforehand: if it is still there after the failed call, the parser did not
    // touch the target before giving up.
    link.targetPath = "kept";
    EXPECT_FALSE(ParseShellLink(c.bytes, &link));
    EXPECT_EQ(link.targetPath, "kept");
  }
}

TEST(ShellLinkTest, HostileOffsetsAndSizesStayInBounds) {
  // Offsets inside the link information that point outside it, an ID list
  // item overrunning its list, an extra block claiming a huge size: each is
  // read as far as it goes, never beyond the bytes.
  std::string badOffsets = Header(kHasLinkInfo) + LinkInfo("C:\\a.exe", "");
  // Offset 16 within the link information says where the local base path starts. The part's own
  // size stays right, so only this offset leads outside.
  Set32(&badOffsets, 0x4C + 16, 0xFFFFFF00);
  std::string badItem = Header(kHasIdList) + IdList({DriveItem("C:\\")});
  // The list's two-byte size comes first, so 0x4C + 2 is the low byte of the first item's size.
  badItem[0x4C + 2] = '\x7F';  // the drive item claims more than the list holds
  std::string hugeBlock = Header(0) + OtherBlock(0xA0000002, 0x10);
  // The block starts directly after the header. Added to its position in 32 bits, this size would
  // wrap: 0x4C + 0xFFFFFFF0 gives 0x3C, which lies back inside the header.
  Set32(&hugeBlock, 0x4C, 0xFFFFFFF0);
  for (const std::string& bytes : {badOffsets, badItem, hugeBlock}) {
    ShellLink link;
    // Unlike the cases of the previous test, these must parse; the damaged part just yields no
    // target.
    ASSERT_TRUE(ParseShellLink(bytes, &link));
    EXPECT_EQ(link.targetPath, "");
  }
}

TEST(ShellLinkTest, EveryTruncationIsSafe) {
  const std::string full =
      Header(kHasIdList | kHasLinkInfo | kHasName | kHasArguments | kIsUnicode) +
      IdList({MyComputerItem(), DriveItem("C:\\"), FileEntryItem(false, "A.EXE", u"a.exe")}) +
      LinkInfo("C:\\a.exe", "", true, u"C:\\a.exe", u"") + UnicodeString(u"desc") +
      UnicodeString(u"args") + EnvironmentBlock("%x%", u"%x%") + Terminal();
  ShellLink whole;
  // The uncut file has to read first, or the loop below could pass without having shown anything.
  ASSERT_TRUE(ParseShellLink(full, &whole));
  EXPECT_EQ(whole.targetPath, "C:\\a.exe");
  // Each length from nothing to one byte short of the whole is tried. A cut may be refused, but a
  // link that is accepted must have its target and arguments complete, not shortened.
  for (size_t size = 0; size < full.size(); ++size) {
    ShellLink link;
    if (ParseShellLink(full.substr(0, size), &link)) {
      // Only the extra data may be missing from a link that still reads.
      EXPECT_EQ(link.arguments, "args") << size;
      EXPECT_EQ(link.targetPath, "C:\\a.exe") << size;
    }
  }
}

TEST(ShellLinkTest, WrittenLinksReadBackUnchanged) {
  // The cases cover text outside ASCII, a negative icon index, a target with an unexpanded
  // variable, an empty target and empty optional texts, so both present and absent parts make the
  // round trip.
  const ShellLink cases[] = {
      Link("C:\\Program Files\\Internet Explorer\\iexplore.exe", "http://example.test/",
           "C:\\Program Files\\Internet Explorer", "C:\\WINDOWS\\system32\\url.dll", 5,
           "Internet Explorer", 0x0349, 3),
      Link("C:\\程序\\浏览器.exe", "--打开 主页", "C:\\程序", "C:\\程序\\图标.ico", -2, "中文快捷方式",
           0, 7),
      Link("%ProgramFiles%\\Lumio\\lumio.exe", "", "", "", 0, "", 0, 1),
      Link("", "only arguments", "", "", 0, "", 0, 1),
      Link("C:\\a.exe", "", "", "", 0, "", 0, 1),
  };
  for (const ShellLink& link : cases) {
    SCOPED_TRACE(link.targetPath + " " + link.arguments);
    const std::string bytes = SerializeShellLink(link);
    // An empty result is how the writer reports failure.
    ASSERT_FALSE(bytes.empty());
    ShellLink back;
    ASSERT_TRUE(ParseShellLink(bytes, &back));
    ExpectSame(back, link);
  }
}

TEST(ShellLinkTest, WritingRefusesTextsTooLongForTheFormat) {
  ShellLink link;
  link.targetPath = "C:\\a.exe";
  // The format counts a string's characters in 16 bits, so 0x10000 (65536) is one more than can be
  // written and 0xFFFF (65535) is the longest that fits. The two checks below stand on either side
  // of that limit.
  link.arguments = std::string(0x10000, 'a');
  EXPECT_EQ(SerializeShellLink(link), "");
  link.arguments.resize(0xFFFF);
  EXPECT_NE(SerializeShellLink(link), "");
}

// lnkinfo reads the written file; its report shows each field. Texts it
// prints are UTF-8, so the expectations are converted from the engine's GBK.
TEST(ShellLinkTest, IndependentReaderAcceptsWrittenLinks) {
  // The shell prints the program's path when it is installed and nothing when it is not, so empty
  // output means there is nothing to run.
  if (RunCommand("command -v lnkinfo").empty()) GTEST_SKIP() << "lnkinfo is not installed";
  const ShellLink cases[] = {
      Link("C:\\Program Files\\Internet Explorer\\iexplore.exe", "http://example.test/start",
           "C:\\Program Files\\Internet Explorer", "C:\\WINDOWS\\system32\\shell32.dll", 14,
           "Browse the web", 0, 1),
      Link("C:\\程序\\浏览器.exe", "--主页 http://a.test", "C:\\程序", "C:\\程序\\图标.ico", 0,
           "中文快捷方式", 0, 3),
  };
  // A writable array, because mkdtemp replaces the X's in place and the same buffer then holds the
  // folder's name.
  char dir[] = "/tmp/talvor_lnk_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/test.lnk";
  for (const ShellLink& link : cases) {
    SCOPED_TRACE(platform::GbkToUtf8(link.description));
    {
      // The inner scope closes the stream, and so flushes it, before lnkinfo opens the file.
      // Opening it again for the next case empties what the previous one left.
      std::ofstream out(path, std::ios::binary);
      out << SerializeShellLink(link);
    }
    // Error output is joined in, so a complaint from lnkinfo shows up in the trace of a failed
    // check.
    const std::string report = RunCommand("lnkinfo '" + path + "' 2>&1");
    SCOPED_TRACE(report);
    for (const std::string* field : {&link.targetPath, &link.arguments, &link.workingDirectory,
                                     &link.description, &link.iconPath}) {
      // The colon before and the line end after make the search match a complete value rather than
      // a piece of a longer one.
      EXPECT_NE(report.find(": " + platform::GbkToUtf8(*field) + "\n"), std::string::npos)
          << platform::GbkToUtf8(*field);
    }
  }
  // The file goes first because rmdir removes only an empty folder. The loop uses no ASSERT, so a
  // failed check still gets here.
  std::remove(path.c_str());
  rmdir(dir);
}

}  // namespace
}  // namespace talvor::machine

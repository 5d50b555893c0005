// CTextFile and CLineFile on built machines.
#include <gtest/gtest.h>

#include "platform/machine/machine_builder.h"
#include "platform/platform.h"
#include "system/text_file.h"

namespace talvor {
namespace {

using machine::MachineBuilder;
using machine::ScopedPlatform;
using namespace platform;

// Reads through the platform that Get() returns, which in these tests is the built machine and not
// the host's disk. The result of ReadFile is dropped, so a failed read shows up only as a mismatch
// in the caller's comparison.
std::string ReadMachineFile(const std::string& path) {
  std::string bytes;
  Get().Files().ReadFile(path, &bytes);
  return bytes;
}

// Reads on from the current position until NextLine returns zero. The last line returned stays the
// current one, which the ReplaceLine call in the first test relies on.
std::vector<std::string> AllLines(CTextFile& file) {
  std::vector<std::string> lines;
  std::string line;
  while (file.NextLine(&line)) lines.push_back(line);
  return lines;
}

// The second line is empty and must be returned as such, while the last one has no line end and
// still counts as a line.
TEST(TextFile, NarrowFileStaysNarrow) {
  MachineBuilder b;
  b.File("C:\\hosts", "127.0.0.1 localhost\r\n\r\n1.2.3.4 bad.example\r\nlast");
  ScopedPlatform p(b.Open());
  CTextFile file;
  ASSERT_TRUE(file.Open("C:\\hosts"));
  EXPECT_FALSE(file.IsWide());
  EXPECT_EQ(AllLines(file),
            (std::vector<std::string>{"127.0.0.1 localhost", "", "1.2.3.4 bad.example", "last"}));
  // Reading has already run past the end, yet the replacement goes to the last line returned:
  // "last" becomes "# cleaned". Save then ends it with CR LF although the original had none.
  file.ReplaceLine("# cleaned");
  ASSERT_EQ(file.Save(), 1);
  EXPECT_EQ(ReadMachineFile("C:\\hosts"), "127.0.0.1 localhost\r\n\r\n1.2.3.4 bad.example\r\n# cleaned\r\n");
}

// The explicit length of 12 is needed because the text is full of zero bytes. The literals are
// split before "a" and "b" because both are hex digits and would otherwise extend the escape in
// front of them.
TEST(TextFile, Utf16FileIsReadAsAnsiAndWrittenBackAsUtf16) {
  // BOM, "a中\r\n", "b"
  const std::string wide("\xFF\xFE" "a\x00\x2D\x4E\r\x00\n\x00" "b\x00", 12);
  MachineBuilder b;
  b.File("C:\\w.ini", wide);
  ScopedPlatform p(b.Open());
  CTextFile file;
  ASSERT_TRUE(file.Open("C:\\w.ini"));
  EXPECT_TRUE(file.IsWide());
  // The character U+4E2D comes out as its two GBK bytes, D6 D0.
  EXPECT_EQ(AllLines(file), (std::vector<std::string>{"a\xD6\xD0", "b"}));
  ASSERT_EQ(file.Save(), 1);
  // The 12 original bytes come back, plus four for the CR LF that Save adds after "b", which makes
  // 16.
  EXPECT_EQ(ReadMachineFile("C:\\w.ini"),
            std::string("\xFF\xFE" "a\x00\x2D\x4E\r\x00\n\x00" "b\x00\r\x00\n\x00", 16));
}

TEST(TextFile, LongLinesSplitAt519Bytes) {
  MachineBuilder b;
  b.File("C:\\long.txt", std::string(519, 'a') + "\r\n" + std::string(600, 'b') + "\r\nend\r\n");
  ScopedPlatform p(b.Open());
  CTextFile file;
  ASSERT_TRUE(file.Open("C:\\long.txt"));
  const auto lines = AllLines(file);
  // A line of exactly 519 bytes stays one line; 600 bytes become 519 + 81.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], std::string(519, 'a'));
  EXPECT_EQ(lines[1], std::string(519, 'b'));
  EXPECT_EQ(lines[2], std::string(81, 'b'));
  EXPECT_EQ(lines[3], "end");
  // Opening the same object again starts over at the first line.
  file.Open("C:\\long.txt");
  std::string cut;
  // The limit counts like a buffer size with room for a terminator, so 11 gives at most 10 bytes
  // of text.
  ASSERT_EQ(file.NextLine(&cut, 11), 1);
  EXPECT_EQ(cut, std::string(10, 'a'));
}

TEST(TextFile, LongLinesNeverSplitADoubleByteCharacter) {
  // 259 characters of two bytes fill 518 bytes; the 260th does not fit whole.
  std::u16string wideLine;
  for (int i = 0; i < 300; ++i) wideLine += u'\u4e2d';
  std::string utf16 = "\xFF\xFE";
  // UTF-16 little endian puts the low byte first, so U+4E2D is stored as 2D 4E.
  for (char16_t ch : wideLine + u"\r\n") {
    utf16.push_back(static_cast<char>(ch & 0xFF));
    utf16.push_back(static_cast<char>(ch >> 8));
  }
  // The literal must compile to two GBK bytes for the sizes below to hold: 300 characters are 600
  // bytes, split as 518 + 82 in the wide file.
  std::string gbkLine;
  for (int i = 0; i < 300; ++i) gbkLine += "中";
  MachineBuilder b;
  b.File("C:\\wide.ini", utf16).File("C:\\narrow.txt", "x" + gbkLine + "\r\n");
  ScopedPlatform p(b.Open());

  CTextFile wide;
  ASSERT_TRUE(wide.Open("C:\\wide.ini"));
  std::vector<std::string> lines = AllLines(wide);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), 518u);
  EXPECT_EQ(lines[0] + lines[1], gbkLine);
  ASSERT_EQ(wide.Save(), 1);
  // Saved back, every character is still there (the long line is now two).
  CTextFile again;
  ASSERT_TRUE(again.Open("C:\\wide.ini"));
  lines = AllLines(again);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0] + lines[1], gbkLine);

  CTextFile narrow;
  ASSERT_TRUE(narrow.Open("C:\\narrow.txt"));
  lines = AllLines(narrow);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "x" + gbkLine.substr(0, 518));  // one byte plus 259 characters: 519
  EXPECT_EQ(lines[0] + lines[1], "x" + gbkLine);
}

// A lone LF ends a line just as CR LF does, and the final one does not open an empty third line.
// Save writes CR LF throughout, so the file does not keep its original line ends.
TEST(TextFile, BareLineFeedsKeepTheirLines) {
  MachineBuilder b;
  b.File("C:\\unix.txt", "one\ntwo\n");
  ScopedPlatform p(b.Open());
  CTextFile file;
  ASSERT_TRUE(file.Open("C:\\unix.txt"));
  EXPECT_EQ(AllLines(file), (std::vector<std::string>{"one", "two"}));
  ASSERT_EQ(file.Save(), 1);
  EXPECT_EQ(ReadMachineFile("C:\\unix.txt"), "one\r\ntwo\r\n");
}

TEST(TextFile, SaveKeepsAttributesAndFailsWithoutAFile) {
  MachineBuilder b;
  const uint32_t attributes = kFileAttributeReadonly | kFileAttributeHidden | kFileAttributeSystem;
  b.File("C:\\WINDOWS\\system32\\drivers\\etc\\hosts", "127.0.0.1 localhost\r\n", attributes);
  ScopedPlatform p(b.Open());
  CTextFile file;
  ASSERT_TRUE(file.Open("C:\\WINDOWS\\system32\\drivers\\etc\\hosts"));
  // The file is read-only, hidden and system, so Save has to get past the read-only attribute and
  // leave all three set afterwards.
  ASSERT_EQ(file.Save(), 1);
  FileInfo info;
  ASSERT_EQ(Get().Files().GetInfo("C:\\WINDOWS\\system32\\drivers\\etc\\hosts", &info), kErrorSuccess);
  EXPECT_EQ(info.attributes & attributes, attributes);

  // Saving under another path also makes that path the object's own, as Path() shows.
  ASSERT_EQ(file.Save(std::string("C:\\copy.txt")), 1);
  EXPECT_EQ(ReadMachineFile("C:\\copy.txt"), "127.0.0.1 localhost\r\n");
  EXPECT_EQ(file.Path(), "C:\\copy.txt");
  EXPECT_EQ(file.Save(std::string("Q:\\no\\drive.txt")), 0);

  CTextFile missing;
  EXPECT_FALSE(missing.Open("C:\\none.txt"));
  // After a failed Open there is no line to give, so NextLine returns 0 without needing the output
  // pointer.
  EXPECT_EQ(missing.NextLine(nullptr), 0);
}

// Unlike CTextFile, CLineFile keeps the line end in the returned text, as a single LF whether the
// file had CR LF or LF. Writing turns a bare LF into CR LF but leaves an existing CR LF alone, so
// "b\r\n" does not gain a second CR.
TEST(LineFile, ReadsTextModeLinesAndWritesCrLf) {
  MachineBuilder b;
  b.File("C:\\in.txt", "first\r\nsecond\nthird");
  ScopedPlatform p(b.Open());
  CLineFile in;
  ASSERT_EQ(in.Open("C:\\in.txt", kLineFileRead), 1);
  std::string line;
  std::vector<std::string> lines;
  while (in.ReadLine(&line)) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"first\n", "second\n", "third"}));
  EXPECT_EQ(in.Write("x"), 0);  // read mode does not write
  in.Close();

  CLineFile out;
  ASSERT_EQ(out.Open("C:\\out.txt", kLineFileCreate), 1);
  ASSERT_EQ(out.Write("a\n"), 1);
  ASSERT_EQ(out.Write("b\r\n"), 1);
  out.Close();
  EXPECT_EQ(ReadMachineFile("C:\\out.txt"), "a\r\nb\r\n");
  EXPECT_EQ(CLineFile().Open("C:\\none.txt", kLineFileRead), 0);
}

// The 5000 bytes come back as 4095 + 905, and only the last part carries the LF. A caller can
// therefore tell a cut line from a whole one by the missing LF.
TEST(LineFile, LinesAreCutAt4095Bytes) {
  MachineBuilder b;
  b.File("C:\\big.txt", std::string(5000, 'x') + "\n");
  ScopedPlatform p(b.Open());
  CLineFile in;
  ASSERT_EQ(in.Open("C:\\big.txt", kLineFileRead), 1);
  std::string line;
  ASSERT_EQ(in.ReadLine(&line), 1);
  EXPECT_EQ(line.size(), 4095u);
  ASSERT_EQ(in.ReadLine(&line), 1);
  EXPECT_EQ(line, std::string(905, 'x') + "\n");
}

}  // namespace
}  // namespace talvor

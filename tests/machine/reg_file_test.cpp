// Registry export files: both formats, every value form, byte-exact write-back
// of what was not changed, and clear errors for malformed files.
#include "platform/machine/reg_file.h"

#include <gtest/gtest.h>

#include "platform/codepage.h"
#include "platform/machine/unicode_text.h"

namespace talvor::machine {
namespace {

using namespace talvor::platform;

// Expects UTF-8, so callers pass u8 literals. Plain literals in these tests are GBK, where "值"
// takes two bytes. The length given with the byte order mark keeps it at exactly two bytes.
std::string Utf16File(const std::string& utf8) {
  return std::string("\xFF\xFE", 2) + Utf16TextToLeBytes(Utf8ToUtf16(utf8));
}

// A 5.00 export as regedit writes it: UTF-16LE with BOM, CR LF, wrapped hex.
const char kExport5[] =
    u8"Windows Registry Editor Version 5.00\r\n"
    u8"\r\n"
    u8"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Test]\r\n"
    u8"@=\"default\"\r\n"
    u8"\"Str\"=\"a \\\"quoted\\\" \\\\ path\"\r\n"
    u8"\"Dw\"=dword:0000002a\r\n"
    u8"\"Bin\"=hex:01,02,ff\r\n"
    u8"\"Exp\"=hex(2):25,00,53,00,79,00,73,00,74,00,65,00,6d,00,52,00,6f,00,6f,00,74,00,\\\r\n"
    u8"  25,00,00,00\r\n"
    u8"\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n"
    u8"\"None\"=hex(0):\r\n"
    u8"\"Qw\"=hex(b):01,00,00,00,00,00,00,00\r\n"
    u8"\"中文\"=\"值\"\r\n"
    u8"\"Gone\"=-\r\n"
    u8"; a comment kept as written\r\n"
    u8"\r\n"
    u8"[-HKEY_CURRENT_USER\\Software\\Old]\r\n"
    u8"\r\n"
    u8"[HKEY_CLASSES_ROOT\\.txt]\r\n"
    u8"@=\"txtfile\"\r\n";

// Returns the first item with exactly this name, upper and lower case being different, and skips
// items that are not values, such as comments. The name "" finds the default value written as "@".
// The pointer leads into the block and is good only as long as the block's items stay in place.
const RegFileValue* FindValue(const RegFileBlock& block, const std::string& name) {
  for (const auto& item : block.items)
    if (item.isValue && item.value.name == name) return &item.value;
  return nullptr;
}

TEST(RegFile, ReadsEveryValueFormOfAVersion5Export) {
  RegFile f;
  std::string error;
  ASSERT_TRUE(ParseRegFile(Utf16File(kExport5), "t.reg", &f, &error)) << error;
  EXPECT_EQ(f.format, RegFormat::kVersion5);
  EXPECT_EQ(f.encoding, RegEncoding::kUtf16Le);
  // One block per key line. The deleted key gets a block of its own, and the comment line stays an
  // item of the first block.
  ASSERT_EQ(f.blocks.size(), 3u);
  const RegFileBlock& b = f.blocks[0];
  EXPECT_EQ(b.root, kHkeyLocalMachine);
  EXPECT_EQ(b.path, "SOFTWARE\\Test");

  // Data is given with its length because a plain literal would end at its first NUL: "default" is
  // seven characters and a NUL, so 8. The dword 0000002a is stored low byte first as 2a 00 00 00.
  // The ten bytes of "Multi" are five UTF-16 units, a, NUL, b, NUL, NUL, and become five ANSI
  // bytes.
  struct Case {
    std::string name;
    uint32_t type;
    std::string data;
  } cases[] = {
      {"", kRegSz, std::string("default\0", 8)},
      {"Str", kRegSz, std::string("a \"quoted\" \\ path\0", 18)},
      {"Dw", kRegDword, std::string("\x2a\0\0\0", 4)},
      {"Bin", kRegBinary, std::string("\x01\x02\xff", 3)},
      // Text in hex(2)/hex(7) is UTF-16LE in the file and ANSI for the engine.
      {"Exp", kRegExpandSz, std::string("%SystemRoot%\0", 13)},
      {"Multi", kRegMultiSz, std::string("a\0b\0\0", 5)},
      {"None", kRegNone, ""},
      {"Qw", kRegQword, std::string("\x01\0\0\0\0\0\0\0", 8)},
      {"中文", kRegSz, std::string("值\0", 3)},
  };
  for (const auto& c : cases) {
    const RegFileValue* v = FindValue(b, c.name);
    ASSERT_NE(v, nullptr) << c.name;
    EXPECT_EQ(v->type, c.type) << c.name;
    EXPECT_EQ(v->data, c.data) << c.name;
    EXPECT_FALSE(v->deleted) << c.name;
  }
  // A value written as "=-" is kept as an item with its deleted mark. Leaving it out would lose
  // the order to delete it.
  const RegFileValue* gone = FindValue(b, "Gone");
  ASSERT_NE(gone, nullptr);
  EXPECT_TRUE(gone->deleted);
  EXPECT_TRUE(f.blocks[1].deleteKey);
  EXPECT_EQ(f.blocks[1].root, kHkeyCurrentUser);
  EXPECT_EQ(f.blocks[2].root, kHkeyClassesRoot);
}

TEST(RegFile, WritesUnchangedFilesBackByteForByte) {
  // Without the u8 prefix this literal holds GBK bytes. In the REGEDIT4 format the bytes of hex(2)
  // are ANSI as well, one per character.
  std::string gbkRegedit4 = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\测试]\r\n\"名称\"=\"数据\"\r\n"
                            "\"Exp\"=hex(2):25,54,45,4d,50,25,00\r\n";
  // The inputs differ in what a rewrite could easily lose: the encoding, the byte order mark, the
  // kind of line end and a last line without one.
  std::string inputs[] = {
      Utf16File(kExport5),
      kExport5,                            // UTF-8 without BOM
      std::string("\xEF\xBB\xBF") + kExport5,  // UTF-8 with BOM
      gbkRegedit4,                         // ANSI (GBK), not valid UTF-8
      "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"=\"y\"",  // LF only, no final line end
  };
  for (const auto& bytes : inputs) {
    RegFile f;
    std::string error;
    ASSERT_TRUE(ParseRegFile(bytes, "t.reg", &f, &error)) << error;
    // SerializeRegFile gets nothing but f, so the parsed file has to carry its encoding, byte
    // order mark, line ends and the lines as written.
    EXPECT_EQ(SerializeRegFile(f), bytes);
  }
}

TEST(RegFile, Regedit4TextIsAnsi) {
  std::string gbk = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\测试]\r\n\"名称\"=\"数据\"\r\n"
                    "\"Exp\"=hex(2):25,54,45,4d,50,25,00\r\n";
  RegFile f;
  std::string error;
  ASSERT_TRUE(ParseRegFile(gbk, "t.reg", &f, &error)) << error;
  EXPECT_EQ(f.format, RegFormat::kRegedit4);
  EXPECT_EQ(f.encoding, RegEncoding::kAnsi);
  EXPECT_EQ(f.blocks[0].path, "Software\\测试");
  ASSERT_NE(FindValue(f.blocks[0], "名称"), nullptr);
  // Two GBK characters of two bytes each and the NUL that the quoted form implies make five bytes.
  EXPECT_EQ(FindValue(f.blocks[0], "名称")->data, std::string("数据\0", 5));
  // The seven hex bytes 25 54 45 4d 50 25 00 are taken as they stand. Read as UTF-16, as in a
  // version 5 file, they would not even make whole units.
  EXPECT_EQ(FindValue(f.blocks[0], "Exp")->data, std::string("%TEMP%\0", 7));
}

TEST(RegFile, ValuesWrittenInEachFormatReadBackTheSame) {
  // Long enough to be wrapped: each byte takes three characters in hex form, so 100 bytes need
  // about 300, and the parser has to join the lines again.
  std::string longBinary(100, '\x5a');
  // Each entry gives name, deleted, type and data. Several do not fit the plain form of their
  // type. "NoNul" lacks the NUL that a quoted string implies, and "ShortDw" has two bytes where
  // dword: stands for four. They must still come back with exactly these bytes and this length.
  RegFileValue values[] = {
      {"", false, kRegSz, std::string("默认\0", 5)},
      {"Quote\"Back\\", false, kRegSz, std::string("C:\\a \"b\"\0", 10)},
      {"Line", false, kRegSz, std::string("two\r\nlines\0", 12)},  // not writable as "text"
      {"NoNul", false, kRegSz, "x"},
      {"Dw", false, kRegDword, std::string("\x78\x56\x34\x12", 4)},
      {"ShortDw", false, kRegDword, std::string("\x01\x02", 2)},
      {"Bin", false, kRegBinary, longBinary},
      {"Exp", false, kRegExpandSz, std::string("%SystemRoot%\\系统\0", 18)},
      {"Multi", false, kRegMultiSz, std::string("甲\0b\0\0", 6)},
      {"None", false, kRegNone, ""},
      {"Odd", false, 0x1234, std::string("\x01", 1)},
      {"Del", true, kRegSz, ""},
      // Found by fuzzing: bytes that are not GBK text, kept exactly by REGEDIT4 files.
      {"NotGbk", false, kRegSz, std::string("%\xA4%\0", 4)},
      // Characters GBK cannot hold ("앱", "한", U+007F) travel as their escape.
      {"\x7F" "C571;", false, kRegSz, std::string("C:\\\x7F" "D55C;\\a.exe\0", 16)},
      {"\x7F" "007F;", false, kRegExpandSz, std::string("%A%\\\x7F" "1F600;\0", 13)},
      // Found by fuzzing: a name holding a line end or NUL broke the written file.
      {std::string("odd\r\nna\0me", 11), false, kRegSz, std::string("v\0", 2)},
  };
  // Every format is tried with every encoding, six files in all, including pairs that regedit
  // itself does not write, such as REGEDIT4 in UTF-16.
  for (RegFormat format : {RegFormat::kVersion5, RegFormat::kRegedit4}) {
    for (RegEncoding encoding : {RegEncoding::kUtf16Le, RegEncoding::kUtf8, RegEncoding::kAnsi}) {
      RegFile f = NewRegFile(format, encoding);
      RegFileBlock block;
      block.root = kHkeyLocalMachine;
      block.path = "SOFTWARE\\键";
      block.header = FormatRegKeyHeader(f, block.root, block.path, false);
      for (const auto& v : values) {
        // An item carries the value and the line that spells it, as one from the parser does. Both
        // are filled here because the block is built by hand.
        RegFileItem item;
        item.isValue = true;
        item.value = v;
        item.text = FormatRegValue(f, v);
        block.items.push_back(item);
      }
      f.blocks.push_back(block);
      RegFile back;
      std::string error;
      ASSERT_TRUE(ParseRegFile(SerializeRegFile(f), "t.reg", &back, &error)) << error;
      ASSERT_EQ(back.blocks.size(), 1u);
      EXPECT_EQ(back.blocks[0].path, "SOFTWARE\\键");
      // A name or text with a raw line end would break into more lines and change this count. The
      // comparison by index below also needs the order to be kept.
      ASSERT_EQ(back.blocks[0].items.size(), std::size(values));
      for (size_t i = 0; i < std::size(values); ++i) {
        const RegFileValue& got = back.blocks[0].items[i].value;
        EXPECT_EQ(got.name, values[i].name);
        EXPECT_EQ(got.deleted, values[i].deleted) << values[i].name;
        // A deletion line holds only the name, so type and data have nothing to be compared with.
        if (values[i].deleted) continue;
        if (values[i].name == "NotGbk" && format == RegFormat::kVersion5) continue;  // UTF-16 cannot hold it
        EXPECT_EQ(got.type, values[i].type) << values[i].name;
        EXPECT_EQ(got.data, values[i].data) << values[i].name;
      }
    }
  }
}

TEST(RegFile, LongHexDataWrapsAsRegeditDoes) {
  RegFile f = NewRegFile(RegFormat::kVersion5, RegEncoding::kUtf16Le);
  // Sixty bytes take about 180 characters in hex form, which forces at least two breaks at a limit
  // of 80.
  RegFileValue v{"Bin", false, kRegBinary, std::string(60, '\x11')};
  std::string text = FormatRegValue(f, v);
  size_t start = 0;
  // Walks the text line by line. It relies on every line ending in CR LF, the last one included,
  // because the next start is counted from the line end that was found.
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    EXPECT_LE(end - start, 80u);
    start = end + 2;
  }
  // A continued line ends in a comma and a backslash, and the next one starts with two blanks
  // before its first byte.
  EXPECT_NE(text.find(",\\\r\n  11"), std::string::npos);
}

TEST(RegFile, MalformedFilesNameFileAndLine) {
  struct Case {
    std::string text;
    std::string expected;  // prefix "bad.reg:<line>: " and a word of the reason
  } cases[] = {
      {"", "bad.reg:1: empty file"},
      {"Windows Registry Editor Version 4.00\r\n", "bad.reg:1: not a registry export"},
      {"REGEDIT4\r\n\"a\"=\"b\"\r\n", "bad.reg:2: value line outside of a key"},
      {"REGEDIT4\r\n[HKEY_NOWHERE\\X]\r\n", "bad.reg:2: unknown root key"},
      {"REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\X\r\n", "bad.reg:2: key line without closing"},
      {"REGEDIT4\r\n[HKLM\\X]\r\n\"a\"=\"open\r\n", "bad.reg:3: unterminated string"},
      {"REGEDIT4\r\n[HKLM\\X]\r\n\"a\"=dword:123456789\r\n", "bad.reg:3: dword data longer"},
      {"REGEDIT4\r\n[HKLM\\X]\r\n\"a\"=dword:\r\n", "bad.reg:3: dword data without"},
      {"REGEDIT4\r\n[HKLM\\X]\r\n\"a\"=hex:0g\r\n", "bad.reg:3: bad hex byte"},
      {"REGEDIT4\r\n[HKLM\\X]\r\n\"a\"=hex:01 02\r\n", "bad.reg:3: expected ','"},
      {"REGEDIT4\r\n[HKLM\\X]\r\n\"a\"=hex(2:00\r\n", "bad.reg:3: malformed hex(type)"},
      {"REGEDIT4\r\n[HKLM\\X]\r\n\"a\"=hex:01,\\\r\n", "bad.reg:3: hex data continues past"},
      {"REGEDIT4\r\n[HKLM\\X]\r\n\"a\" \"b\"\r\n", "bad.reg:3: expected '='"},
      {"REGEDIT4\r\n[HKLM\\X]\r\n\"a\"=\"b\" junk\r\n", "bad.reg:3: unexpected text"},
      {"REGEDIT4\r\n[HKLM\\X]\r\n\"a\"=word:1\r\n", "bad.reg:3: unrecognised value data"},
      {"REGEDIT4\r\n[HKLM\\X]\r\nstray text\r\n", "bad.reg:3: unrecognised line"},
      {"REGEDIT4\r\n[HKLM\\X\\\\Y]\r\n", "bad.reg:2: empty key name"},
      {std::string("REGEDIT4\r\n\r\n[HKLM\\X]\r\n\"a\"=\"b\0\"\r\n", 32), "bad.reg:4: NUL character"},
      {std::string("\xFF\xFE\x41", 3), "bad.reg:1: UTF-16 file with an odd"},
  };
  for (const auto& c : cases) {
    RegFile f;
    // A mark to show that a failed parse leaves the caller's RegFile alone, so a half-read file
    // never replaces what was there.
    f.preamble = "untouched";
    std::string error;
    EXPECT_FALSE(ParseRegFile(c.text, "bad.reg", &f, &error)) << c.expected;
    // Compares only the start of the message, so the wording after the listed part may change
    // freely.
    EXPECT_EQ(error.compare(0, c.expected.size(), c.expected), 0) << error;
    EXPECT_EQ(f.preamble, "untouched");
  }
}

TEST(RegFile, AnsiFileThatWouldReadAsUtf8IsWrittenAsUtf8) {
  // Found by fuzzing: GBK text that happens to be valid UTF-8 once the rest
  // of the file's GBK is gone would be misread on the next load.
  RegFile f = NewRegFile(RegFormat::kRegedit4, RegEncoding::kAnsi);
  RegFileBlock block;
  block.root = kHkeyCurrentUser;
  block.path = "Software";
  block.header = FormatRegKeyHeader(f, block.root, block.path, false);
  RegFileItem item;
  item.isValue = true;
  // The bytes C3 A9 are a GBK pair and also the UTF-8 form of "é". If the file were taken for
  // UTF-8 with these bytes in it, the name would come back as other bytes. The data D6 D0 is GBK
  // only and is not valid UTF-8.
  item.value = {"\xC3\xA9", false, kRegSz, std::string("\xD6\xD0\0", 3)};  // "脙漏" and "中" in GBK
  item.text = FormatRegValue(f, item.value);
  block.items.push_back(item);
  f.blocks.push_back(block);
  RegFile back;
  std::string error;
  ASSERT_TRUE(ParseRegFile(SerializeRegFile(f), "t.reg", &back, &error)) << error;
  // Compared as bytes in engine text, so the test holds whichever encoding the written file has.
  EXPECT_EQ(back.blocks[0].items[0].value.name, "\xC3\xA9");
  EXPECT_EQ(back.blocks[0].items[0].value.data, std::string("\xD6\xD0\0", 3));
}

TEST(RegFile, AnsiFileHoldingOnlyEscapedTextIsWrittenAsUtf8) {
  // Without GBK bytes the file reads back as UTF-8, where the byte 0x7F is
  // the character U+007F: the escaped characters are written as themselves.
  RegFile f = NewRegFile(RegFormat::kRegedit4, RegEncoding::kAnsi);
  RegFileBlock block;
  block.root = kHkeyCurrentUser;
  block.path = "Software";
  block.header = FormatRegKeyHeader(f, block.root, block.path, false);
  RegFileItem item;
  item.isValue = true;
  // An escape is the byte 0x7F, the code point in hex and a semicolon. The data is therefore 1 + 4
  // + 1 bytes and a NUL, 7 in all.
  item.value = {"\x7F" "C571;", false, kRegSz, std::string("\x7F" "D55C;\0", 7)};
  item.text = FormatRegValue(f, item.value);
  block.items.push_back(item);
  f.blocks.push_back(block);
  const std::string bytes = SerializeRegFile(f);
  // U+C571 and U+D55C as real characters in UTF-8, although the file was created as ANSI. Finding
  // the 0x7F form in the file would mean that the next load sees other text.
  const std::string line = u8"\"앱\"=\"한\"";
  EXPECT_NE(bytes.find(line), std::string::npos) << bytes;
  RegFile back;
  std::string error;
  ASSERT_TRUE(ParseRegFile(bytes, "t.reg", &back, &error)) << error;
  // Reading turns the characters back into escapes, since GBK has no place for them, so the engine
  // sees the same name before and after the file.
  EXPECT_EQ(back.blocks[0].items[0].value.name, "\x7F" "C571;");
  EXPECT_EQ(back.blocks[0].items[0].value.data, std::string("\x7F" "D55C;\0", 7));
}

TEST(RegFile, AnsiFileStaysReadableWhenAGbkPairWouldTakeABackslash) {
  // Found by fuzzing: read as GBK, "\xAD\\" is one character, so writing the
  // file as UTF-8 would have broken the name's escape.
  RegFile f = NewRegFile(RegFormat::kRegedit4, RegEncoding::kAnsi);
  RegFileBlock block;
  block.root = kHkeyCurrentUser;
  block.path = "Software";
  block.header = FormatRegKeyHeader(f, block.root, block.path, false);
  RegFileItem item;
  item.isValue = true;
  // In the file the backslash of the name is doubled, giving E4 B8 AD 5C 5C before the closing
  // quote. Read as GBK pairs this is E4B8, AD5C and a single 5C, which would then escape the quote
  // and leave the string open.
  item.value = {"\xE4\xB8\xAD\\", false, kRegDword, std::string("\1\0\0\0", 4)};
  item.text = FormatRegValue(f, item.value);
  block.items.push_back(item);
  f.blocks.push_back(block);
  RegFile back;
  std::string error;
  ASSERT_TRUE(ParseRegFile(SerializeRegFile(f), "t.reg", &back, &error)) << error;
  // One item with its data intact shows that the closing quote of the name was found where it
  // belongs.
  ASSERT_EQ(back.blocks[0].items.size(), 1u);
  EXPECT_EQ(back.blocks[0].items[0].value.data, std::string("\1\0\0\0", 4));
}

TEST(RegFile, AcceptsWhatExportersWrite) {
  // Short root names, spaces around '=', a comment after data, a trailing
  // backslash on the key, escaped line ends of other exporters.
  std::string text =
      "REGEDIT4\n[HKCU\\Software\\X\\]\n\"a\" = \"b\" ; note\n\"n\"=\"one\\ntwo\"\n"
      "\"h\"=hex:  01 , 02,\\\n    03\n";
  RegFile f;
  std::string error;
  ASSERT_TRUE(ParseRegFile(text, "t.reg", &f, &error)) << error;
  EXPECT_EQ(f.blocks[0].root, kHkeyCurrentUser);
  // The backslash before the closing bracket is dropped. Kept, it would stand for a subkey with an
  // empty name.
  EXPECT_EQ(f.blocks[0].path, "Software\\X");
  // The comment after the closing quote is no part of the data, which is "b" and its NUL.
  EXPECT_EQ(FindValue(f.blocks[0], "a")->data, std::string("b\0", 2));
  // The two characters \n in the file become one line feed, so the data is 3 + 1 + 3 characters
  // and a NUL, 8 bytes.
  EXPECT_EQ(FindValue(f.blocks[0], "n")->data, std::string("one\ntwo\0", 8));
  // Blanks around the commas and before the continued byte are skipped, which leaves three bytes.
  EXPECT_EQ(FindValue(f.blocks[0], "h")->data, "\x01\x02\x03");
}

TEST(RegFile, EdgeLinesReadAsWrittenAndWriteBackByteForByte) {
  // Each text must be read as the given value and also be written back unchanged. In the escape
  // case the data is x, \, y, ", z, CR, the NUL written as \0 and the NUL that ends the string, 8
  // bytes. The \t in C:\temp is no known escape and stays two characters. Data of a qword type may
  // be two bytes long, as the length is not checked against the type.
  struct Case {
    const char* what;
    std::string text;
    std::string name;  // the value checked in the first block
    uint32_t type;
    std::string data;
  } cases[] = {
      {"blank lines of blanks and tabs, indented comment and value",
       "REGEDIT4\r\n \t\r\n[HKLM\\X]  \r\n  ; indented comment\r\n\t\r\n  \"a\"=\"b\"\r\n", "a", kRegSz,
       std::string("b\0", 2)},
      {"continuation over three lines with blanks and a comment after",
       "Windows Registry Editor Version 5.00\n[HKLM\\X]\n\"h\"=hex(2):41,00,\\\n  42,00,\\\n\t00,00\n; after\n", "h",
       kRegExpandSz,
       std::string("AB\0", 3)},
      {"hex types in either case", "REGEDIT4\n[HKLM\\X]\n\"q\"=HEX(B):01,02\n", "q", kRegQword, "\x01\x02"},
      {"a type beyond the known ones", "REGEDIT4\n[HKLM\\X]\n\"t\"=hex(ffffffff):7f\n", "t", 0xffffffffu, "\x7f"},
      {"escapes in name and data", "REGEDIT4\n[HKLM\\X]\n\"a\\\\b\\\"c\"=\"x\\\\y\\\"z\\r\\0\"\n", "a\\b\"c", kRegSz,
       std::string("x\\y\"z\r\0\0", 8)},
      {"a backslash not an escape stays", "REGEDIT4\n[HKLM\\X]\n\"p\"=\"C:\\temp\"\n", "p", kRegSz,
       std::string("C:\\temp\0", 8)},
      {"a value given twice is kept twice",
       "REGEDIT4\r\n[HKLM\\X]\r\n\"v\"=\"one\"\r\n\"V\"=\"two\"\r\n", "v", kRegSz, std::string("one\0", 4)},
      {"UTF-8 names and data", u8"Windows Registry Editor Version 5.00\n[HKLM\\X]\n\"名\"=\"值\"\n", "名", kRegSz,
       std::string("值\0", 3)},
      {"a header and nothing else", "REGEDIT4", "", 0, ""},
  };
  for (const Case& c : cases) {
    RegFile f;
    std::string error;
    ASSERT_TRUE(ParseRegFile(c.text, "t.reg", &f, &error)) << c.what << ": " << error;
    EXPECT_EQ(SerializeRegFile(f), c.text) << c.what;
    // Only the file with nothing but a header has neither name nor data. An empty name alone would
    // mean the default value, so both are tested.
    if (c.name.empty() && c.data.empty()) {
      EXPECT_TRUE(f.blocks.empty()) << c.what;
      continue;
    }
    ASSERT_FALSE(f.blocks.empty()) << c.what;
    const RegFileValue* v = FindValue(f.blocks[0], c.name);
    ASSERT_NE(v, nullptr) << c.what;
    EXPECT_EQ(v->type, c.type) << c.what;
    EXPECT_EQ(v->data, c.data) << c.what;
  }
  RegFile twice;
  std::string error;
  // Index 6 is the case with the value given twice. Cases added before it would shift this number.
  ASSERT_TRUE(ParseRegFile(cases[6].text, "t.reg", &twice, &error));
  ASSERT_EQ(twice.blocks[0].items.size(), 2u);
  // The parser keeps names that differ only in case as two items, each with its own text and line,
  // since dropping one would change the file when it is written back.
  EXPECT_EQ(twice.blocks[0].items[1].value.name, "V");
  EXPECT_EQ(twice.blocks[0].items[1].text, "\"V\"=\"two\"\r\n");
  EXPECT_EQ(twice.blocks[0].items[1].line, 4);
}

}  // namespace
}  // namespace talvor::machine

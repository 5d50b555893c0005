/*
 * Checks that the editable source text of a library and its sealed image convert into each other
 * without loss, and that bad input on either side is refused with an error that says where. The
 * in-process tests build an image with BuildImage, then either open it and look at the stored
 * bytes or dump it with DumpImage and build the dump again for a byte comparison. Format and
 * coding come from the file name through KindForFileName, or from the dump itself when an empty
 * LibKind is passed. The last test runs the command-line tool as a separate process on files in a
 * temporary folder.
 */
#include "tools/lib_source.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "library/default_rules.h"
#include "library/text_records.h"

namespace talvor::tool {
namespace {

// Sealing and opening need the same key, so the in-process tests all take it from here.
const uint8_t* Key() { return LibraryDesKey(); }

// Binary mode keeps CR LF and zero bytes as they are. A file that cannot be opened gives an empty
// string, which is why the shipped sources are first checked for being non-empty.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// These sources are UTF-8 (the tool's input), while this file is compiled
// with GBK literals, so UTF-8 text is written with escapes.
const char kUtf8Explorer[] = "\xe8\xb5\x84\xe6\xba\x90";  // 资源

// The comparison is between the two images and not between source and dump, because a source may
// hold things the image does not store, such as # comments and blank lines.
TEST(LibSource, EveryShippedSourceRoundTripsThroughDump) {
  const char* sources[] = {"LibRun.txt", "LibSrv.txt", "LibTask.txt", "LibDll.txt",
                           "LibDrv.txt", "Libclsid.txt", "LibDefa.rules"};
  for (const char* name : sources) {
    std::string source = ReadFile(std::string(TALVOR_SOURCE_DIR) + "/data/" + name);
    ASSERT_FALSE(source.empty()) << name;
    // The kind is looked up under the name of the built file: "LibDefa.rules" is cut to "LibDefa"
    // and becomes "LibDefa.dat".
    std::string stem = std::string(name).substr(0, std::string(name).find('.'));
    LibKind kind = KindForFileName(stem + ".dat");
    std::string image, error, dumped, again;
    ASSERT_TRUE(BuildImage(source, kind, Key(), &image, &error)) << name << ": " << error;
    // A table is padded to whole blocks; a rule file ends where its last
    // record ends, so its size depends on the records.
    if (kind.format == LibFormat::kTable) EXPECT_EQ(image.size() % 8, 0u) << name;
    ASSERT_TRUE(DumpImage(image, kind, Key(), &dumped, &error)) << name << ": " << error;
    // The dump names its format and coding, so it builds under any name.
    ASSERT_TRUE(BuildImage(dumped, LibKind(), Key(), &again, &error)) << name << ": " << error;
    EXPECT_EQ(again, image) << name;
  }
}

// Four conversions are checked at once: # lines and blank lines are dropped, lines starting with ;
// are kept, UTF-8 becomes GBK, and both LF and CR LF end up as CR LF.
TEST(LibSource, TextSourceBecomesGbkRecordsWithCrLf) {
  std::string source = std::string("# not stored\n\n{a},{") + kUtf8Explorer + "},{0}\r\n;kept\n{b},{},{}\n";
  std::string image, error;
  ASSERT_TRUE(BuildImage(source, KindForFileName("LibRun.dat"), Key(), &image, &error)) << error;
  ASSERT_EQ(OpenContainer(&image, Coding::kDes, true, Key()), ContainerError::kNone);
  // OpenContainer decodes the image in place and leaves the header in front, so the records start
  // at kLibHeaderSize.
  std::string body = image.substr(kLibHeaderSize);
  // TextLength stops before the zero padding, which would otherwise make the comparison fail.
  EXPECT_EQ(body.substr(0, TextLength(body.data(), body.size())), "{a},{资源},{0}\r\n;kept\r\n{b},{},{}\r\n");
  EXPECT_EQ(image.size() % 8, 0u);  // padded with zeros so nothing stays in the clear
}

TEST(LibSource, ForeignImagesRoundTripByteForByte) {
  // Records the source form cannot write plainly, a header with reserved
  // bytes, no final CR LF and no NUL at all.
  std::string text = std::string("{a},{b},{1}\r\n#odd},{x},{}\r\n{c}\xff\xfe},{\x01},{}\r\n\r\n;end", 44);
  // Nonzero bytes at the end of the header make their loss in a dump visible in the rebuilt image.
  uint8_t header[16] = {0xE3, 0x24, 0x11, 0x22, 5, 0, 0, 0, 9, 9, 9, 9, 9, 9, 9, 9};
  // The second body has a NUL and a stray 7F after the text. Those bytes belong to no record, but
  // the dump still has to carry them.
  for (const std::string& body : {text, text + std::string("\0\x7f", 2)}) {
    std::string image = SealContainer(header, body, Coding::kInverted, Key());
    LibKind kind = KindForFileName("LibTask.dat");
    std::string dumped, again, error;
    ASSERT_TRUE(DumpImage(image, kind, Key(), &dumped, &error)) << error;
    // A record beginning with # would be read back as a comment, and bytes such as FF FE or 01 are
    // refused in plain source, so the dump must fall back to #!raw lines.
    EXPECT_NE(dumped.find("#!raw "), std::string::npos);
    ASSERT_TRUE(BuildImage(dumped, kind, Key(), &again, &error)) << error << "\n" << dumped;
    EXPECT_EQ(again, image) << dumped;
  }
  // Rule records with odd raw bytes and texts that are not valid GBK.
  std::string rules = std::string("\x05\x00\xfe\x02\x01\x61\x5c\x22\x00\x00\x00\x00\x07", 13) +
                      std::string("\xc9\x03\x00\x06\x00\x01\x00\x80\x00\x09\x01", 11) + "v\\\"\x81" + '\0';
  // The text of the last record holds a backslash, a quote and a lone 81, which is a GBK lead byte
  // with nothing after it. The dump can keep these only as escapes.
  std::string image = SealContainer(header, rules, Coding::kDes, Key());
  std::string dumped, again, error;
  ASSERT_TRUE(DumpImage(image, KindForFileName("LibDefa.dat"), Key(), &dumped, &error)) << "error: " << error;
  ASSERT_TRUE(BuildImage(dumped, LibKind(), Key(), &again, &error)) << error << "\n" << dumped;
  EXPECT_EQ(again, image) << dumped;
}

TEST(LibSource, RuleSourceGivesTheStoredRecord) {
  std::string source =
      "rule types=5,7 level=-2 kind=2 transform=0 match=0 value={0D2E74C4-3C34-11d2-A27E-00C04FC30871}\n"
      "rule types=3 level=4 kind=3 transform=5 match=2 value=\"*\\\\temp\\\\\" desc=\"d \\\"q\\\"\" advice=\"\\x81\\x40\"\n";
  std::string image, error;
  ASSERT_TRUE(BuildImage(source, KindForFileName("LibDefa.dat"), Key(), &image, &error)) << error;
  // LoadFromImage is given the opened image, so this step has to come first.
  ASSERT_EQ(OpenContainer(&image, Coding::kDes, false, Key()), ContainerError::kNone);
  CDefaultRules rules;
  ASSERT_TRUE(rules.LoadFromImage(image));
  // The first rule names types 5 and 7, so it must turn up in the list of type 7 as well.
  ASSERT_EQ(rules.RulesForType(7).size(), 1u);
  const LibRule& cls = *rules.RulesForType(7)[0];
  EXPECT_EQ(cls.level, -2);
  // The first four groups are stored low byte first and the last one as written: 0D2E74C4 becomes
  // C4 74 2E 0D, and A27E becomes 7E A2, where a Windows GUID in memory would hold A2 7E. The
  // value contains a zero byte, so it is compared by length and not as a C string.
  EXPECT_EQ(std::string(cls.value, 16),
            std::string("\xC4\x74\x2E\x0D\x34\x3C\xD2\x11\x7E\xA2\x00\xC0\x4F\xC3\x08\x71", 16));
  const LibRule& text = *rules.RulesForType(3)[0];
  EXPECT_STREQ(text.value, "*\\temp\\");
  EXPECT_STREQ(text.firstText, "d \"q\"");
  // Escapes in the source give raw bytes that are stored without conversion, so 81 40 need not be
  // valid UTF-8.
  EXPECT_STREQ(text.secondText, "\x81\x40");
  EXPECT_EQ(text.matchMode, 2);
  EXPECT_EQ(text.transform, 5);
}

TEST(LibSource, BadSourceLinesGiveOneErrorWithTheLine) {
  struct Case {
    const char* file;
    std::string source;
    const char* expected;
  };
  const Case cases[] = {
      {"LibRun.dat", "{a},{b},{0}\n\n{a},{b\n", "line 3: malformed record"},
      {"LibRun.dat", "{a},{b}\n", "line 1: a record of this table needs 3 fields"},
      {"LibRun.dat", "{a},{b},{high}\n", "line 1: field 3 is a level"},
      {"LibRun.dat", "{a},{b},{0}\n{a}\t{b\x01},{0}\n", "line 2: control character"},
      {"LibRun.dat", "{a},{\xff},{0}\n", "line 1: text that is not UTF-8"},
      {"LibRun.dat", "#!tail 41\n", "line 1: #!tail must begin with the byte 00"},
      {"LibRun.dat", "#!colour red\n", "line 1: unknown directive"},
      {"LibRun.dat", "#!raw 410D0A42\n", "line 1: #!raw may not hold"},
      {"other.dat", "{a}\n", "cannot tell the format and coding"},
      {"LibDefa.dat", "rule types=1 level=0 kind=1 value=\"x\"\nrule types=0 level=0 kind=1\n", "line 2: types is a list"},
      {"LibDefa.dat", "rule types=1 level=200 kind=1\n", "line 1: level must be a whole number from -128 to 127"},
      {"LibDefa.dat", "rule types=1 kind=1\n", "line 1: a rule needs types=, level= and kind="},
      {"LibDefa.dat", "rule types=1 level=1 kind=2 value=\"{123}\"\n", "line 1: a kind-2 value is a class identifier"},
      {"LibDefa.dat", "rule types=1 level=1 kind=1 desc=\"open\n", "line 1: unterminated quoted text"},
      {"LibDefa.dat", "rule types=1 level=1 kind=1 desc=\"\\q\"\n", "line 1: desc: unknown escape"},
      {"LibDefa.dat", "rule types=1 level=1 kind=1 value=\"a\\x00b\"\n", "line 1: value: a text may not hold the byte 00"},
      {"LibDefa.dat", "rule types=1 level=1 kind=1 level=2\n", "line 1: level given twice"},
      {"LibDefa.dat", "{a},{b}\n", "line 1: expected a rule line"},
  };
  for (const Case& c : cases) {
    // The marker text shows that a failed build leaves the caller's image alone, even when earlier
    // lines were good.
    std::string image = "untouched", error;
    EXPECT_FALSE(BuildImage(c.source, KindForFileName(c.file), Key(), &image, &error)) << c.source;
    EXPECT_NE(error.find(c.expected), std::string::npos) << "got: " << error;
    EXPECT_EQ(image, "untouched");
  }
}

// A type without a rule list is no error: the build succeeds and the remark goes to the optional
// last argument.
TEST(LibSource, TypesBeyondTheListsAreWarnedAbout) {
  std::string image, error, warnings;
  ASSERT_TRUE(BuildImage("rule types=3,205 level=1 kind=1\n", KindForFileName("LibDefa.dat"), Key(),
                         &image, &error, &warnings));
  EXPECT_NE(warnings.find("line 1: item type 205 has no rule list"), std::string::npos) << warnings;
}

TEST(LibSource, DamagedImagesNameTheOffset) {
  std::string image, error, out;
  ASSERT_TRUE(BuildImage("{a},{b},{0}\n", KindForFileName("LibRun.dat"), Key(), &image, &error));
  std::string altered = image;
  // Byte 35 lies in the body, three bytes past the 32-byte header, but the damage is reported at
  // offset 16, inside the header.
  altered[35] ^= 4;
  EXPECT_FALSE(DumpImage(altered, KindForFileName("LibRun.dat"), Key(), &out, &error));
  EXPECT_NE(error.find("offset 16"), std::string::npos) << error;
  EXPECT_FALSE(VerifyImage(image.substr(0, 20), KindForFileName("LibRun.dat"), Key(), &out, &error));
  EXPECT_NE(error.find("32-byte header"), std::string::npos) << error;

  uint8_t header[16] = {0xE3, 0x24};
  // The container is sealed correctly, so only the record parser can notice that the five bytes
  // end too early. It reports offset 32, the first byte after the header.
  std::string truncated = SealContainer(header, std::string("\x05\x00\x01\x01\x01", 5), Coding::kDes, Key());
  EXPECT_FALSE(VerifyImage(truncated, KindForFileName("LibDefa.dat"), Key(), &out, &error));
  EXPECT_NE(error.find("offset 32: the rule record"), std::string::npos) << error;
}

// The command itself: errors go to stderr, the exit code is 1, and a failed
// build leaves no output file.
class LibToolCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes that run at the same time out of each
    // other's folders.
    m_dir = std::filesystem::temp_directory_path() / ("talvor-lib-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(m_dir);
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }
  // Returns the tool's exit code, or -1 if it did not end normally. Both output files are
  // overwritten by each run, so they must be read before the next one. The arguments pass through
  // the shell unquoted, so a path with a space would be split.
  int Run(const std::string& args) {
    std::string cmd = std::string(TALVOR_LIB_TOOL_PATH) + " " + args + " >" + (m_dir / "out.txt").string() +
                      " 2>" + (m_dir / "err.txt").string();
    int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  std::string Path(const char* name) { return (m_dir / name).string(); }
  // The temporary stream closes at the end of the statement, so the bytes are on disk before the
  // tool is started.
  void Write(const char* name, const std::string& bytes) { std::ofstream(Path(name), std::ios::binary) << bytes; }
  std::filesystem::path m_dir;
};

TEST_F(LibToolCommand, BuildVerifyDumpAndFailures) {
  Write("run.txt", "{ctfmon.exe},{x},{0}\n");
  ASSERT_EQ(Run("build " + Path("run.txt") + " " + Path("LibRun.dat")), 0) << ReadFile(Path("err.txt"));
  ASSERT_EQ(Run("verify " + Path("LibRun.dat")), 0);
  EXPECT_NE(ReadFile(Path("out.txt")).find("ok: text table, DES, 1 records"), std::string::npos);
  ASSERT_EQ(Run("dump " + Path("LibRun.dat")), 0);
  EXPECT_NE(ReadFile(Path("out.txt")).find("{ctfmon.exe},{x},{0}\n"), std::string::npos);

  Write("bad.txt", "{ok},{x},{y},{0}\n{broken\n");
  EXPECT_EQ(Run("build " + Path("bad.txt") + " " + Path("LibSrv.dat")), 1);
  EXPECT_NE(ReadFile(Path("err.txt")).find("line 2: "), std::string::npos) << ReadFile(Path("err.txt"));
  EXPECT_FALSE(std::filesystem::exists(Path("LibSrv.dat")));
  // Neither the output nor a temporary file beside it may remain.
  EXPECT_FALSE(std::filesystem::exists(Path("LibSrv.dat.tmp")));

  std::string image = ReadFile(Path("LibRun.dat"));
  // From here on LibRun.dat is damaged, and the remaining commands all work on this copy.
  image[33] ^= 1;
  Write("LibRun.dat", image);
  EXPECT_EQ(Run("verify " + Path("LibRun.dat")), 1);
  EXPECT_NE(ReadFile(Path("err.txt")).find("offset 16"), std::string::npos);
  EXPECT_EQ(Run("dump " + Path("LibRun.dat") + " -o " + Path("dumped.txt")), 1);
  EXPECT_FALSE(std::filesystem::exists(Path("dumped.txt")));
  // The key has two bytes where DES needs eight. Since the image is damaged too, the check for
  // "--key" in the message shows that the key was the reason for the failure.
  EXPECT_EQ(Run("verify " + Path("LibRun.dat") + " --key 0011"), 1);
  EXPECT_NE(ReadFile(Path("err.txt")).find("--key"), std::string::npos);
}

}  // namespace
}  // namespace talvor::tool

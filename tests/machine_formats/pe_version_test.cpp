// The PE version-resource reader: synthetic images built byte by byte, a
// resource-compiler fixture, and every Windows PE file that Wine installs,
// checked against an independent reader.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/codepage.h"
#include "platform/machine/pe_version.h"

namespace talvor::machine {
namespace {

using platform::VersionResource;

// Assembles version trees and PE images as little-endian byte strings, hands them to the
// version-resource reader and compares what comes back. Trees grow from the leaves up: string
// nodes go into tables, tables into a root node, and BuildPe wraps the root in headers and a
// resource section laid out at fixed offsets. The damage tests overwrite words at those offsets or
// cut the image short. Other input comes from disk: a prebuilt DLL and Wine's PE files, the latter
// judged against lines a Python script prints. A counting file reader shows how much of a large
// file gets read.
void Put16(std::string* out, uint32_t v) {
  out->push_back(static_cast<char>(v & 0xFF));
  out->push_back(static_cast<char>((v >> 8) & 0xFF));
}
void Put32(std::string* out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
// Overwrites two bytes already present, so `at + 1` must lie inside the string; used to fill in
// lengths known only once the content has been appended.
void Set16(std::string* out, size_t at, uint32_t v) {
  (*out)[at] = static_cast<char>(v & 0xFF);
  (*out)[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
void Set32(std::string* out, size_t at, uint32_t v) {
  Set16(out, at, v & 0xFFFF);
  Set16(out, at + 2, v >> 16);
}
void Pad4(std::string* out) {
  while (out->size() % 4) out->push_back('\0');
}
// Writes one 16-bit unit per char16_t. With `terminate` false the NUL is left off, which is how a
// test makes a key that runs into the end of its block.
std::string Wide(const std::u16string& text, bool terminate = true) {
  std::string out;
  for (char16_t c : text) Put16(&out, c);
  if (terminate) Put16(&out, 0);
  return out;
}

// One node of a version tree: header, key, value, children, 32-bit aligned.
std::string Node(const std::u16string& key, uint16_t type, const std::string& value,
                 uint16_t valueLength, const std::vector<std::string>& children = {}) {
  // The six header bytes are length, value length and type, 16 bits each, filled in last because
  // the length covers key, value and children. For VS_VERSION_INFO the key ends at 6 + 32 = 38, so
  // the value starts at 40.
  std::string out(6, '\0');
  out += Wide(key);
  // Alignment is counted from the start of this node's own string. It still holds in the finished
  // tree because each child is appended at a multiple of 4 and the root lies at 0x58 in its
  // section.
  Pad4(&out);
  out += value;
  for (const std::string& child : children) {
    Pad4(&out);
    out += child;
  }
  // No padding follows the last child, so the length ends exactly with its bytes. The field has 16
  // bits; a node must stay below 64 KiB or the stored length wraps.
  Set16(&out, 0, static_cast<uint32_t>(out.size()));
  Set16(&out, 2, valueLength);
  Set16(&out, 4, type);
  return out;
}

std::string StringNode(const std::u16string& name, const std::u16string& value) {
  // The value length of a text node counts characters with the NUL, not bytes: "Example Corp"
  // gives 13 for 26 bytes, and an empty value gives 1.
  return Node(name, 1, Wide(value), static_cast<uint16_t>(value.size() + 1));
}

std::string FixedInfo(uint32_t fileMS, uint32_t fileLS, uint32_t productMS, uint32_t productLS) {
  std::string out;
  // Thirteen 32-bit words make 52 bytes, the value length that callers must pass to Node along
  // with this block.
  for (uint32_t v : {0xFEEF04BDu, 0x00010000u, fileMS, fileLS, productMS, productLS, 0x3Fu, 0u,
                     0x40004u, 1u, 0u, 0u, 0u})
    Put32(&out, v);
  return out;
}

std::string Translation(const std::vector<std::pair<uint16_t, uint16_t>>& pairs) {
  std::string value;
  // Language comes before code page in the file, so 0409/04B0 is stored as 09 04 B0 04. The reader
  // reports it with the language in the high half, 0x040904B0, which a plain 32-bit read would not
  // give.
  for (auto [language, codePage] : pairs) {
    Put16(&value, language);
    Put16(&value, codePage);
  }
  // This value is binary (type 0), so its length counts bytes: two pairs give 8.
  return Node(u"VarFileInfo", 1, "", 0,
              {Node(u"Translation", 0, value, static_cast<uint16_t>(value.size()))});
}

// A version tree with two translations and two string tables, one with an
// upper-case key and a Chinese value.
std::string SampleVersionTree() {
  // The second translation names code page 03A8 while the second table is keyed 04b0. The strings
  // expected from this tree therefore follow the table keys, not the translation list. The whole
  // tree takes 456 bytes.
  return Node(u"VS_VERSION_INFO", 0, FixedInfo(0x00060001, 0x1DB10000, 0x00060002, 0x00000003),
              52,
              {Node(u"StringFileInfo", 1, "", 0,
                    {Node(u"040904B0", 1, "", 0,
                          {StringNode(u"CompanyName", u"Example Corp"),
                           StringNode(u"FileDescription", u"Example Tool")}),
                     Node(u"080404b0", 1, "", 0,
                          {StringNode(u"FileDescription", u"文件描述"),
                           StringNode(u"Comments", u"")})}),
               Translation({{0x0409, 0x04B0}, {0x0804, 0x03A8}})});
}

// Where the builder puts things, so that tests can break them on purpose.
constexpr size_t kRsrcFileOffset = 0x200;
// Differs from the file offset 0x200 on purpose of the layout: a reader has to map addresses
// through the section header, so 0x1058 in memory is 0x258 in the file.
constexpr uint32_t kRsrcRva = 0x1000;
// Three directories of 24 bytes each, a 16-byte header and one 8-byte entry, come first: 3 * 0x18
// = 0x48.
constexpr size_t kDataEntryOffset = 0x48;  // within the resource section
// The data entry takes 16 bytes, so the version tree follows at 0x48 + 0x10.
constexpr size_t kVersionDataOffset = 0x58;

// A one-section PE32 (or PE32+) image whose .rsrc holds `versionData` as the
// RT_VERSION resource 1, language 0409.
std::string BuildPe(const std::string& versionData, bool pe32Plus = false) {
  // Fixed fields plus sixteen 8-byte data directories: 96 + 128 = 224 for PE32, 112 + 128 = 240
  // for PE32+.
  const uint16_t optionalSize = pe32Plus ? 240 : 224;
  std::string pe(0x40, '\0');
  pe[0] = 'M';
  pe[1] = 'Z';
  Set32(&pe, 0x3C, 0x40);
  // The explicit length keeps the two NULs, which a plain C string would lose.
  pe += std::string("PE\0\0", 4);
  Put16(&pe, pe32Plus ? 0x8664 : 0x14C);
  Put16(&pe, 1);  // sections
  Put32(&pe, 0);
  Put32(&pe, 0);
  Put32(&pe, 0);
  Put16(&pe, optionalSize);
  Put16(&pe, 0x2102);
  const size_t optional = pe.size();
  pe.append(optionalSize, '\0');
  Set16(&pe, optional, pe32Plus ? 0x20B : 0x10B);
  // The fields at 32, 36, 56 and 60 sit at the same offsets in both header formats; only what
  // follows them shifts, hence the two starts for the directories.
  Set32(&pe, optional + 32, 0x1000);  // section alignment
  Set32(&pe, optional + 36, 0x200);   // file alignment
  Set32(&pe, optional + 56, 0x3000);  // image size
  Set32(&pe, optional + 60, 0x200);   // header size
  const size_t directories = optional + (pe32Plus ? 112 : 96);
  // The directory count is the word just before the first directory, at optional + 92 for PE32 and
  // optional + 108 for PE32+.
  Set32(&pe, directories - 4, 16);

  std::string rsrc;
  // Appends a directory with no named entries and one numbered entry. The high bit of `value`
  // marks an offset to another directory; without it the offset leads to a data entry.
  auto directory = [&](uint32_t id, uint32_t value) {
    for (int i = 0; i < 3; ++i) Put32(&rsrc, 0);
    Put16(&rsrc, 0);
    Put16(&rsrc, 1);
    Put32(&rsrc, id);
    Put32(&rsrc, value);
  };
  // Type, name and language levels in turn: 16 is RT_VERSION and leads to 0x18, name 1 leads to
  // 0x30, and language 0409 ends at the data entry. These offsets count from the start of the
  // section.
  directory(16, 0x80000018);
  directory(1, 0x80000030);
  directory(0x409, kDataEntryOffset);
  // Unlike the directory offsets, the data entry holds an address relative to the image, so the
  // section's address is added.
  Put32(&rsrc, kRsrcRva + kVersionDataOffset);
  Put32(&rsrc, static_cast<uint32_t>(versionData.size()));
  Put32(&rsrc, 0);
  Put32(&rsrc, 0);
  rsrc += versionData;
  // The resource table is data directory 2, so its address lies 2 * 8 = 16 bytes in and its size 4
  // bytes later.
  Set32(&pe, directories + 16, kRsrcRva);
  Set32(&pe, directories + 20, static_cast<uint32_t>(rsrc.size()));
  // Rounds up to the file alignment of 0x200. The sample tree gives 0x58 + 456 = 544 bytes, which
  // becomes 1024 on disk, while the section header keeps 544 as the size in memory.
  const uint32_t rawSize = static_cast<uint32_t>((rsrc.size() + 0x1FF) & ~size_t{0x1FF});

  std::string section(".rsrc\0\0\0", 8);
  Put32(&section, static_cast<uint32_t>(rsrc.size()));
  Put32(&section, kRsrcRva);
  Put32(&section, rawSize);
  Put32(&section, kRsrcFileOffset);
  section.append(16, '\0');
  pe += section;
  // The headers end at 0x160 (PE32) or 0x170 (PE32+), so this fills the gap up to where the
  // section header says the raw data begins.
  pe.resize(kRsrcFileOffset, '\0');
  rsrc.resize(rawSize, '\0');
  return pe + rsrc;
}

// A file that cannot be opened yields an empty string rather than an error, so callers that depend
// on a fixture assert that the result is not empty.
std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

TEST(PeVersionTest, ReadsFixedInfoTranslationsAndEveryStringOfPe32AndPe32Plus) {
  for (bool pe32Plus : {false, true}) {
    SCOPED_TRACE(pe32Plus ? "PE32+" : "PE32");
    VersionResource res;
    ASSERT_TRUE(ParsePeVersionResource(BuildPe(SampleVersionTree(), pe32Plus), &res));
    EXPECT_TRUE(res.hasFixedInfo);
    EXPECT_EQ(res.fileVersionMS, 0x00060001u);
    EXPECT_EQ(res.fileVersionLS, 0x1DB10000u);
    EXPECT_EQ(res.productVersionMS, 0x00060002u);
    EXPECT_EQ(res.productVersionLS, 0x00000003u);
    EXPECT_EQ(res.translations, (std::vector<uint32_t>{0x040904B0u, 0x080403A8u}));
    // The first table's key is written 040904B0 in the tree but looked up as 040904b0: the reader
    // must lower-case it. The comparison of whole maps also catches extra strings, and the empty
    // comment must be present.
    const std::map<std::string, std::string> expected = {
        {"\\StringFileInfo\\040904b0\\CompanyName", "Example Corp"},
        {"\\StringFileInfo\\040904b0\\FileDescription", "Example Tool"},
        {"\\StringFileInfo\\080404b0\\FileDescription", "文件描述"},  // GBK
        {"\\StringFileInfo\\080404b0\\Comments", ""},
    };
    EXPECT_EQ(res.strings, expected);
  }
}

TEST(PeVersionTest, ResourceWithoutTranslationTableKeepsItsStringTable) {
  // Built by tests/machine_formats/fixtures/build_fixtures.sh from no_translation.rc.
  const std::string bytes =
      ReadFileBytes(TALVOR_SOURCE_DIR "/tests/machine_formats/fixtures/no_translation.dll");
  ASSERT_FALSE(bytes.empty());
  VersionResource res;
  ASSERT_TRUE(ParsePeVersionResource(bytes, &res));
  EXPECT_TRUE(res.translations.empty());
  EXPECT_EQ(res.fileVersionMS, (2u << 16) | 7u);
  EXPECT_EQ(res.fileVersionLS, (1u << 16) | 828u);
  // The key a reader builds from the fallback language 0409, code page 04E4.
  char key[64];
  std::snprintf(key, sizeof key, "\\StringFileInfo\\%04x%04x\\FileDescription", 0x0409, 0x04E4);
  EXPECT_EQ(res.strings[key], "Fixture without translation table");
  EXPECT_EQ(res.strings["\\StringFileInfo\\040904e4\\CompanyName"], "Talvor Test Fixtures");
}

TEST(PeVersionTest, StringValueLengthCountedInBytesStillGivesTheText) {
  // Some resource compilers count the text in bytes; the value must still end
  // at its terminating NUL, not run into the next string.
  std::string quirky = Wide(u"Quirky");
  // "Quirky" with its NUL takes 14 bytes, so the length field says 14 where 7 characters are
  // meant. Read as characters that would span 28 bytes and reach into CompanyName. The root also
  // has no value, hence no fixed info.
  std::string tree = Node(
      u"VS_VERSION_INFO", 0, "", 0,
      {Node(u"StringFileInfo", 1, "", 0,
            {Node(u"040904b0", 1, "", 0,
                  {Node(u"FileDescription", 1, quirky, static_cast<uint16_t>(quirky.size())),
                   StringNode(u"CompanyName", u"Next")})})});
  VersionResource res;
  ASSERT_TRUE(ParsePeVersionResource(BuildPe(tree), &res));
  EXPECT_FALSE(res.hasFixedInfo);
  EXPECT_EQ(res.strings["\\StringFileInfo\\040904b0\\FileDescription"], "Quirky");
  EXPECT_EQ(res.strings["\\StringFileInfo\\040904b0\\CompanyName"], "Next");
}

TEST(PeVersionTest, RejectsWhatIsNoImageWithAVersionResourceAndLeavesTheOutputAlone) {
  const std::string good = BuildPe(SampleVersionTree());
  auto with = [&](size_t at, uint32_t v) {
    std::string bytes = good;
    Set32(&bytes, at, v);
    return bytes;
  };
  // The PE signature (4) and file header (20) follow the 0x40-byte DOS header, so the optional
  // header starts at 0x58 and the resource directory entry at 0xC8.
  const size_t optional = 0x40 + 24;
  const size_t resourceDirectory = optional + 96 + 16;
  // Each case but the first two and the last changes a single word of a good image, so only the
  // named check can refuse it. A count of 2 directories, for instance, leaves out index 2, the
  // resource table.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"MZ only", "MZ"},
      {"no PE signature", with(0x40, 0x00004550 + 1)},
      {"PE header offset beyond the file", with(0x3C, 0x7FFFFFF0)},
      {"unknown optional-header magic", with(optional, 0x10C)},
      {"too few data directories", with(optional + 92, 2)},
      {"no resource directory", with(resourceDirectory, 0)},
      {"resource directory in no section", with(resourceDirectory, 0x9000)},
      {"no RT_VERSION type", with(kRsrcFileOffset + 16, 14)},
      {"data entry beyond the section", with(kRsrcFileOffset + kDataEntryOffset, 0x1F00)},
      {"data size beyond the section", with(kRsrcFileOffset + kDataEntryOffset + 4, 0x10000)},
      {"root block shorter than its header", with(kRsrcFileOffset + kVersionDataOffset, 4)},
      {"16-bit executable", std::string("MZ") + std::string(0x3A, '\0') + std::string("\x40\0\0\0NE", 6)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VersionResource res;
    // Values set beforehand show that a refused image leaves the caller's result as it was,
    // neither cleared nor half filled.
    res.strings["sentinel"] = "kept";
    res.fileVersionMS = 77;
    EXPECT_FALSE(ParsePeVersionResource(c.bytes, &res));
    EXPECT_EQ(res.strings.size(), 1u);
    EXPECT_EQ(res.fileVersionMS, 77u);
  }
}

TEST(PeVersionTest, ResourceDirectoryPointingBackAtItselfEnds) {
  // The name level points back at the type level: the walk stops at a fixed
  // depth instead of going round.
  std::string bytes = BuildPe(SampleVersionTree());
  // 0x18 is the second directory and 20 the value word of its only entry. The high bit stays set
  // with offset 0, so the entry leads back to the root directory where the language level is due.
  Set32(&bytes, kRsrcFileOffset + 0x18 + 20, 0x80000000);
  VersionResource res;
  EXPECT_FALSE(ParsePeVersionResource(bytes, &res));
}

TEST(PeVersionTest, BrokenVersionTreesKeepWhatWasReadableAndStayInBounds) {
  const std::string fixed = FixedInfo(0x00010002, 0x00030004, 0, 0);
  const std::string good = StringNode(u"CompanyName", u"Kept");
  std::string zeroLength(8, '\0');  // a child claiming length 0
  std::string overrun = StringNode(u"FileDescription", u"Overrun");
  // The node claims 65520 bytes but has 56. Its text is still expected, so the reader has to limit
  // a child to the end of its parent.
  Set16(&overrun, 0, 0xFFF0);
  std::string unterminated(6, '\0');
  unterminated += Wide(u"NoEnd", false);
  // The length is right here; only the key's NUL is missing, so a search for it must stop at the
  // end of the block.
  Set16(&unterminated, 0, static_cast<uint32_t>(unterminated.size()));
  const struct {
    const char* name;
    std::string lastString;
    const char* expectedDescription;
  } cases[] = {
      {"zero-length child", zeroLength, nullptr},
      {"child longer than its parent", overrun, "Overrun"},
      {"key without terminator", unterminated, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The intact string comes first, so it must survive whatever follows. The damaged child is
    // added by hand and the table's length set again to include it, before the outer nodes take
    // their own lengths from the result.
    std::string table = Node(u"040904b0", 1, "", 0, {good});
    Pad4(&table);
    table += c.lastString;
    Set16(&table, 0, static_cast<uint32_t>(table.size()));
    std::string tree =
        Node(u"VS_VERSION_INFO", 0, fixed, 52, {Node(u"StringFileInfo", 1, "", 0, {table})});
    VersionResource res;
    ASSERT_TRUE(ParsePeVersionResource(BuildPe(tree), &res));
    EXPECT_EQ(res.fileVersionLS, 0x00030004u);
    EXPECT_EQ(res.strings["\\StringFileInfo\\040904b0\\CompanyName"], "Kept");
    // Uses find because operator[] would insert the missing name and hide that it was absent.
    const auto it = res.strings.find("\\StringFileInfo\\040904b0\\FileDescription");
    if (c.expectedDescription == nullptr) {
      EXPECT_EQ(it, res.strings.end());
    } else {
      ASSERT_NE(it, res.strings.end());
      EXPECT_EQ(it->second, c.expectedDescription);
    }
  }
}

TEST(PeVersionTest, EveryTruncationOfAnImageIsSafe) {
  // Cut anywhere, the image either still yields its resource or none at all;
  // under the sanitizers this also proves no read leaves the bytes.
  const std::string good = BuildPe(SampleVersionTree());
  VersionResource full;
  ASSERT_TRUE(ParsePeVersionResource(good, &full));
  for (size_t size = 0; size < good.size(); ++size) {
    VersionResource res;
    if (ParsePeVersionResource(good.substr(0, size), &res)) {
      // Below 0x258 the version tree has not even begun, so success there would be wrong. From
      // 0x420 on, a cut removes only padding and may still succeed, but then with the full set of
      // strings.
      EXPECT_GE(size, kRsrcFileOffset + kVersionDataOffset) << size;
      EXPECT_EQ(res.strings, full.strings) << size;
    }
  }
}

// Returns what the command wrote to standard output. The exit status is dropped, so a command that
// fails silently looks like one that printed nothing.
std::string RunCommand(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[65536];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  pclose(pipe);
  return output;
}

bool IsAscii(const std::string& text) {
  // unsigned char matters: where char is signed, bytes from 0x80 up would be negative and pass the
  // comparison.
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

// Every file of Wine's Windows folders: the reader agrees with the independent
// reader on which files carry a version resource, on the fixed version, the
// translations, the string names, and every string value in plain ASCII.
TEST(PeVersionTest, AgreesWithIndependentReaderOnWinePeFiles) {
  std::string folders;
  for (const char* dir : {"/usr/lib/wine/i386-windows", "/usr/lib/i386-linux-gnu/wine/i386-windows",
                          "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"}) {
    struct stat st {};
    // Each folder brings its own leading space, so the list can be appended straight to the
    // script's command line.
    if (stat(dir, &st) == 0 && S_ISDIR(st.st_mode)) folders += std::string(" ") + dir;
  }
  if (folders.empty()) GTEST_SKIP() << "Wine's Windows files are not installed";
  if (RunCommand("command -v python3").empty()) GTEST_SKIP() << "python3 is not installed";
  const std::string output = RunCommand(
      "python3 " TALVOR_SOURCE_DIR "/tests/machine_formats/version_resource_check.py" + folders);
  std::istringstream lines(output);
  std::string line;
  size_t withResource = 0;
  bool sawKernel32 = false;
  // Each line is one JSON object about one file. If the script prints nothing the loop never runs,
  // and the two checks after it fail instead of letting the test pass empty.
  while (std::getline(lines, line)) {
    const nlohmann::json expected = nlohmann::json::parse(line);
    const std::string path = expected["file"];
    SCOPED_TRACE(path);
    const std::string bytes = ReadFileBytes(path);
    VersionResource res;
    // Parsed before the other reader's verdict is looked at, so files it gave up on still exercise
    // this reader, though their result is not compared.
    const bool parsed = ParsePeVersionResource(bytes, &res);
    if (!expected["pe"].get<bool>()) continue;  // the independent reader gave up
    ASSERT_EQ(parsed, expected["has"].get<bool>());
    if (!parsed) continue;
    ++withResource;
    if (expected["version"].is_null()) {
      EXPECT_FALSE(res.hasFixedInfo);
    } else {
      const std::vector<uint32_t> v = expected["version"];
      EXPECT_EQ(res.fileVersionMS, (v[0] << 16) | v[1]);
      EXPECT_EQ(res.fileVersionLS, (v[2] << 16) | v[3]);
    }
    EXPECT_EQ(res.translations, expected["translations"].get<std::vector<uint32_t>>());
    // Equal counts plus every expected name found below mean that both readers list exactly the
    // same names.
    ASSERT_EQ(res.strings.size(), expected["strings"].size());
    for (const auto& [name, value] : expected["strings"].items()) {
      const auto it = res.strings.find(name);
      ASSERT_NE(it, res.strings.end()) << name;
      const std::string utf8 = value.get<std::string>();
      if (IsAscii(utf8)) EXPECT_EQ(it->second, utf8) << name;
    }
    // The 13 characters include the slash, so only a file with exactly this name matches.
    if (path.size() >= 13 && path.compare(path.size() - 13, 13, "/kernel32.dll") == 0) {
      sawKernel32 = true;
      // What a version lookup with the first translation finds.
      ASSERT_FALSE(res.translations.empty());
      char prefix[32];
      // Eight lower-case hex digits of a translation form a table key directly: 0x040904B0 gives
      // 040904b0.
      std::snprintf(prefix, sizeof prefix, "\\StringFileInfo\\%08x\\", res.translations[0]);
      EXPECT_EQ(res.strings[std::string(prefix) + "CompanyName"], "Microsoft Corporation");
      EXPECT_NE(res.strings[std::string(prefix) + "FileDescription"].find("Wine"),
                std::string::npos);
    }
  }
  // The comparison above must have covered real version resources.
  EXPECT_GT(withResource, 0u);
  EXPECT_TRUE(sawKernel32);
}

}  // namespace
}  // namespace talvor::machine

namespace talvor::machine {
namespace {

// A file of `size` bytes holding `head` at its start and zeros after it,
// counting what is read from it; nothing of its size is ever in memory.
class CountingReader final : public platform::IFileReader {
 public:
  CountingReader(std::string head, uint64_t size) : m_head(std::move(head)), m_size(size) {}
  uint64_t Size() const override { return m_size; }
  // Reading at or past the end succeeds with no bytes, and a read that crosses the end is
  // shortened.
  long ReadAt(uint64_t offset, size_t count, std::string* bytes) override {
    bytes->clear();
    if (offset >= m_size) return platform::kErrorSuccess;
    // Subtracting is sound because the offset is already known to be below the size; adding offset
    // and count could overflow.
    if (count > m_size - offset) count = static_cast<size_t>(m_size - offset);
    bytes->assign(count, '\0');
    for (size_t i = 0; i < count && offset + i < m_head.size(); ++i) (*bytes)[i] = m_head[offset + i];
    read += count;
    return platform::kErrorSuccess;
  }
  // Counts bytes handed out after shortening; a range read twice counts twice.
  uint64_t read = 0;

 private:
  std::string m_head;
  uint64_t m_size;
};

TEST(PeVersionTest, AHugeImageIsReadOnlyWhereTheVersionResourceLies) {
  const std::string bytes =
      ReadFileBytes(TALVOR_SOURCE_DIR "/tests/machine_formats/fixtures/no_translation.dll");
  ASSERT_FALSE(bytes.empty());
  CountingReader file(bytes, 1536ull << 20);  // 1.5 GiB
  VersionResource res;
  ASSERT_TRUE(ReadPeVersionResource(file, &res));
  EXPECT_EQ(res.fileVersionMS, (2u << 16) | 7u);
  EXPECT_EQ(res.strings["\\StringFileInfo\\040904e4\\CompanyName"], "Talvor Test Fixtures");
  // At most 1 MiB of 1536 may be asked for, so a reader that loads the whole image or its tail
  // fails here.
  EXPECT_LT(file.read, 1u << 20);
}

TEST(PeVersionTest, ReadingFromAFileGivesWhatReadingTheBytesGives) {
  const std::string tree = Node(u"VS_VERSION_INFO", 0, "", 0,
                                {Node(u"StringFileInfo", 1, "", 0,
                                      {Node(u"080404b0", 1, "", 0, {StringNode(u"CompanyName", u"Maker")})})});
  const std::string image = BuildPe(tree);
  VersionResource fromBytes, fromFile;
  ASSERT_TRUE(ParsePeVersionResource(image, &fromBytes));
  CountingReader file(image, image.size());
  ASSERT_TRUE(ReadPeVersionResource(file, &fromFile));
  EXPECT_EQ(fromFile.strings, fromBytes.strings);
  // A file cut short of what its headers announce reads as no resource.
  CountingReader cut(image.substr(0, 0x100), 0x100);
  VersionResource none;
  EXPECT_FALSE(ReadPeVersionResource(cut, &none));
}

}  // namespace
}  // namespace talvor::machine

// Names that GBK cannot hold on a described machine: host file names and
// machine.json texts reach the engine as escapes and lead back to the same
// host names.
#include <gtest/gtest.h>

#include "platform/machine/machine_builder.h"

namespace talvor::machine {
namespace {

using namespace talvor::platform;

// "C:\한국어" in engine text.
const std::string kKoreanFolder = "C:\\\x7F" "D55C;\x7F" "AD6D;\x7F" "C5B4;";

TEST(MachineUnicodeNames, ASearchPathFolderWithAnEscapedNameIsOneEntry) {
  MachineBuilder b;
  b.Json("/environment", {{"PATH", u8"C:\\한국어;C:\\Tools"}})
      .File(kKoreanFolder + "\\app.exe", "app")
      .File("C:\\Tools\\tool.exe", "tool");
  auto p = b.Open();
  std::string found;
  ASSERT_TRUE(p->Files().SearchPath("app", ".exe", &found));
  EXPECT_EQ(found, kKoreanFolder + "\\app.exe");
  ASSERT_TRUE(p->Files().SearchPath("tool", ".exe", &found));
  EXPECT_EQ(found, "C:\\Tools\\tool.exe");
}

TEST(MachineUnicodeNames, FilesWithEscapedNamesAreListedReadAndMade) {
  MachineBuilder b;
  b.File(kKoreanFolder + "\\\x7F" "C571;.txt", "stored");
  auto p = b.Open();
  IFileSystem& fs = p->Files();
  std::vector<FindEntry> entries;
  ASSERT_EQ(fs.FindFiles(kKoreanFolder + "\\*.*", &entries), kErrorSuccess);
  bool listed = false;
  for (const FindEntry& e : entries) listed = listed || e.name == "\x7F" "C571;.txt";
  EXPECT_TRUE(listed);
  std::string bytes;
  ASSERT_EQ(fs.ReadFile(kKoreanFolder + "\\\x7F" "C571;.txt", &bytes), kErrorSuccess);
  EXPECT_EQ(bytes, "stored");
  // A name with U+007F and the look of an escape is a name of its own.
  const std::string lookAlike = kKoreanFolder + "\\\x7F" "007F;C571;.txt";
  ASSERT_EQ(fs.WriteFile(lookAlike, "other", WriteMode::kCreateAlways), kErrorSuccess);
  ASSERT_EQ(fs.ReadFile(kKoreanFolder + "\\\x7F" "C571;.txt", &bytes), kErrorSuccess);
  EXPECT_EQ(bytes, "stored");
  ASSERT_EQ(fs.ReadFile(lookAlike, &bytes), kErrorSuccess);
  EXPECT_EQ(bytes, "other");
}

}  // namespace
}  // namespace talvor::machine

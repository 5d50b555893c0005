// The Win32 backend against the real Win32 API (under Wine): registry, files,
// folders, version resources, shell links, the host window, code pages and
// the engine's string table.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/vocabulary.h"
#include "platform/codepage.h"
#include "platform/platform.h"
#include "platform/win32/backend.h"

#if TALVOR_HAVE_PE_PARSER
#include "platform/machine/pe_version.h"
#endif

namespace talvor::platform {
namespace {

using win32::Win32Platform;

// Exercises the Win32 backend on a running system and compares each answer with a known value. The
// TEST_F cases share one fixture type; every case gets its own Win32Platform, while the files and
// registry keys it leaves behind outlast it. The usual path is to write through one call, read
// back through another, and then try a missing or refused case for its error code. ASSERT guards
// steps that later lines depend on, and EXPECT guards checks that can fail alone. Where Wine
// answers differently from Windows, the case accepts both forms or looks at the stored bytes
// instead.
std::string ToLowerForTest(std::string text) {
  // Works byte by byte and changes just A to Z. The second byte of a GBK character can fall in
  // that range, so the result is fit for comparing paths without regard to case, not for storing
  // or showing.
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

class Win32BackendTest : public ::testing::Test {
 protected:
  Win32Platform m_platform;
  IRegistry& Reg() { return m_platform.Registry(); }
  IFileSystem& Files() { return m_platform.Files(); }
  ISystemInfo& System() { return m_platform.System(); }

  // Builds a path in the shared test folder and makes sure the folder exists first, so a case can
  // write there at once. The result of CreateDirectory is ignored on purpose: from the second call
  // on, the folder is already there. Names are shared by all cases, so a new case needs a file
  // name that no other case relies on.
  std::string Scratch(const std::string& name) {
    std::string folder = "C:\\talvor-tests";
    Files().CreateDirectory(folder);
    return folder + "\\" + name;
  }
};

// ---- string resources ---------------------------------------------------

TEST_F(Win32BackendTest, EngineStringTableMatchesTheBuiltInTexts) {
  // The DLL is loaded from the engine folder, so its own string table is read here and not the one
  // linked into this program. The join needs no separator because GetEngineFolder ends in a
  // backslash, which SystemFacts checks.
  HMODULE dll = LoadLibraryA((System().GetEngineFolder() + "Talvor.dll").c_str());
  ASSERT_NE(dll, nullptr);
  for (UINT id = 1; id <= 7; ++id) {
    char buffer[1024] = {};
    int n = LoadStringA(dll, id, buffer, sizeof(buffer));
    ASSERT_GT(n, 0) << id;
    // The string is built from the returned length, not up to the first NUL, so a text with a
    // different length fails even if its beginning matches.
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), BuiltinResourceString(id)) << id;
  }
  FreeLibrary(dll);
}

TEST_F(Win32BackendTest, StringResourceGrowsItsBufferForLongTexts) {
  // This program links the backend statically, so its own table is read.
  struct Case {
    uint32_t id;
    // Length in bytes of the text stored under the id. Checking the exact size catches a text that
    // was cut at the end of a buffer: a 600-byte text read through a fixed buffer would come back
    // shorter.
    size_t length;
  } cases[] = {{101, 600}, {102, 254}, {103, 253}};
  for (const auto& c : cases) {
    std::string text;
    ASSERT_TRUE(System().LoadStringResource(c.id, &text)) << c.id;
    EXPECT_EQ(text.size(), c.length) << c.id;
  }
  std::string text;
  // An id that the table lacks must be reported as false, so that a caller can tell it from a text
  // that was found.
  EXPECT_FALSE(System().LoadStringResource(999, &text));
}

// ---- registry -----------------------------------------------------------

TEST_F(Win32BackendTest, RegistryValuesKeepTheirStoredBytes) {
  // The created flag must come back true, so this case needs a registry in which
  // Software\TalvorTest\A\B does not exist yet. The key stays behind when the case ends; just the
  // value "bare" is deleted.
  KeyHandle key = 0;
  bool created = false;
  ASSERT_EQ(Reg().CreateKey(kHkeyCurrentUser, "Software\\TalvorTest\\A\\B", &key, &created),
            kErrorSuccess);
  EXPECT_TRUE(created);
  // A text stored without its NUL comes back without one; one with it, with it.
  ASSERT_EQ(Reg().SetValue(key, "bare", kRegSz, "abc"), kErrorSuccess);
  // The explicit length keeps the NUL in the string; without it the constructor would stop at the
  // NUL and store three bytes. The same holds for the Chinese text, where the character takes two
  // bytes in GBK and the NUL makes three.
  ASSERT_EQ(Reg().SetValue(key, "terminated", kRegSz, std::string("abc\0", 4)), kErrorSuccess);
  ASSERT_EQ(Reg().SetValue(key, "中文", kRegSz, std::string("值\0", 3)), kErrorSuccess);
  // 70000 bytes is more than 64 KB, so the read has to fetch a value far larger than a small fixed
  // buffer holds. The bytes are compared both after QueryValue and during the enumeration.
  std::string big(70000, 'z');
  ASSERT_EQ(Reg().SetValue(key, "big", kRegBinary, big), kErrorSuccess);
  // The empty name addresses the key's default value. Its data is a DWORD of 1 in little-endian
  // order, and the length of 4 is given because three of the bytes are NUL.
  ASSERT_EQ(Reg().SetValue(key, "", kRegDword, std::string("\x01\x00\x00\x00", 4)), kErrorSuccess);

  struct Expect {
    const char* name;
    uint32_t type;
    std::string data;
  } expected[] = {{"bare", kRegSz, "abc"},
                  {"terminated", kRegSz, std::string("abc\0", 4)},
                  {"中文", kRegSz, std::string("值\0", 3)},
                  {"big", kRegBinary, big},
                  {"", kRegDword, std::string("\x01\x00\x00\x00", 4)}};
  for (const auto& e : expected) {
    uint32_t type = 0;
    std::string data;
    ASSERT_EQ(Reg().QueryValue(key, e.name, &type, &data), kErrorSuccess) << e.name;
    EXPECT_EQ(type, e.type) << e.name;
    // Wine's RegQueryValueExA adds the NUL that the writer left out; Windows
    // hands back the stored bytes. Callers read texts up to the first NUL.
    if (e.data == "abc" && data == std::string("abc\0", 4)) continue;
    EXPECT_EQ(data, e.data) << e.name;
  }
  // Enumeration sees every value once with the same bytes.
  std::vector<std::string> names;
  std::string name, data;
  uint32_t type = 0;
  // The loop ends on the first result other than success, whatever the reason. That is why the
  // index just past the last value is asked for again below and must give kErrorNoMoreItems: with
  // five values, index 5.
  for (uint32_t i = 0; Reg().EnumValue(key, i, &name, &type, &data) == kErrorSuccess; ++i) {
    names.push_back(name);
    if (name == "big") EXPECT_EQ(data, big);
    if (name == "中文") EXPECT_EQ(data, std::string("值\0", 3));
  }
  // The registry promises no order of enumeration, so the names are sorted before the comparison.
  // Sorting goes by bytes, which puts the empty name first and the GBK name, whose bytes lie above
  // ASCII, last. A value seen twice would make the lists differ.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"", "bare", "big", "terminated", "中文"}));
  EXPECT_EQ(Reg().EnumValue(key, static_cast<uint32_t>(names.size()), &name, &type, &data),
            kErrorNoMoreItems);

  EXPECT_EQ(Reg().DeleteValue(key, "bare"), kErrorSuccess);
  EXPECT_EQ(Reg().QueryValue(key, "bare", &type, &data), kErrorFileNotFound);
  Reg().CloseKey(key);
}

TEST_F(Win32BackendTest, RegistryKeysEnumerateAndDeleteAsATree) {
  KeyHandle key = 0;
  // Creating the deep path creates its parents too, so "one" exists without a call of its own. The
  // null last argument shows that a caller may leave out the created flag.
  ASSERT_EQ(Reg().CreateKey(kHkeyCurrentUser, "Software\\TalvorTree\\one\\deep", &key, nullptr),
            kErrorSuccess);
  Reg().CloseKey(key);
  ASSERT_EQ(Reg().CreateKey(kHkeyCurrentUser, "Software\\TalvorTree\\two", &key, nullptr),
            kErrorSuccess);
  Reg().CloseKey(key);

  KeyHandle tree = 0;
  ASSERT_EQ(Reg().OpenKey(kHkeyCurrentUser, "Software\\TalvorTree", kKeyRead, &tree), kErrorSuccess);
  std::vector<std::string> names;
  std::string name;
  for (uint32_t i = 0; Reg().EnumKey(tree, i, &name) == kErrorSuccess; ++i) names.push_back(name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"one", "two"}));
  Reg().CloseKey(tree);

  // The tree has two levels below it at this point, so a delete that handles just keys without
  // subkeys would fail here. The handle to the tree was closed before.
  EXPECT_EQ(Reg().DeleteKeyTree(kHkeyCurrentUser, "Software\\TalvorTree"), kErrorSuccess);
  EXPECT_EQ(Reg().OpenKey(kHkeyCurrentUser, "Software\\TalvorTree", kKeyRead, &tree),
            kErrorFileNotFound);
  // The variable still held the old, closed handle before the failed open. Zero here proves that a
  // failed OpenKey clears the output, so a caller cannot go on with a stale handle.
  EXPECT_EQ(tree, 0u);
  // An empty subkey never empties the parent.
  EXPECT_NE(Reg().DeleteKeyTree(kHkeyCurrentUser, ""), kErrorSuccess);
}

TEST_F(Win32BackendTest, RegistryGrantAccessOnAKey) {
  KeyHandle key = 0;
  ASSERT_EQ(Reg().CreateKey(kHkeyCurrentUser, "Software\\TalvorGrant", &key, nullptr), kErrorSuccess);
  Reg().CloseKey(key);
  // The answer is a number and not an error code: 1 for the key that was just created, 0 for a key
  // that does not exist. The key is closed first because GrantAccess takes the root and the path,
  // not a handle.
  EXPECT_EQ(Reg().GrantAccess(kHkeyCurrentUser, "Software\\TalvorGrant"), 1);
  EXPECT_EQ(Reg().GrantAccess(kHkeyCurrentUser, "Software\\TalvorNoSuchKey"), 0);
}

// ---- files ----------------------------------------------------------------

TEST_F(Win32BackendTest, FilesWriteAppendReadAndDescribe) {
  std::string path = Scratch("data.txt");
  ASSERT_EQ(Files().WriteFile(path, "first\r\n", WriteMode::kCreateAlways), kErrorSuccess);
  ASSERT_EQ(Files().WriteFile(path, "second", WriteMode::kAppend), kErrorSuccess);
  std::string bytes;
  ASSERT_EQ(Files().ReadFile(path, &bytes), kErrorSuccess);
  EXPECT_EQ(bytes, "first\r\nsecond");
  FileInfo info;
  ASSERT_EQ(Files().GetInfo(path, &info), kErrorSuccess);
  // "first\r\n" has 7 bytes and "second" has 6, so 13 shows that the append kept the old content
  // and that no line ending was translated on the way.
  EXPECT_EQ(info.size, 13u);
  EXPECT_EQ(info.attributes & kFileAttributeDirectory, 0u);
  EXPECT_GT(info.lastWriteTime, 0u);

  EXPECT_EQ(Files().ReadFile(Scratch("missing.txt"), &bytes), kErrorFileNotFound);
  // A missing file in an existing folder and a missing folder give different codes,
  // kErrorFileNotFound and kErrorPathNotFound, and the backend has to keep them apart.
  EXPECT_EQ(Files().GetInfo("C:\\no-such-folder\\x.txt", &info), kErrorPathNotFound);
}

TEST_F(Win32BackendTest, FilesCopyMoveAndDelete) {
  std::string a = Scratch("a.txt"), b = Scratch("b.txt"), c = Scratch("c.txt");
  ASSERT_EQ(Files().WriteFile(a, "A", WriteMode::kCreateAlways), kErrorSuccess);
  // The third argument of CopyFile refuses an existing target when true, while the third argument
  // of MoveFile replaces one when true. The refusals differ as well: the copy gives
  // kErrorFileExists, the move kErrorAlreadyExists.
  ASSERT_EQ(Files().CopyFile(a, b, true), kErrorSuccess);
  EXPECT_EQ(Files().CopyFile(a, b, true), kErrorFileExists);
  ASSERT_EQ(Files().MoveFile(b, c, false), kErrorSuccess);
  EXPECT_EQ(Files().MoveFile(a, c, false), kErrorAlreadyExists);
  // By now b has become c, and a moves over it, so c is the one file left. Deleting it leaves none
  // of the three names behind, and the second delete must report the file as missing.
  EXPECT_EQ(Files().MoveFile(a, c, true), kErrorSuccess);
  std::string bytes;
  EXPECT_EQ(Files().ReadFile(c, &bytes), kErrorSuccess);
  EXPECT_EQ(bytes, "A");
  EXPECT_EQ(Files().DeleteFile(c), kErrorSuccess);
  EXPECT_EQ(Files().DeleteFile(c), kErrorFileNotFound);
}

TEST_F(Win32BackendTest, FindFilesListsDotEntriesAndMatches) {
  std::string folder = Scratch("find");
  // The first create must succeed, so this folder must not exist before the case runs. The case
  // leaves it behind with both files in it, since the last step checks that RemoveDirectory
  // refuses a folder that is not empty.
  ASSERT_EQ(Files().CreateDirectory(folder), kErrorSuccess);
  EXPECT_EQ(Files().CreateDirectory(folder), kErrorAlreadyExists);
  Files().WriteFile(folder + "\\one.lnk", "1", WriteMode::kCreateAlways);
  Files().WriteFile(folder + "\\two.txt", "22", WriteMode::kCreateAlways);
  std::vector<FindEntry> entries;
  ASSERT_EQ(Files().FindFiles(folder + "\\*.*", &entries), kErrorSuccess);
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "one.lnk", "two.txt"}));
  // The vector still holds the four entries of the first search. A size of 1 therefore also shows
  // that FindFiles replaces the old content and does not append to it.
  ASSERT_EQ(Files().FindFiles(folder + "\\*.lnk", &entries), kErrorSuccess);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].size, 1u);
  EXPECT_EQ(Files().FindFiles(folder + "\\*.exe", &entries), kErrorFileNotFound);
  EXPECT_EQ(Files().RemoveDirectory(folder), kErrorDirNotEmpty);
}

TEST_F(Win32BackendTest, DeleteAtBootIsRecordedInPendingRenames) {
  std::string path = Scratch("locked.dll");
  ASSERT_EQ(Files().WriteFile(path, "MZ", WriteMode::kCreateAlways), kErrorSuccess);
  // An empty target asks for deletion at the next start, so the file itself stays where it is and
  // the request can be checked in the registry alone.
  ASSERT_EQ(Files().MoveFileAtBoot(path, "", false), kErrorSuccess);
  KeyHandle key = 0;
  ASSERT_EQ(Reg().OpenKey(kHkeyLocalMachine, "System\\CurrentControlSet\\Control\\Session Manager",
                          kKeyRead, &key),
            kErrorSuccess);
  uint32_t type = 0;
  std::string data;
  ASSERT_EQ(Reg().QueryValue(key, "PendingFileRenameOperations", &type, &data), kErrorSuccess);
  Reg().CloseKey(key);
  EXPECT_EQ(type, kRegMultiSz);
  // Windows stores the source as an NT path (\??\C:\...), then an empty target.
  EXPECT_NE(data.find("\\??\\" + path + std::string("\0\0", 2)), std::string::npos);
}

TEST_F(Win32BackendTest, PathLookups) {
  std::string found;
  ASSERT_TRUE(Files().SearchPath("notepad", ".exe", &found));
  // Search results may differ in letter case from the folder the system reports, so both sides are
  // lowered before they are compared.
  EXPECT_EQ(ToLowerForTest(found), ToLowerForTest(System().GetWindowsDirectory() + "\\system32\\notepad.exe"))
      << found;
  EXPECT_FALSE(Files().SearchPath("no-such-program-here", ".exe", &found));

  // Spaces and an extension of four letters cannot occur in an 8.3 name, so the short form has to
  // differ from the long one. The way back must restore the exact spelling, which is why this
  // comparison keeps the letter case.
  std::string longName = Scratch("A Long File Name.text");
  ASSERT_EQ(Files().WriteFile(longName, "x", WriteMode::kCreateAlways), kErrorSuccess);
  std::string shortName, back;
  ASSERT_EQ(Files().GetShortPathName(longName, &shortName), kErrorSuccess);
  EXPECT_EQ(shortName.find(' '), std::string::npos) << shortName;
  ASSERT_EQ(Files().GetLongPathName(shortName, &back), kErrorSuccess);
  EXPECT_EQ(back, longName);
  EXPECT_NE(Files().GetLongPathName("C:\\no-such\\file.txt", &back), kErrorSuccess);
  EXPECT_EQ(Files().GetDriveType("C:\\"), kDriveFixed);
}

// ---- system facts ------------------------------------------------------------

TEST_F(Win32BackendTest, SystemFacts) {
  std::string engine = System().GetEngineFolder();
  ASSERT_FALSE(engine.empty());
  EXPECT_EQ(engine.back(), '\\');
  // Ties the run to its setup: the program has to sit in C:\talvor, and the system has to use code
  // page 936, or the checks here fail.
  EXPECT_EQ(ToLowerForTest(engine), "c:\\talvor\\");
  EXPECT_EQ(System().GetAnsiCodePage(), 936u);
  EXPECT_EQ(System().GetTempPath().back(), '\\');
  std::string windows = System().GetWindowsDirectory();
  EXPECT_EQ(ToLowerForTest(windows), "c:\\windows");
  // A variable that does not exist stays in the text with its percent signs. It reads %nosuchvar%
  // in the expected text just because the whole result is lowered.
  EXPECT_EQ(ToLowerForTest(System().ExpandEnvironmentStrings("%SystemRoot%\\x %NoSuchVar%")),
            "c:\\windows\\x %nosuchvar%");
  std::string value;
  EXPECT_FALSE(System().GetEnvironmentVariable("TALVOR_NO_SUCH_VARIABLE", &value));
  ASSERT_TRUE(System().GetEnvironmentVariable("SystemRoot", &value));
  EXPECT_EQ(ToLowerForTest(value), "c:\\windows");
  std::string appData;
  EXPECT_TRUE(System().GetSpecialFolder(kCsidlAppData, false, &appData));
  EXPECT_FALSE(appData.empty());
  EXPECT_FALSE(System().GetSpecialFolder(0x7777, false, &appData));
  EXPECT_EQ(System().GetVersion().platformId, kPlatformNt);
  EXPECT_FALSE(System().GetUserName().empty());
  EXPECT_GT(System().GetMemoryStatus().totalPhysical, 0u);
}

TEST_F(Win32BackendTest, RunHiddenRunsACommandAndWaits) {
  std::string folder = Scratch("ran-hidden");
  // The folder is looked up right after the call returns, so a RunHidden that did not wait for
  // cmd.exe to end could fail at the next step.
  ASSERT_TRUE(System().RunHidden("cmd.exe /c mkdir " + folder, 30000));
  FileInfo info;
  ASSERT_EQ(Files().GetInfo(folder, &info), kErrorSuccess);
  EXPECT_NE(info.attributes & kFileAttributeDirectory, 0u);
  EXPECT_FALSE(System().RunHidden("C:\\no-such-program.exe", 1000));
}

// ---- version resources ----------------------------------------------------

TEST_F(Win32BackendTest, VersionResourceOfASystemLibrary) {
  VersionResource version;
  ASSERT_TRUE(m_platform.Versions().Read(System().GetSystemDirectory() + "\\kernel32.dll", &version));
  EXPECT_TRUE(version.hasFixedInfo);
  EXPECT_NE(version.fileVersionMS, 0u);
  ASSERT_FALSE(version.translations.empty());
  char table[16];
  // The key of a string table is the language and the code page, each as four hex digits in lower
  // case. A translation of 0x040904B0 splits into 0x0409 and 0x04B0 and prints as "040904b0",
  // eight characters plus the NUL.
  snprintf(table, sizeof(table), "%04x%04x", version.translations[0] >> 16,
           version.translations[0] & 0xFFFF);
  EXPECT_EQ(version.strings.count(std::string("\\StringFileInfo\\") + table + "\\FileDescription"), 1u);
  std::string notPe = Scratch("plain.txt");
  Files().WriteFile(notPe, "hello", WriteMode::kCreateAlways);
  EXPECT_FALSE(m_platform.Versions().Read(notPe, &version));
}

#if TALVOR_HAVE_PE_PARSER
// The machine backend reads version resources from the file's bytes; Windows
// (here Wine) reads them through GetFileVersionInfoA. Both must agree on every
// library and program Wine ships.
TEST_F(Win32BackendTest, PeParserAgreesWithGetFileVersionInfo) {
  const std::string folder = "Z:\\usr\\lib\\i386-linux-gnu\\wine\\i386-windows\\";
  std::vector<FindEntry> entries;
  ASSERT_EQ(Files().FindFiles(folder + "*.*", &entries), kErrorSuccess);
  int compared = 0;
  for (const auto& entry : entries) {
    if (entry.attributes & kFileAttributeDirectory) continue;
    std::string path = folder + entry.name;
    std::string bytes;
    if (Files().ReadFile(path, &bytes) != kErrorSuccess) continue;
    VersionResource fromApi, fromBytes;
    bool api = m_platform.Versions().Read(path, &fromApi);
    bool parsed = machine::ParsePeVersionResource(bytes, &fromBytes);
    // Checked before the skip below, so a file that one reader accepts and the other refuses
    // counts as a failure. Files without a version resource pass when both say no.
    EXPECT_EQ(parsed, api) << entry.name;
    if (!api || !parsed) continue;
    // Counts the files that both readers could parse. Without the minimum checked at the end, a
    // folder whose files were all skipped would pass with nothing compared.
    ++compared;
    EXPECT_EQ(fromBytes.hasFixedInfo, fromApi.hasFixedInfo) << entry.name;
    EXPECT_EQ(fromBytes.fileVersionMS, fromApi.fileVersionMS) << entry.name;
    EXPECT_EQ(fromBytes.fileVersionLS, fromApi.fileVersionLS) << entry.name;
    EXPECT_EQ(fromBytes.productVersionMS, fromApi.productVersionMS) << entry.name;
    EXPECT_EQ(fromBytes.productVersionLS, fromApi.productVersionLS) << entry.name;
    EXPECT_EQ(fromBytes.translations, fromApi.translations) << entry.name;
    EXPECT_EQ(fromBytes.strings, fromApi.strings) << entry.name;
  }
  EXPECT_GT(compared, 100) << "Wine's library folder should hold hundreds of versioned files";
}
#endif

// ---- shell links ---------------------------------------------------------------

TEST_F(Win32BackendTest, ShellLinkSavesAndLoadsEveryField) {
  std::string target = Scratch("target.exe");
  Files().WriteFile(target, "MZ", WriteMode::kCreateAlways);
  ShellLink link;
  link.targetPath = target;
  link.arguments = "http://example.test/ -nohome";
  link.workingDirectory = "C:\\talvor-tests";
  link.iconPath = target;
  link.iconIndex = 2;
  link.description = "浏览器";
  link.showCommand = SW_SHOWMAXIMIZED;
  std::string path = Scratch("browser.lnk");
  ASSERT_TRUE(m_platform.ShellLinks().Save(path, link));
  ShellLink loaded;
  ASSERT_TRUE(m_platform.ShellLinks().Load(path, &loaded));
  EXPECT_EQ(ToLowerForTest(loaded.targetPath), ToLowerForTest(target));
  EXPECT_EQ(loaded.arguments, link.arguments);
  EXPECT_EQ(loaded.workingDirectory, link.workingDirectory);
  EXPECT_EQ(loaded.iconIndex, 2);
  EXPECT_EQ(loaded.description, link.description);
  // The show command is stored at offset 0x3C of the shortcut's header. Wine's
  // IShellLinkA::Load does not read it back (it reports SW_SHOWNORMAL), so the
  // file itself is checked.
  std::string bytes;
  ASSERT_EQ(Files().ReadFile(path, &bytes), kErrorSuccess);
  // Makes sure that the byte at 0x3C can be read before it is indexed. One byte is enough for the
  // comparison because SW_SHOWMAXIMIZED is 3.
  ASSERT_GT(bytes.size(), 0x40u);
  EXPECT_EQ(static_cast<unsigned char>(bytes[0x3C]), SW_SHOWMAXIMIZED);
  ShellLink resolved;
  EXPECT_TRUE(m_platform.ShellLinks().Resolve(path, &resolved));

  std::string notLink = Scratch("not-a-link.lnk");
  Files().WriteFile(notLink, "garbage", WriteMode::kCreateAlways);
  EXPECT_FALSE(m_platform.ShellLinks().Load(notLink, &loaded));
}

// ---- host window ---------------------------------------------------------------

int g_posted = 0;
LRESULT CALLBACK AnswerProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  // The two fixed answers differ, so the test can tell that SendMessage hands back the window's
  // own result for each message.
  if (msg == 2023) return 88;
  if (msg == 1226) return 42;
  if (msg == WM_APP) return ++g_posted, 0;
  return DefWindowProcA(hwnd, msg, wparam, lparam);
}

TEST_F(Win32BackendTest, HostWindowSendsAndPumps) {
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = AnswerProc;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = "TalvorBackendTestWindow";
  RegisterClassA(&windowClass);
  HWND window = CreateWindowExA(0, windowClass.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                nullptr, windowClass.hInstance, nullptr);
  ASSERT_NE(window, nullptr);
  IHostWindow& host = m_platform.HostWindow();
  EXPECT_TRUE(host.IsWindow(window));
  EXPECT_EQ(host.SendMessage(window, 2023, 0, 0), 88);
  EXPECT_EQ(host.SendMessage(window, 1226, 0, 0), 42);
  // Posted messages wait in this thread's queue, and none reaches AnswerProc until something
  // pumps. Two are posted so that a pump which handles just one message leaves the count at 1.
  PostMessageA(window, WM_APP, 0, 0);
  PostMessageA(window, WM_APP, 0, 0);
  host.PumpMessages();
  EXPECT_EQ(g_posted, 2);
  DestroyWindow(window);
  EXPECT_FALSE(host.IsWindow(window));
  EXPECT_FALSE(host.IsWindow(nullptr));
}

// ---- code pages -------------------------------------------------------------------

TEST(Win32CodePage, GbkConvertsBothWays) {
  // A plain literal holds GBK bytes here, a u8 literal UTF-8 and a u literal UTF-16, so one text
  // serves as its own expected value in all three encodings. Saving or compiling this file with
  // another execution character set would break the comparisons.
  const std::string gbk = "安全进程";  // GBK bytes: this file is compiled to code page 936
  EXPECT_EQ(GbkToUtf8(gbk), std::string(u8"安全进程"));
  EXPECT_EQ(Utf8ToGbk(u8"安全进程"), gbk);
  EXPECT_EQ(GbkToUtf16(gbk), u"安全进程");
  EXPECT_EQ(Utf16ToGbk(u"安全进程"), gbk);
  EXPECT_EQ(Utf16ToGbk(u"\u0e01\u4e2d"), "?中");  // Thai has no GBK form
  EXPECT_EQ(GbkToUtf8(""), "");
}

}  // namespace
}  // namespace talvor::platform

// Opening machines: machine.json facts and their defaults, clear errors for
// bad input, machine selection through the exports, and the system facts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "platform/machine/builtin_helpers.h"
#include "platform/machine/machine_builder.h"
#include "platform/machine/machine_config.h"
#include "platform/machine/machine_platform.h"
#include "platform/machine/machine_state.h"
#include "talvor/talvor.h"

namespace talvor::machine {
namespace {

using namespace talvor::platform;

// ASSERT_TRUE returns from this helper alone, so after a failed write the calling test is marked
// failed but still runs on.
void Write(const std::string& path, const std::string& bytes) {
  ASSERT_TRUE(WriteFileAtomically(path, bytes));
}

// Hands back the message so a test can compare it inline. A machine that opens despite the bad
// input is a non-fatal failure here, and the caller still goes on to check the text.
std::string OpenError(const std::string& dir, const std::string& home) {
  std::string error;
  auto p = OpenMachine(dir, home, &error);
  EXPECT_EQ(p, nullptr);
  return error;
}

// The steps share one directory and each breaks it in a new way, so their order matters: a later
// step has to overwrite or remove the fault left by the one before.
TEST(MachineOpen, BadInputGivesOneErrorNamingFileAndLine) {
  MachineBuilder b;
  std::string dir = b.Build();
  EXPECT_EQ(OpenError(dir + "/nowhere", b.HomeDir()), dir + "/nowhere: no such machine directory");

  Write(dir + "/machine.json", "{\n  \"userName\": \"a\",\n  \"os\": {\"major\": 5,,}\n}\n");
  std::string error = OpenError(dir, b.HomeDir());
  // Searching backwards from position 0 makes this a prefix test, so the parser's own wording
  // after the line number is left free.
  EXPECT_EQ(error.rfind(dir + "/machine.json:3: invalid JSON", 0), 0u) << error;

  Write(dir + "/machine.json", "{\"os\": {\"major\": \"five\"}}");
  // Text that parses but holds a wrong value is reported by its path within the JSON, not by a
  // line number.
  EXPECT_EQ(OpenError(dir, b.HomeDir()), dir + "/machine.json: /os/major: expected a number of at least 0");

  Write(dir + "/machine.json", "{\"clock\": {\"localTime\": \"yesterday\"}}");
  EXPECT_NE(OpenError(dir, b.HomeDir()).find("/clock/localTime: expected a time"), std::string::npos);

  Write(dir + "/machine.json", "{\"deniedKeys\": [\"HKEY_NOWHERE\\\\X\"]}");
  EXPECT_NE(OpenError(dir, b.HomeDir()).find("/deniedKeys/0: unknown root key"), std::string::npos);

  // An empty object is a valid configuration, so the registry file written next is the one thing
  // left to complain about.
  Write(dir + "/machine.json", "{}");
  Write(dir + "/registry/zz.reg", "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\X]\r\n\"a\"=dword:xyz\r\n");
  EXPECT_EQ(OpenError(dir, b.HomeDir()), dir + "/registry/zz.reg:4: dword data without hex digits");

  unlink((dir + "/registry/zz.reg").c_str());
  unlink((dir + "/machine.json").c_str());
  EXPECT_NE(OpenError(dir, b.HomeDir()).find("machine.json: missing"), std::string::npos);
}

TEST(MachineOpen, FilesTheBackendWritesNeverLeadToTheHost) {
  MachineBuilder b;
  std::string dir = b.Build();
  std::string outside = dir + "/../outside-registry";
  mkdir(outside.c_str(), 0755);
  // A registry folder that is a link out would take every write-back out.
  std::string registry = dir + "/registry";
  // The real folder is renamed rather than deleted because the link made further down points back
  // to it.
  ASSERT_EQ(rename(registry.c_str(), (dir + "/registry-real").c_str()), 0);
  ASSERT_EQ(symlink(outside.c_str(), registry.c_str()), 0);
  EXPECT_EQ(OpenError(dir, b.HomeDir()), registry + ": leads outside the machine directory");
  unlink(registry.c_str());
  // A relative link target is resolved from the folder that holds the link, so this leads to
  // registry-real in the same machine directory.
  ASSERT_EQ(symlink("registry-real", registry.c_str()), 0);  // a link inside is fine

  // The command log, as a symbolic or a hard link to a host file.
  std::string secret = dir + "/../commands-secret.txt";
  Write(secret, "host secret");
  std::string log = dir + "/commands.log";
  // The first pass makes a symbolic link, the second a hard one. A hard link has no target path to
  // resolve, so checking where the path leads would not be enough to catch it.
  for (bool hard : {false, true}) {
    // Both link calls fail if the name already exists. Unlinking removes the link from the
    // previous pass and leaves the secret file in place.
    unlink(log.c_str());
    ASSERT_EQ(hard ? link(secret.c_str(), log.c_str()) : symlink(secret.c_str(), log.c_str()), 0);
    std::string error;
    auto p = OpenMachine(dir, b.HomeDir(), &error);
    // Unlike the registry folder, a linked log does not stop the machine from opening; the refusal
    // comes when a command is about to be recorded.
    ASSERT_NE(p, nullptr) << error;
    EXPECT_FALSE(p->System().RunHidden("regsvr32.exe /s C:\\bad.dll", 2000)) << hard;
    std::string bytes;
    // Read through the secret's own path, so a command appended by way of either link would show
    // up here.
    ReadHostFile(secret, &bytes);
    EXPECT_EQ(bytes, "host secret") << hard;
  }
  // The secret file and the outside folder lie beside the machine directory, not in it, so they
  // are removed by name.
  unlink(log.c_str());
  unlink(secret.c_str());
  rmdir(outside.c_str());
}

TEST(MachineOpen, FailedSelectionKeepsThePreviousMachine) {
  MachineBuilder good, bad;
  good.UserName("good");
  std::string goodDir = good.Build();
  std::string badDir = bad.Build();
  Write(badDir + "/registry/broken.reg", "not a registry file\r\n");
  ScopedPlatform scope(nullptr);
  ASSERT_EQ(EngSetMachine(goodDir.c_str()), 1);
  EXPECT_EQ(Get().System().GetUserName(), "good");
  EXPECT_EQ(LastOpenError(), "");
  // Empties the kept debug output, so that the count of one below belongs to the failed call
  // alone.
  TakeDebugOutput();
  EXPECT_EQ(EngSetMachine(badDir.c_str()), 0);
  // The failed open must leave the earlier machine in place, while its message is reported twice:
  // through LastOpenError and as one line of debug output.
  EXPECT_EQ(Get().System().GetUserName(), "good");
  EXPECT_NE(LastOpenError().find("broken.reg:1: not a registry export"), std::string::npos);
  std::vector<std::string> debug = TakeDebugOutput();
  ASSERT_EQ(debug.size(), 1u);
  EXPECT_NE(debug[0].find("broken.reg:1"), std::string::npos);
  EXPECT_EQ(EngSetMachine(nullptr), 0);
}

TEST(MachineOpen, DefaultPlatformFallsBackToAnEmptyMachine) {
  const char* old = std::getenv("TALVOR_MACHINE");
  // A copy is needed because the pointer from getenv may no longer hold the old value once setenv
  // has run.
  std::string saved = old ? old : "";
  setenv("TALVOR_MACHINE", "/nonexistent/machine", 1);
  TakeDebugOutput();
  auto p = CreateDefaultPlatform();
  // Restored before the first ASSERT, since a fatal failure returns at once and would leave the
  // bad path set for later tests. A variable that was absent is unset again, not set to an empty
  // string.
  if (old) setenv("TALVOR_MACHINE", saved.c_str(), 1); else unsetenv("TALVOR_MACHINE");
  ASSERT_NE(p, nullptr);
  std::vector<std::string> debug = TakeDebugOutput();
  ASSERT_EQ(debug.size(), 1u);
  EXPECT_NE(debug[0].find("/nonexistent/machine: no such machine directory"), std::string::npos);
  KeyHandle key;
  // The fallback machine lacks even the SOFTWARE key and the Windows folder. The two lookups fail
  // with different codes: file not found for the key, path not found for the folder.
  EXPECT_EQ(p->Registry().OpenKey(kHkeyLocalMachine, "SOFTWARE", kKeyRead, &key), kErrorFileNotFound);
  FileInfo info;
  EXPECT_EQ(p->Files().GetInfo("C:\\WINDOWS", &info), kErrorPathNotFound);
  EXPECT_EQ(p->System().GetEngineFolder(), "Z:\\Talvor\\");
}

TEST(MachineConfig, SpecialFolderDefaultsFollowTheWindowsVersion) {
  struct Case {
    uint32_t major;
    uint32_t csidl;
    const char* path;
  } cases[] = {
      {5, kCsidlStartup, "C:\\Documents and Settings\\Admin\\Start Menu\\Programs\\Startup"},
      {5, kCsidlCommonStartup, "C:\\Documents and Settings\\All Users\\Start Menu\\Programs\\Startup"},
      {5, kCsidlAppData, "C:\\Documents and Settings\\Admin\\Application Data"},
      {5, kCsidlLocalAppData, "C:\\Documents and Settings\\Admin\\Local Settings\\Application Data"},
      {5, kCsidlProgramFiles, "C:\\Program Files"},
      {5, kCsidlSystem, "C:\\WINDOWS\\system32"},
      {6, kCsidlStartup, "C:\\Users\\Admin\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"},
      {6, kCsidlCommonStartup, "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"},
      {6, kCsidlCommonAppData, "C:\\ProgramData"},
      {6, kCsidlDesktop, "C:\\Users\\Admin\\Desktop"},
      {6, kCsidlCommonDesktopDirectory, "C:\\Users\\Public\\Desktop"},
  };
  // The version is fixed before opening, so each case builds its own machine. Major 5 puts
  // profiles under Documents and Settings, major 6 under Users and ProgramData, and the user name
  // becomes part of the path.
  for (const auto& c : cases) {
    MachineBuilder b;
    b.Os(kPlatformNt, c.major, 1, 2600, "").UserName("Admin");
    auto p = b.Open();
    std::string path;
    ASSERT_TRUE(p->System().GetSpecialFolder(c.csidl, false, &path)) << c.csidl;
    EXPECT_EQ(path, c.path);
  }
  // Declared folders win, by number or by name; unknown ones are refused.
  MachineBuilder b;
  // One folder is declared by its CSIDL number and the other by name through a JSON path; both
  // must replace the version's default.
  b.SpecialFolder(kCsidlStartup, "D:\\Start").Json("/specialFolders/appdata", "E:\\Data");
  auto p = b.Open();
  std::string path;
  ASSERT_TRUE(p->System().GetSpecialFolder(kCsidlStartup, false, &path));
  EXPECT_EQ(path, "D:\\Start");
  ASSERT_TRUE(p->System().GetSpecialFolder(kCsidlAppData, false, &path));
  EXPECT_EQ(path, "E:\\Data");
  EXPECT_FALSE(p->System().GetSpecialFolder(0x99, false, &path));
  // Asked to create, the folder is made on the machine.
  ASSERT_TRUE(p->System().GetSpecialFolder(kCsidlCookies | 0x8000, false, &path));
  FileInfo info;
  EXPECT_EQ(p->Files().GetInfo(path, &info), kErrorSuccess);
}

TEST(MachineConfig, LiveStateSectionsBecomePlainFacts) {
  // The raw string keeps each double backslash for the JSON parser, which turns it into one.
  // Modules may be a bare path or an object, and the unknown last section must not cause an error.
  std::string text = R"({
    "processes": [{"pid": 4, "parentPid": 0, "imagePath": "C:\\WINDOWS\\system32\\smss.exe",
                   "owner": "SYSTEM", "workingSet": 4096, "accessDenied": true,
                   "modules": ["C:\\WINDOWS\\system32\\ntdll.dll", {"path": "x.dll", "base": 268435456}]}],
    "services": [{"name": "Spooler", "state": "running", "pid": 4}],
    "tcp": [{"localAddress": "0.0.0.0", "localPort": 135, "state": 2, "pid": 4}],
    "udp": [{"localAddress": "0.0.0.0", "localPort": 53}],
    "adapters": [{"name": "{A}", "ipAddresses": ["192.168.1.2"]}],
    "winsock": [{"name": "MSAFD Tcpip [TCP/IP]", "path": "%SystemRoot%\\system32\\mswsock.dll", "catalogId": 1001}],
    "urlHistory": [{"url": "http://example.com/", "title": "Example"}],
    "somethingNew": {"ignored": true}
  })";
  MachineConfig c;
  std::string error;
  ASSERT_TRUE(ParseMachineConfig(text, "machine.json", &c, &error)) << error;
  ASSERT_EQ(c.processes.size(), 1u);
  EXPECT_TRUE(c.processes[0].accessDenied);
  ASSERT_EQ(c.processes[0].modules.size(), 2u);
  // JSON has no hexadecimal numbers, so the text gives this base as 268435456.
  EXPECT_EQ(c.processes[0].modules[1].base, 0x10000000u);
  // The word "running" is turned into the Windows service state number, 4.
  EXPECT_EQ(c.services[0].state, 4u);
  // The tcp and udp sections end up in one list with tcp first, so index 1 is the udp entry on
  // port 53.
  ASSERT_EQ(c.connections.size(), 2u);
  EXPECT_EQ(c.connections[0].protocol, "tcp");
  EXPECT_EQ(c.connections[1].localPort, 53);
  EXPECT_EQ(c.adapters[0].ipAddresses[0], "192.168.1.2");
  EXPECT_EQ(c.winsock[0].catalogId, 1001u);
  EXPECT_EQ(c.urlHistory[0].title, "Example");

  // Ports have to fit in 16 bits, so 70000 is refused, and the path in the error includes the
  // index of the array entry.
  EXPECT_FALSE(ParseMachineConfig(R"({"tcp": [{"localPort": 70000}]})", "machine.json", &c, &error));
  EXPECT_EQ(error, "machine.json: /tcp/0/localPort: port above 65535");
  // A number too large for any fact is an error of the text, not a crash.
  EXPECT_FALSE(ParseMachineConfig("{\"tickCount\": 1e99999}",
                                  "machine.json", &c, &error));
  EXPECT_EQ(error.rfind("machine.json: invalid JSON", 0), 0u) << error;
  EXPECT_FALSE(ParseMachineConfig(R"({"services": [{"state": "asleep"}]})", "machine.json", &c, &error));
  EXPECT_NE(error.find("/services/0/state"), std::string::npos);
}

TEST(MachineSystem, FactsAndEnvironment) {
  MachineBuilder b;
  b.Os(kPlatformNt, 5, 1, 2600, "Service Pack 3")
      .UserName("Admin")
      .ComputerName("PC-1")
      .Env("MyVar", "value")
      .Json("/clock", {{"localTime", "2010-05-06 14:30:15.250"}, {"tickCount", 12345}});
  auto p = b.Open();
  ISystemInfo& s = p->System();
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"%SystemRoot%\\system32", "C:\\WINDOWS\\system32"},
      {"%windir%%MYVAR%", "C:\\WINDOWSvalue"},
      {"%UNKNOWN%\\x", "%UNKNOWN%\\x"},
      {"100% sure", "100% sure"},
      {"%unknown%myvar%", "%unknownvalue"},
      {"%%", "%%"},
      {"%USERPROFILE%", "C:\\Documents and Settings\\Admin"},
      {"%ProgramFiles%\\x", "C:\\Program Files\\x"},
      {"%COMPUTERNAME%", "PC-1"},
  };
  // Names match without regard to case, and unknown ones stay as written. In "%unknown%myvar%" the
  // first name fails, so "%unknown" is kept and its closing percent sign is tried again as an
  // opening one; "%myvar%" then gives "value".
  for (const auto& c : cases) EXPECT_EQ(s.ExpandEnvironmentStrings(c.in), c.out) << c.in;
  // The temp path ends in a backslash, whereas the folder getters below return none.
  EXPECT_EQ(s.GetTempPath(), "C:\\Documents and Settings\\Admin\\Local Settings\\Temp\\");
  EXPECT_EQ(s.GetWindowsDirectory(), "C:\\WINDOWS");
  EXPECT_EQ(s.GetSystemDirectory(), "C:\\WINDOWS\\system32");
  EXPECT_EQ(s.GetCurrentDirectory(), "C:\\WINDOWS\\system32");
  EXPECT_EQ(s.GetVersion().servicePack, "Service Pack 3");
  EXPECT_EQ(s.GetAnsiCodePage(), 936u);
  EXPECT_EQ(s.GetTickCount(), 12345u);
  SystemTime local = s.GetLocalTime();
  EXPECT_EQ(local.year, 2010);
  // Days count from Sunday as 0, which makes Thursday 4.
  EXPECT_EQ(local.dayOfWeek, 4);  // a Thursday
  EXPECT_EQ(local.milliseconds, 250);
  SystemTime utc = s.GetSystemTime();
  // The configured clock is local time, so UTC is derived from it: 14:30 less eight hours is 6:30.
  EXPECT_EQ(utc.hour, 6);  // China Standard Time is UTC+8
  std::string value;
  EXPECT_TRUE(s.GetEnvironmentVariable("myvar", &value));
  EXPECT_FALSE(s.GetEnvironmentVariable("nothing", &value));
  EXPECT_EQ(s.EnableDebugPrivilege(), 1);
}

TEST(MachineSystem, CommandsAreRecordedAndDebugOutputKept) {
  MachineBuilder b;
  auto p = b.Open();
  // Success here means the command was written to the log, one line each in call order, which the
  // comparison below checks byte for byte.
  EXPECT_TRUE(p->System().RunHidden("regsvr32.exe /u /s C:\\PROGRA~1\\bad.dll", 2000));
  EXPECT_TRUE(p->System().RunHidden("cmd /c echo two", 2000));
  std::string log;
  ReadHostFile(b.Dir() + "/commands.log", &log);
  EXPECT_EQ(log, "regsvr32.exe /u /s C:\\PROGRA~1\\bad.dll\ncmd /c echo two\n");
  TakeDebugOutput();
  p->System().OutputDebugString("m_run.Load( m_hijacks ) is exception.");
  EXPECT_EQ(TakeDebugOutput(), std::vector<std::string>{"m_run.Load( m_hijacks ) is exception."});
  // Taking the output also clears it, so a second call finds nothing.
  EXPECT_TRUE(TakeDebugOutput().empty());
}

// Message 2023 gets a fixed answer. Any other returns the sum of its parameters, so 40 and 2 give
// 42 only if both arrive unchanged.
intptr_t RecordingProc(void* hwnd, unsigned int msg, uintptr_t wparam, intptr_t lparam) {
  return msg == 2023 ? 88 : static_cast<intptr_t>(wparam) + lparam;
}

TEST(MachineSystem, HostWindowAnswersThroughTheCallback) {
  MachineBuilder b;
  auto p = b.Open();
  IHostWindow& w = p->HostWindow();
  // The address of this local serves as a non-null window handle; the callback never looks behind
  // it.
  int window = 0;
  EngSetHostProc(nullptr);
  // With no callback set, even a non-null handle is not a window, and messages to it answer 0.
  EXPECT_FALSE(w.IsWindow(&window));
  EXPECT_EQ(w.SendMessage(&window, 2023, 0, 0), 0);
  EngSetHostProc(RecordingProc);
  EXPECT_TRUE(w.IsWindow(&window));
  EXPECT_FALSE(w.IsWindow(nullptr));
  EXPECT_EQ(w.SendMessage(&window, 2023, 0, 0), 88);
  EXPECT_EQ(w.SendMessage(&window, 1225, 40, 2), 42);
  w.PumpMessages();
  // The callback is set by a free function, not on the machine, so it is cleared here to keep it
  // from reaching later tests.
  EngSetHostProc(nullptr);
}

// The marker's address is just a non-null result for the one known name; it must not be called as
// a function.
void* FakeEntry(const char* name) {
  static int marker;
  return std::string(name) == "CheckFileTrustA" ? &marker : nullptr;
}

TEST(MachineSystem, HelperLibrariesNeedTheFileAndAStandIn) {
  RegisterBuiltinHelper("testhelper.dll", FakeEntry);
  MachineBuilder b;
  b.EngineFile("TestHelper.dll", "stand-in").EngineFile("Unknown.dll", "x");
  auto p = b.Open();
  IHelperLibraries& h = p->Helpers();
  EXPECT_EQ(h.Load("Z:\\Talvor\\Missing.dll"), 0u);
  EXPECT_EQ(h.Load("Z:\\Talvor\\Unknown.dll"), 0u);
  // The registered name, the file and this path differ in case, and the load must still match
  // them.
  LibraryHandle lib = h.Load("Z:\\Talvor\\TESTHELPER.DLL");
  ASSERT_NE(lib, 0u);
  EXPECT_NE(h.GetProc(lib, "CheckFileTrustA"), nullptr);
  EXPECT_EQ(h.GetProc(lib, "Other"), nullptr);
  h.Free(lib);
  // Once freed, the handle must stop resolving even the name it found before.
  EXPECT_EQ(h.GetProc(lib, "CheckFileTrustA"), nullptr);
}

}  // namespace
}  // namespace talvor::machine

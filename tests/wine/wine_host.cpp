// A small Win32 host for the tests under Wine: loads Talvor.dll from its own
// folder the way the suite's user interface does, answers the engine's
// progress and stop messages through a real (message-only) window, and runs
// the commands given on its command line in order:
//
//   exports           every export by name and by ordinal, and the function table
//   strings           the DLL's string resources 1 to 7
//   stop-at N         answer 88 to the N-th stop question (1-based) of the next load
//   load MASK         EngLoad with the window; prints every message it received
//   list              every item of the list
//   remove NAME       EngRemove of the first item whose name, data or value is NAME
//   report            EngGetReport
//   facts             the system's facts as a machine.json for the machine backend
//
// Texts are printed in UTF-8. The exit code is 0 when every command worked.
#include <windows.h>
#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "talvor/talvor.h"

namespace {

// Drives the engine DLL from the command line and prints what it does as text that a test can
// compare. main loads the DLL, creates the window and runs the commands in order; each command
// looks up the exports it needs by name and calls them. During a load the window procedure answers
// the engine and records each message it handles itself in g_window, and CommandLoad prints that
// record after the engine returns. State carries over between commands, so stop-at has to come
// before the load it is meant for. Failed checks add up in g_failures and leave the later commands
// running.
HMODULE g_engine = nullptr;
// Raised by Fail alone. main turns a count above zero into exit code 1, which stays distinct from
// 2 for a failed start or an unknown command.
int g_failures = 0;

std::string Utf8(const char* gbk) {
  if (!gbk || !*gbk) return std::string();
  // Each conversion runs twice, first with no output buffer to learn the size and then for real.
  // The length of -1 makes the size include the NUL: one Chinese character gives n = 2 in UTF-16
  // and m = 4 in UTF-8.
  int n = MultiByteToWideChar(936, 0, gbk, -1, nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(936, 0, gbk, -1, &wide[0], n);
  int m = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(m), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, &out[0], m, nullptr, nullptr);
  // Drops the NUL that the conversion counted, so 4 becomes 3 in that example. Left in, it would
  // make the comparisons in CommandRemove fail and put a stray byte into the JSON.
  out.resize(strlen(out.c_str()));
  return out;
}

// Records the failure and returns, so the caller decides whether to go on. The FAIL prefix marks
// the line in the output.
void Fail(const std::string& what) {
  std::printf("FAIL %s\n", what.c_str());
  ++g_failures;
}

// Gives null for a missing export, which callers have to test before the call. The type is taken
// on trust: T must carry the right calling convention, since nothing here can check it. The step
// through void* lets the cast go from the generic FARPROC to an unrelated function type.
template <typename T>
T Proc(const char* name) {
  return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(g_engine, name)));
}

// ---- the host window ---------------------------------------------------

struct WindowState {
  // The last position the engine set, handed back when it asks. CommandLoad puts it back to 0
  // before each load.
  int position = 0;
  // Stop questions asked so far in the current load. HostProc raises it before comparing, so the
  // first question is number 1.
  int stopQuestions = 0;
  int stopAt = 0;  // 0: never stop
  std::vector<std::string> log;
};
// Shared by HostProc, which Windows calls without any pointer to the host's state, and by the
// commands that prepare and print it.
WindowState g_window;

LRESULT CALLBACK HostProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  char line[512];
  switch (msg) {
    case TALVOR_MSG_PROGRESS_TEXT:
      // The text is converted and copied at once, so the engine's pointer has to stay valid just
      // for the length of the message. It goes through std::string and not through line, so a long
      // text is not cut.
      g_window.log.push_back("1224 " + Utf8(reinterpret_cast<const char*>(lparam)));
      return 0;
    case TALVOR_MSG_PROGRESS_GET:
      std::snprintf(line, sizeof(line), "1226 -> %d", g_window.position);
      g_window.log.push_back(line);
      return g_window.position;
    case TALVOR_MSG_PROGRESS_SET:
      std::snprintf(line, sizeof(line), "1225 %u %ld", static_cast<unsigned>(wparam),
                    static_cast<long>(lparam));
      g_window.log.push_back(line);
      // The position comes in wparam. lparam is logged but not kept, so a later PROGRESS_GET
      // returns the first of the two numbers.
      g_window.position = static_cast<int>(wparam);
      return 0;
    case TALVOR_MSG_STOP_QUERY: {
      ++g_window.stopQuestions;
      // The comparison is "at least", so a host that has said stop keeps saying it. With stopAt at
      // 3, questions 1 and 2 get 0 and the third and later ones get the stop answer; with 0 no
      // question does.
      bool stop = g_window.stopAt != 0 && g_window.stopQuestions >= g_window.stopAt;
      std::snprintf(line, sizeof(line), "2023 -> %d", stop ? TALVOR_ANSWER_STOP : 0);
      g_window.log.push_back(line);
      return stop ? TALVOR_ANSWER_STOP : 0;
    }
    case WM_APP:
      // Posted before a scan: shows that the engine pumps the host's queue.
      g_window.log.push_back("posted message dispatched");
      return 0;
    default:
      return DefWindowProcA(hwnd, msg, wparam, lparam);
  }
}

// The window belongs to the thread that calls this, so HostProc runs on the main thread. The
// result is null when the window could not be created, and main checks for that.
HWND CreateHostWindow() {
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = HostProc;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = "TalvorTestHost";
  RegisterClassA(&windowClass);
  // A message-only window needs no display, so the tests run headless.
  return CreateWindowExA(0, "TalvorTestHost", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                         windowClass.hInstance, nullptr);
}

// ---- commands -----------------------------------------------------------

struct ExportName {
  const char* name;
  int ordinal;
};
// Pairs of name and ordinal that the DLL must export. The jump from 20 to 26 is deliberate:
// CommandExports checks that the ordinals between them are unassigned.
const ExportName kExports[] = {
    {"ADDebug", 1},           {"EngInit", 2},           {"EngLoad", 3},
    {"EngGetNext", 4},        {"EngRemove", 5},         {"EngCount", 6},
    {"EngGetReport", 7},      {"EngPost", 8},           {"EngGetGroup", 9},
    {"EngLib_Init", 10},      {"EngEnable", 11},        {"EngSetLoadDisabled", 12},
    {"EngDisable", 13},       {"EngDelete", 14},        {"EngGetUrlHistory", 15},
    {"EngGetReport2", 16},    {"EngGetUrlHistory2", 17}, {"EngGetRunLevel", 18},
    {"EngGetServerLevel", 19}, {"EngGetRunLevelEx", 20}, {"EngIEFixLoad", 26},
    {"EngScanBrowser", 27},   {"EngFixBrowser", 28},    {"EngGetItemFacts", 29},
};

void CommandExports() {
  for (const auto& e : kExports) {
    FARPROC byName = GetProcAddress(g_engine, e.name);
    // The ordinal travels in place of the name pointer. Comparing the two addresses covers a
    // missing ordinal too, since null then differs from the address found by name.
    FARPROC byOrdinal = GetProcAddress(g_engine, MAKEINTRESOURCEA(e.ordinal));
    if (!byName || byName != byOrdinal) Fail(std::string("export ") + e.name);
    else std::printf("export %s @%d\n", e.name, e.ordinal);
  }
  for (int ordinal = 21; ordinal <= 25; ++ordinal)
    if (GetProcAddress(g_engine, MAKEINTRESOURCEA(ordinal))) Fail("ordinal assigned: " + std::to_string(ordinal));

  // ADDebug cleans its own four arguments off the stack (standard call): the
  // stack pointer is the same before and after a call through a
  // standard-call pointer. A C-convention export would leave 16 bytes behind.
  auto debug = Proc<PFN_ADDebug>("ADDebug");
  // A missing ADDebug is not reported again here, because the loop over kExports has already done
  // so. Reading esp ties this check to 32-bit x86.
  if (debug) {
    uintptr_t before = 0, after = 0;
    asm volatile("movl %%esp, %0" : "=r"(before));
    debug(1, 2, 3, 4);
    asm volatile("movl %%esp, %0" : "=r"(after));
    if (before != after) Fail("ADDebug is not a standard call (stack moved " +
                              std::to_string(static_cast<long>(before - after)) + ")");
    else std::printf("ADDebug standard call\n");
  }

  auto init = Proc<int(TALVOR_CDECL*)(ENGLIB_FUNCS*)>("EngLib_Init");
  if (!init) return Fail("EngLib_Init missing");
  ENGLIB_FUNCS table;
  // The pattern makes a word that nobody filled recognizable later as 0xABABABAB. The copy is
  // taken after the size is set, so the comparison shows that a refused table was not changed in a
  // single byte.
  std::memset(&table, 0xAB, sizeof(table));
  // One byte less than the 260 that is accepted below, the closest wrong size from underneath.
  table.size = 259;
  ENGLIB_FUNCS untouched = table;
  if (init(&table) != 0 || std::memcmp(&table, &untouched, sizeof(table)) != 0)
    Fail("EngLib_Init accepted a table of size 259");
  if (init(nullptr) != 0) Fail("EngLib_Init accepted null");
  table.size = ENGLIB_FUNCS_SIZE;
  // A known value in a word that EngLib_Init must leave alone. It has to be set before the call
  // that fills the table, and the loop over the words skips index 2 because this check covers it.
  table.reserved = 0x12345678;
  if (init(&table) != 1) return Fail("EngLib_Init refused a table of size 260");
  if (table.reserved != 0x12345678) Fail("EngLib_Init wrote word 2");
  const uintptr_t* words = reinterpret_cast<const uintptr_t*>(&table);
  for (int i = 1; i <= 29; ++i)
    if (i != 2 && (words[i] == 0 || words[i] == static_cast<uintptr_t>(0xABABABABu)))
      Fail("table word " + std::to_string(i) + " not filled");
  // Words that name an exported function hold that very export.
  struct Word { int index; const char* name; };
  // The position in the table is not the export's ordinal: EngEnable is ordinal 11 but word 16,
  // and ADDebug is ordinal 1 but word 10. Words without an entry here are checked just for being
  // filled.
  const Word named[] = {{1, "EngInit"}, {3, "EngLoad"}, {4, "EngGetNext"}, {5, "EngRemove"},
                        {6, "EngCount"}, {7, "EngGetReport"}, {8, "EngPost"}, {9, "EngGetGroup"},
                        {10, "ADDebug"}, {16, "EngEnable"}, {17, "EngSetLoadDisabled"},
                        {18, "EngDelete"}, {20, "EngGetUrlHistory"}, {27, "EngIEFixLoad"},
                        {28, "EngScanBrowser"}, {29, "EngFixBrowser"}};
  for (const auto& w : named)
    if (words[w.index] != reinterpret_cast<uintptr_t>(GetProcAddress(g_engine, w.name)))
      Fail(std::string("table word ") + std::to_string(w.index) + " is not " + w.name);
  std::printf("table filled\n");
}

void CommandStrings() {
  for (UINT id = 1; id <= 7; ++id) {
    char buffer[1024];
    int n = LoadStringA(g_engine, id, buffer, sizeof(buffer));
    // LoadStringA returns 0 for an id that is missing, so that counts as a failure and the loop
    // goes on with the next id.
    if (n <= 0) Fail("string resource " + std::to_string(id));
    else std::printf("string %u %s\n", id, Utf8(buffer).c_str());
  }
}

void CommandLoad(HWND window, const char* maskText) {
  auto load = Proc<PFN_EngLoad>("EngLoad");
  if (!load) return Fail("EngLoad missing");
  // Clears what an earlier load left behind, so the output describes this load alone. stopAt is
  // not cleared here, since a stop-at command has just set it.
  g_window.position = 0;
  g_window.stopQuestions = 0;
  g_window.log.clear();
  // The host has no message loop of its own, so this message waits in the queue until the engine
  // pumps. Its line in the log is the proof that the engine did.
  PostMessageA(window, WM_APP, 0, 0);
  // Base 0 lets the mask be written in decimal or in hex: "31" and "0x1F" give the same value,
  // while a leading 0 means octal.
  int result = load(window, static_cast<uint32_t>(std::strtoul(maskText, nullptr, 0)));
  for (const auto& line : g_window.log) std::printf("message %s\n", line.c_str());
  std::printf("load %d\n", result);
  // Makes stop-at good for one load. The next load runs to its end unless another stop-at comes
  // before it.
  g_window.stopAt = 0;
}

void PrintItem(const HIJACK_INFO& item) {
  std::printf("item id=%u group=%u code=%s level=%d ticked=%u name=%s data=%s file=%s root=%08x "
              "key=%s value=%s\n",
              item.id, item.group, Utf8(item.groupCode.str).c_str(), item.level, item.ticked,
              Utf8(item.name.str).c_str(), Utf8(item.data.str).c_str(),
              Utf8(item.filePath.str).c_str(), item.rootKey, Utf8(item.keyPath.str).c_str(),
              Utf8(item.value.str).c_str());
  // Just the details that hold text are printed, each with its index, so a gap in the numbers
  // shows which ones were empty. The null test has to come before the first character is read.
  for (int i = 0; i < 16; ++i)
    if (item.details[i].str && item.details[i].str[0])
      std::printf("  detail %d %s\n", i, Utf8(item.details[i].str).c_str());
}

void CommandList() {
  auto count = Proc<PFN_EngCount>("EngCount");
  auto next = Proc<PFN_EngGetNext>("EngGetNext");
  if (!count || !next) return Fail("EngCount/EngGetNext missing");
  std::printf("count %d\n", count());
  // The cursor belongs to the caller and starts at 0; each call moves it on, and a result of 0
  // ends the list. The count is printed separately, so the output shows whether it agrees with the
  // items that follow.
  uint32_t position = 0;
  HIJACK_INFO* item = nullptr;
  while (next(&position, &item)) PrintItem(*item);
}

void CommandRemove(const char* name) {
  auto next = Proc<PFN_EngGetNext>("EngGetNext");
  auto remove = Proc<PFN_EngRemove>("EngRemove");
  if (!next || !remove) return Fail("EngGetNext/EngRemove missing");
  uint32_t position = 0;
  HIJACK_INFO* item = nullptr;
  while (next(&position, &item)) {
    // Three fields are compared because an item may be easier to name by its data or value than by
    // its name. They are converted first, so the comparison is made in UTF-8.
    if (Utf8(item->name.str) == name || Utf8(item->data.str) == name ||
        Utf8(item->value.str) == name) {
      // Returns right after the removal, so neither the item nor the cursor is used once the list
      // has changed. The engine's result is printed but not counted as a failure; just a name
      // without a match is.
      std::printf("remove %s -> %d\n", name, remove(item));
      return;
    }
  }
  Fail(std::string("no item named ") + name);
}

void CommandReport() {
  auto report = Proc<PFN_EngGetReport>("EngGetReport");
  if (!report) return Fail("EngGetReport missing");
  // 1 << 20 is 1,048,576 bytes. The vector starts out zeroed, so the buffer reads as an empty text
  // if the engine writes nothing.
  std::vector<char> buffer(1 << 20);
  int ok = report(buffer.data(), static_cast<uint32_t>(buffer.size()));
  std::printf("report %d\n%s\n", ok, Utf8(buffer.data()).c_str());
}


// ---- facts of this system for the machine backend ----------------------------

std::string JsonText(const std::string& utf8) {
  std::string out = "\"";
  // The bytes must be unsigned. As signed chars, those of 0x80 and above would be negative, pass
  // the test for less than 0x20 and be escaped one by one, which would break up the UTF-8
  // characters.
  for (unsigned char c : utf8) {
    if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
    else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof(escape), "\\u%04x", c);
      out += escape;
    } else out += static_cast<char>(c);
  }
  return out + "\"";
}

// Texts of the A functions come in the ANSI code page (936 here).
std::string AnsiJson(const char* text) { return JsonText(Utf8(text)); }

// Writes one JSON object piece by piece to standard output, so it has to be the only command when
// the output is to be used as a file. The text buffers start zeroed, so a call that fails leaves
// an empty text and the JSON stays well formed.
void CommandFacts() {
  OSVERSIONINFOA version{};
  // GetVersionExA reads the size to learn which structure it was given and fails without it, so it
  // has to be set before the call.
  version.dwOSVersionInfoSize = sizeof(version);
  GetVersionExA(&version);
  char user[257] = {}, computer[MAX_COMPUTERNAME_LENGTH + 1] = {}, windows[MAX_PATH] = {};
  DWORD userSize = sizeof(user), computerSize = sizeof(computer);
  GetUserNameA(user, &userSize);
  GetComputerNameA(computer, &computerSize);
  GetWindowsDirectoryA(windows, MAX_PATH);
  MEMORYSTATUS memory{};
  memory.dwLength = sizeof(memory);
  GlobalMemoryStatus(&memory);

  std::printf("{\n  \"os\": {\"platformId\": %lu, \"major\": %lu, \"minor\": %lu, \"build\": %lu, "
              "\"servicePack\": %s},\n",
              version.dwPlatformId, version.dwMajorVersion, version.dwMinorVersion,
              version.dwBuildNumber & 0xFFFF, AnsiJson(version.szCSDVersion).c_str());
  std::printf("  \"userName\": %s,\n  \"computerName\": %s,\n", AnsiJson(user).c_str(),
              AnsiJson(computer).c_str());
  std::printf("  \"ansiCodePage\": %u,\n  \"windowsDirectory\": %s,\n", GetACP(),
              AnsiJson(windows).c_str());
  std::printf("  \"memory\": {\"memoryLoad\": %lu, \"totalPhysical\": %lu, \"availablePhysical\": %lu},\n",
              memory.dwMemoryLoad, static_cast<unsigned long>(memory.dwTotalPhys),
              static_cast<unsigned long>(memory.dwAvailPhys));
  std::printf("  \"environment\": {");
  char* block = GetEnvironmentStringsA();
  // Puts a comma before each entry except the first one printed, since JSON allows none after the
  // last. It is cleared after printing and not by index, because skipped entries must not leave a
  // comma behind. The two later lists start it over.
  bool first = true;
  // The block is a row of NUL-terminated texts closed by an empty one, such as "A=1\0B=2\0\0".
  // Adding the length plus 1 steps over each NUL, and the empty text ends the loop.
  for (const char* entry = block; entry && *entry; entry += strlen(entry) + 1) {
    const char* equals = std::strchr(entry + 1, '=');  // "=C:=C:\\" entries start with '='
    if (!equals || entry[0] == '=') continue;
    std::printf("%s\n    %s: %s", first ? "" : ",", AnsiJson(std::string(entry, equals).c_str()).c_str(),
                AnsiJson(equals + 1).c_str());
    first = false;
  }
  if (block) FreeEnvironmentStringsA(block);
  std::printf("\n  },\n  \"specialFolders\": {");
  const struct { const char* name; int csidl; } folders[] = {
      {"desktop", 0x00}, {"programs", 0x02}, {"personal", 0x05}, {"favorites", 0x06},
      {"startup", 0x07}, {"recent", 0x08}, {"sendto", 0x09}, {"startmenu", 0x0B},
      {"desktopdirectory", 0x10}, {"fonts", 0x14}, {"templates", 0x15},
      {"common_startmenu", 0x16}, {"common_programs", 0x17}, {"common_startup", 0x18},
      {"common_desktopdirectory", 0x19}, {"appdata", 0x1A}, {"local_appdata", 0x1C},
      {"common_favorites", 0x1F}, {"internet_cache", 0x20}, {"cookies", 0x21},
      {"history", 0x22}, {"common_appdata", 0x23}, {"windows", 0x24}, {"system", 0x25},
      {"program_files", 0x26}, {"profile", 0x28}};
  first = true;
  for (const auto& f : folders) {
    char path[MAX_PATH] = {};
    // FALSE asks for the folder without creating it, so taking the facts does not change the
    // system. A folder that cannot be found is left out of the object.
    if (!SHGetSpecialFolderPathA(nullptr, path, f.csidl, FALSE)) continue;
    std::printf("%s\n    \"%s\": %s", first ? "" : ",", f.name, AnsiJson(path).c_str());
    first = false;
  }
  std::printf("\n  },\n  \"services\": [");
  // The run state of the running Win32 services, which a disk does not hold.
  first = true;
  if (SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ENUMERATE_SERVICE)) {
    // Holds the records and also the texts that lpServiceName points to, so it has to live until
    // the loop below is done.
    std::vector<BYTE> buffer(0x10000);
    DWORD needed = 0, returned = 0, resume = 0;
    // If this call or the opening of the manager fails, nothing is printed between the brackets,
    // and the list of services is an empty array.
    if (EnumServicesStatusExA(manager, SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_ACTIVE, buffer.data(),
                              static_cast<DWORD>(buffer.size()), &needed, &returned, &resume, nullptr)) {
      const auto* list = reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSA*>(buffer.data());
      for (DWORD i = 0; i < returned; ++i) {
        std::printf("%s\n    {\"name\": %s, \"state\": %lu, \"pid\": %lu}", first ? "" : ",",
                    AnsiJson(list[i].lpServiceName).c_str(), list[i].ServiceStatusProcess.dwCurrentState,
                    list[i].ServiceStatusProcess.dwProcessId);
        first = false;
      }
    }
    CloseServiceHandle(manager);
  }
  std::printf("\n  ]\n}\n");
}

}  // namespace

int main(int argc, char** argv) {
  char path[MAX_PATH];
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string folder(path);
  // Keeps the last backslash, so the DLL's name can be added directly: "C:\talvor\host.exe"
  // becomes "C:\talvor\". The full path makes the load independent of the current folder.
  folder.resize(folder.find_last_of('\\') + 1);
  g_engine = LoadLibraryA((folder + "Talvor.dll").c_str());
  if (!g_engine) {
    std::printf("FAIL cannot load Talvor.dll (error %lu)\n", GetLastError());
    return 2;
  }
  HWND window = CreateHostWindow();
  if (!window) {
    std::printf("FAIL cannot create the host window\n");
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    std::string command = argv[i];
    // A command that needs an argument but stands last matches none of its branches and ends as an
    // unknown command with exit code 2. The ++i in those branches consumes the argument, so it is
    // not taken for a command itself.
    bool hasArg = i + 1 < argc;
    if (command == "exports") CommandExports();
    else if (command == "strings") CommandStrings();
    else if (command == "stop-at" && hasArg) g_window.stopAt = std::atoi(argv[++i]);
    else if (command == "load" && hasArg) CommandLoad(window, argv[++i]);
    else if (command == "list") CommandList();
    else if (command == "remove" && hasArg) CommandRemove(argv[++i]);
    else if (command == "report") CommandReport();
    else if (command == "facts") CommandFacts();
    else {
      std::printf("FAIL unknown command %s\n", command.c_str());
      return 2;
    }
    // Written out after each command, so the output of finished commands survives if a later one
    // crashes inside the engine.
    std::fflush(stdout);
  }
  DestroyWindow(window);
  return g_failures == 0 ? 0 : 1;
}

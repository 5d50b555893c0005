// talvor log: prints the engine's repair log ("Kovo.log" in the engine's folder).
#if defined(_WIN32)
#include <windows.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "commands.h"
#include "text_encoding.h"

namespace talvor_cli {
namespace {

#if defined(_WIN32)
// With length -1 the count includes the terminator, which the final resize removes: "abc" gives n
// = 4 and a string of 3. If the conversion fails, n is 0 and the single placeholder character is
// removed, leaving an empty string.
std::wstring Wide(const std::string& utf8) {
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
  std::wstring wide(n > 0 ? static_cast<size_t>(n) : 1, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &wide[0], n);
  wide.resize(wide.size() - 1);
  return wide;
}
#endif

std::FILE* OpenForReading(const std::string& path) {
#if defined(_WIN32)
  // The wide call is needed because the path is UTF-8, which a narrow fopen on Windows would read
  // in the ANSI code page.
  return _wfopen(Wide(path).c_str(), L"rb");
#else
  return std::fopen(path.c_str(), "rb");
#endif
}

}  // namespace

std::string RepairLogPath() {
#if defined(_WIN32)
  return EngineHomeFolder() + "\\Kovo.log";
#else
  return EngineHomeFolder() + "/Kovo.log";
#endif
}

// Answers 1 when the log was read, 0 when it does not exist and -1 when it cannot be read. After a
// read error the bytes may hold the part read so far.
int ReadRepairLog(std::string* bytes) {
  bytes->clear();
  // Cleared so that the ENOENT test, and the reason the log command prints, do not pick up an
  // older error.
  errno = 0;
  std::FILE* file = OpenForReading(RepairLogPath());
  if (!file) return errno == ENOENT ? 0 : -1;
  char chunk[65536];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof(chunk), file)) > 0) bytes->append(chunk, n);
  // fread answers 0 at the end and on an error alike; ferror tells them apart and must be asked
  // before the stream is closed.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  return failed ? -1 : 1;
}

std::string EngineHomeFolder() {
#if defined(_WIN32)
  // The engine keeps its files next to itself: the folder of the Talvor.dll
  // this program loaded, wherever the build put it.
  HMODULE engine = GetModuleHandleW(L"Talvor.dll");
  wchar_t path[MAX_PATH * 2];
  DWORD length = engine ? GetModuleFileNameW(engine, path, MAX_PATH * 2) : 0;
  // A length equal to the buffer size means the path was cut off. Then, as when the library is not
  // loaded, the built-in folder is used.
  if (length > 0 && length < MAX_PATH * 2) {
    std::wstring folder(path, length);
    const size_t slash = folder.find_last_of(L"\\/");
    folder = slash == std::wstring::npos ? std::wstring(L".") : folder.substr(0, slash);
    // The length is passed explicitly, so no terminator is counted and the result needs no
    // trimming.
    int n = WideCharToMultiByte(CP_UTF8, 0, folder.c_str(), static_cast<int>(folder.size()), nullptr, 0, nullptr,
                                nullptr);
    std::string utf8(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, folder.c_str(), static_cast<int>(folder.size()), &utf8[0], n, nullptr,
                        nullptr);
    return utf8;
  }
  return TALVOR_HOME_DIR;
#else
  const char* home = std::getenv("TALVOR_HOME");
  // An empty variable counts as unset; otherwise paths would start at the root.
  if (home && *home) return home;
  return TALVOR_HOME_DIR;
#endif
}

void RegisterLogCommand(CLI::App& app, int& exitCode) {
  CLI::App* command = app.add_subcommand("log", "Print the repair log (every change repairs made)");
  command->callback([&exitCode] {
    const std::string path = RepairLogPath();
    std::string bytes;
    const int read = ReadRepairLog(&bytes);
    // A missing log is a normal state: the note goes to standard error and the exit code is 0.
    if (read == 0) {
      PrintError("no repairs logged yet (" + path + " does not exist)");
      exitCode = 0;
      return;
    }
    if (read < 0) {
      PrintError("cannot read " + path + (errno ? ": " + std::string(std::strerror(errno)) : std::string()));
      exitCode = 1;
      return;
    }
    // Converted in one piece after reading, so a two-byte GBK character lying across two chunks is
    // not torn.
    PrintOut(GbkToUtf8(bytes));
    exitCode = 0;
  });
}

}  // namespace talvor_cli

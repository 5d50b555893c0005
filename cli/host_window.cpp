#include "host_window.h"

#if defined(_WIN32)
#include <windows.h>
#endif

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <csignal>
#include <cstdio>
#include <cstdint>
#include <string>

#include "talvor/talvor.h"
#include "text_encoding.h"

namespace talvor_cli {
namespace {

struct ProgressState {
  int position = 0;
  bool draw = false;
  bool drawn = false;
  size_t drawnLength = 0;
  std::string text;
};

ProgressState g_state;
#if defined(_WIN32)
// Set by the console's control handler, which Windows runs on a thread of its own.
volatile LONG g_stop = 0;

// The progress line is drawn by the scanning thread and taken away by the
// control handler's thread: one at a time.
class ConsoleLock {
 public:
  ConsoleLock() { EnterCriticalSection(Section()); }
  ~ConsoleLock() { LeaveCriticalSection(Section()); }
  ConsoleLock(const ConsoleLock&) = delete;
  ConsoleLock& operator=(const ConsoleLock&) = delete;

 private:
  static CRITICAL_SECTION* Section() {
    static CRITICAL_SECTION section;
    static const bool made = (InitializeCriticalSection(&section), true);
    (void)made;
    return &section;
  }
};
#else
volatile std::sig_atomic_t g_stop = 0;
volatile std::sig_atomic_t g_lineDrawn = 0;

// The first Ctrl-C asks the engine to stop after the stage it is in (it asks
// between stages); a second one ends the program at once.
void OnInterrupt(int) {
  if (g_stop) _exit(130);
  g_stop = 1;
  static const char kClear[] = "\r\033[K";
  static const char kMessage[] = "talvor: stopping after this stage (press Ctrl-C again to quit at once)\n";
  if (g_lineDrawn) (void)!write(STDERR_FILENO, kClear, sizeof(kClear) - 1);
  (void)!write(STDERR_FILENO, kMessage, sizeof(kMessage) - 1);
}
#endif

#if defined(_WIN32)
const char kStopping[] = "talvor: stopping after this stage (press Ctrl-C again to quit at once)";
#endif

void Draw() {
  if (!g_state.draw) return;
#if defined(_WIN32)
  ConsoleLock lock;
#endif
  int filled = g_state.position * 30 / 100;
  if (filled > 30) filled = 30;
  std::string line = "[" + std::string(static_cast<size_t>(filled), '#') +
                     std::string(static_cast<size_t>(30 - filled), '.') + "] ";
  char percent[8];
  std::snprintf(percent, sizeof(percent), "%3d%% ", g_state.position);
  line += percent + g_state.text;
#if defined(_WIN32)
  // The console gets the line as UTF-16, whatever its code page. It knows no
  // escape sequences: blanks wipe what is left of a longer line before (Chinese
  // characters take two columns).
  std::wstring wide(line.size() + 1, L'\0');
  int n = MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), &wide[0],
                              static_cast<int>(wide.size()));
  wide.resize(n > 0 ? static_cast<size_t>(n) : 0);
  size_t columns = 0;
  for (wchar_t c : wide) columns += c >= 0x2E80 ? 2 : 1;
  if (columns < g_state.drawnLength) wide.append(g_state.drawnLength - columns, L' ');
  g_state.drawnLength = columns;
  wide.insert(wide.begin(), L'\r');
  DWORD written = 0;
  std::fflush(stderr);
  if (!WriteConsoleW(GetStdHandle(STD_ERROR_HANDLE), wide.data(), static_cast<DWORD>(wide.size()),
                     &written, nullptr))
    std::fprintf(stderr, "\r%s", line.c_str());
#else
  std::fprintf(stderr, "\r%s\033[K", line.c_str());
  g_lineDrawn = 1;
#endif
  std::fflush(stderr);
  g_state.drawn = true;
}

// Takes the progress line off the terminal.
void EraseLine() {
#if defined(_WIN32)
  ConsoleLock lock;  // the same thread may hold it already: critical sections nest
#endif
  if (!g_state.drawn) return;
#if defined(_WIN32)
  std::wstring blank = L"\r" + std::wstring(g_state.drawnLength, L' ') + L"\r";
  DWORD written = 0;
  std::fflush(stderr);
  if (!WriteConsoleW(GetStdHandle(STD_ERROR_HANDLE), blank.data(), static_cast<DWORD>(blank.size()), &written,
                     nullptr))
    std::fprintf(stderr, "\n");
#else
  std::fprintf(stderr, "\r\033[K");
  g_lineDrawn = 0;
#endif
  std::fflush(stderr);
  g_state.drawn = false;
  g_state.drawnLength = 0;
}

// Answers the engine's progress messages and its stop question.
intptr_t AnswerEngine(unsigned int msg, uintptr_t wparam, intptr_t lparam, bool* handled) {
  *handled = true;
  switch (msg) {
    case TALVOR_MSG_PROGRESS_TEXT:
      g_state.text = GbkToUtf8(reinterpret_cast<const char*>(lparam));
      Draw();
      return 0;
    case TALVOR_MSG_PROGRESS_GET:
      return g_state.position;
    case TALVOR_MSG_PROGRESS_SET:
      g_state.position = static_cast<int>(wparam);
      Draw();
      return 0;
    case TALVOR_MSG_STOP_QUERY:
      return g_stop ? TALVOR_ANSWER_STOP : 0;
    default:
      *handled = false;
      return 0;
  }
}

#if defined(_WIN32)
// Windows runs this on a thread of its own. The first Ctrl-C asks the engine
// to stop after the stage it is in; a second one ends the program at once.
BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (InterlockedExchange(&g_stop, 1)) ExitProcess(130);
  ConsoleLock lock;
  EraseLine();
  std::fprintf(stderr, "%s\n", kStopping);
  std::fflush(stderr);
  return TRUE;
}

LRESULT CALLBACK HostWindowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  bool handled = false;
  intptr_t answer = AnswerEngine(msg, wparam, lparam, &handled);
  return handled ? answer : DefWindowProcA(hwnd, msg, wparam, lparam);
}

// A message-only window (parent HWND_MESSAGE): the engine sends it the
// progress and stop messages and needs nothing to be shown.
HWND HostWindow() {
  static HWND window = nullptr;
  if (window && IsWindow(window)) return window;
  HINSTANCE instance = GetModuleHandleA(nullptr);
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = HostWindowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = "TalvorCliHost";
  RegisterClassA(&windowClass);
  window = CreateWindowExA(0, "TalvorCliHost", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance,
                           nullptr);
  return window;
}
#else
intptr_t HostProc(void*, unsigned int msg, uintptr_t wparam, intptr_t lparam) {
  bool handled = false;
  return AnswerEngine(msg, wparam, lparam, &handled);
}
#endif

}  // namespace

void* InstallHostWindow(bool drawProgress) {
  g_state = ProgressState();
  g_state.draw = drawProgress;
#if defined(_WIN32)
  InterlockedExchange(&g_stop, 0);
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  return HostWindow();
#else
  g_stop = 0;
  g_lineDrawn = 0;
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  EngSetHostProc(&HostProc);
  return &g_state;
#endif
}

void FinishProgress() {
  EraseLine();
#if defined(_WIN32)
  SetConsoleCtrlHandler(OnConsoleControl, FALSE);
#else
  std::signal(SIGINT, SIG_DFL);
#endif
}

bool StopRequested() { return g_stop != 0; }

}  // namespace talvor_cli

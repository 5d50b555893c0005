#include "host_window.h"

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
  std::string text;
};

ProgressState g_state;
volatile std::sig_atomic_t g_stop = 0;

void OnInterrupt(int) { g_stop = 1; }

void Draw() {
  if (!g_state.draw) return;
  int filled = g_state.position * 30 / 100;
  if (filled > 30) filled = 30;
  std::fprintf(stderr, "\r[%s%s] %3d%% %s\033[K", std::string(static_cast<size_t>(filled), '#').c_str(),
               std::string(static_cast<size_t>(30 - filled), '.').c_str(), g_state.position,
               g_state.text.c_str());
  std::fflush(stderr);
  g_state.drawn = true;
}

#if !defined(_WIN32)
intptr_t HostProc(void* hwnd, unsigned int msg, uintptr_t wparam, intptr_t lparam) {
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
      return 0;
  }
}
#endif

}  // namespace

void* InstallHostWindow(bool drawProgress) {
  g_state = ProgressState();
  g_state.draw = drawProgress;
  g_stop = 0;
  std::signal(SIGINT, OnInterrupt);
#if defined(_WIN32)
  return nullptr;
#else
  EngSetHostProc(&HostProc);
  return &g_state;
#endif
}

void FinishProgress() {
  if (g_state.drawn) std::fprintf(stderr, "\n");
  g_state.drawn = false;
  std::signal(SIGINT, SIG_DFL);
}

bool StopRequested() { return g_stop != 0; }

}  // namespace talvor_cli

/*
 * Gives the rest of the program UTF-8 arguments and a UTF-8 console; outside Windows argv is
 * passed on unchanged and the console is left alone.
 */
#include "text_encoding.h"

#if defined(_WIN32)
#include <windows.h>
#include <shellapi.h>
#endif

namespace talvor_cli {

#if defined(_WIN32)
std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) {
    // The length -1 makes n count the terminating zero, so "ab" gives n = 3 and a 2-byte string; a
    // failed conversion gives 0 and an empty argument.
    int n = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string arg(n > 0 ? static_cast<size_t>(n - 1) : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, &arg[0], n, nullptr, nullptr);
    args.push_back(arg);
  }
  LocalFree(wide);
  return args;
}

void PrepareConsoleForUtf8() { SetConsoleOutputCP(CP_UTF8); }
#else
std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void PrepareConsoleForUtf8() {}
#endif

}  // namespace talvor_cli

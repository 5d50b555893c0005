#include "text_encoding.h"

#if defined(_WIN32)
#include <windows.h>
#include <shellapi.h>
#else
#include <iconv.h>
#endif

namespace talvor_cli {
namespace {

#if defined(_WIN32)
std::string Convert(const std::string& text, UINT from, UINT to) {
  if (text.empty()) return text;
  int wide = MultiByteToWideChar(from, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(wide), L'\0');
  MultiByteToWideChar(from, 0, text.data(), static_cast<int>(text.size()), &w[0], wide);
  int n = WideCharToMultiByte(to, 0, w.data(), wide, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(to, 0, w.data(), wide, &out[0], n, nullptr, nullptr);
  return out;
}
#else
// Converts with iconv; a byte that cannot be converted becomes '?'.
std::string Convert(const std::string& text, const char* from, const char* to) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return text;
  std::string out;
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  char chunk[1024];
  while (inLeft > 0) {
    char* outPtr = chunk;
    size_t outLeft = sizeof(chunk);
    size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    out.append(chunk, sizeof(chunk) - outLeft);
    if (rc == static_cast<size_t>(-1) && outLeft == sizeof(chunk)) {
      out += '?';
      ++in;
      --inLeft;
    }
  }
  iconv_close(cd);
  return out;
}
#endif

}  // namespace

#if defined(_WIN32)
std::string GbkToUtf8(const std::string& gbk) { return Convert(gbk, 936, CP_UTF8); }
std::string Utf8ToGbk(const std::string& utf8) { return Convert(utf8, CP_UTF8, 936); }
#else
std::string GbkToUtf8(const std::string& gbk) { return Convert(gbk, "GBK", "UTF-8"); }
std::string Utf8ToGbk(const std::string& utf8) { return Convert(utf8, "UTF-8", "GBK"); }
#endif

#if defined(_WIN32)
std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) {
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

// Code-page conversions through the Win32 code-page functions: GBK (code page
// 936) is the engine's text whatever the system's ANSI code page is.
#include "platform/win32/win32_api.h"

#include <string>

#include "platform/codepage.h"
#include "platform/win32/win32_text.h"

namespace talvor::platform {
namespace {

constexpr UINT kGbk = 936;

std::wstring ToWide(UINT codePage, const std::string& text) {
  if (text.empty()) return std::wstring();
  int n = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
  return out;
}

std::string FromWide(UINT codePage, const wchar_t* text, size_t size) {
  if (size == 0) return std::string();
  // UTF-8 takes no default character; every other code page replaces what it
  // cannot show with '?'.
  const char* fallback = codePage == CP_UTF8 ? nullptr : "?";
  int n = WideCharToMultiByte(codePage, 0, text, static_cast<int>(size), nullptr, 0, fallback, nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(codePage, 0, text, static_cast<int>(size), &out[0], n, fallback, nullptr);
  return out;
}

}  // namespace

std::u16string GbkToUtf16(const std::string& gbk) {
  std::wstring wide = ToWide(kGbk, gbk);
  return std::u16string(wide.begin(), wide.end());
}

std::string Utf16ToGbk(const std::u16string& utf16) {
  std::wstring wide(utf16.begin(), utf16.end());
  return FromWide(kGbk, wide.data(), wide.size());
}

std::string GbkToUtf8(const std::string& gbk) {
  std::wstring wide = ToWide(kGbk, gbk);
  return FromWide(CP_UTF8, wide.data(), wide.size());
}

std::string Utf8ToGbk(const std::string& utf8) {
  std::wstring wide = ToWide(CP_UTF8, utf8);
  return FromWide(kGbk, wide.data(), wide.size());
}

namespace win32 {

std::wstring AnsiToWide(const std::string& text) { return ToWide(CP_ACP, text); }

std::string WideToAnsi(const wchar_t* text) {
  if (!text) return std::string();
  return FromWide(CP_ACP, text, wcslen(text));
}

}  // namespace win32
}  // namespace talvor::platform

// Small helpers of the Win32 backend: buffers that grow until a call fits.
#pragma once

#include "platform/win32/win32_api.h"

#include <string>

namespace talvor::platform::win32 {

// Calls `fill(buffer, size)` (which returns the length it needs or wrote, as
// the A functions of the Win32 API do) with a growing buffer and returns the
// text. A result of 0 gives an empty text.
template <typename Fill>
std::string GrowingText(Fill fill, DWORD firstSize = MAX_PATH) {
  std::string buffer(firstSize, '\0');
  for (int attempt = 0; attempt < 16; ++attempt) {
    DWORD n = fill(&buffer[0], static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::string();
    if (n < buffer.size()) {
      buffer.resize(n);
      return buffer;
    }
    size_t grown = buffer.size() * 2;
    if (static_cast<size_t>(n) + 1 > grown) grown = static_cast<size_t>(n) + 1;
    buffer.assign(grown, '\0');
  }
  return std::string();
}

// The UTF-16 form of an ANSI path, for the shell and COM calls that only take wide text.
std::wstring AnsiToWide(const std::string& text);
std::string WideToAnsi(const wchar_t* text);

}  // namespace talvor::platform::win32

#include "system/display_text.h"

namespace talvor {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool IsUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

void AppendByteEscape(std::string& out, unsigned char c) {
  out += "\\x";
  out += kHexDigits[c >> 4];
  out += kHexDigits[c & 0xF];
}

std::string Escape(const std::string& text, bool showCodePoints) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!IsControl(c)) {
      out += static_cast<char>(c);
      continue;
    }
    if (c == 0x7F) {
      const size_t length = CodePointEscapeLength(text, i);
      if (length) {
        if (showCodePoints)
          out += "\\u{" + text.substr(i + 1, length - 2) + "}";
        else
          out += text.substr(i, length);
        i += length - 1;
        continue;
      }
    }
    AppendByteEscape(out, c);
  }
  return out;
}

}  // namespace

size_t CodePointEscapeLength(const std::string& text, size_t pos) {
  if (pos >= text.size() || static_cast<unsigned char>(text[pos]) != 0x7F) return 0;
  size_t digits = 0;
  while (digits < 6 && pos + 1 + digits < text.size() && IsUpperHex(text[pos + 1 + digits])) ++digits;
  if (digits < 4 || pos + 1 + digits >= text.size() || text[pos + 1 + digits] != ';') return 0;
  return digits + 2;
}

std::string DisplayText(const std::string& text) { return Escape(text, true); }

std::string EscapeControls(const std::string& text) { return Escape(text, false); }

}  // namespace talvor

/*
 * Converts text between UTF-8, UTF-16 and the engine's escape notation, and folds and compares
 * names by their ASCII letters. The strict DecodeUtf8 sits under validation, stepping through code
 * points and conversion to UTF-16, so these agree on what is malformed. They differ in what
 * follows: IsValidUtf8 and NextUtf8CodePoint report it, while Utf8ToUtf16 puts U+FFFD in its place
 * and goes on. In the other direction AppendUtf8 writes the bytes for Utf16ToUtf8 and
 * AppendUtf8CodePoint. No function keeps state between calls.
 */
#include "platform/machine/unicode_text.h"

#include <cstdint>

namespace talvor::machine {
namespace {

// Decodes one UTF-8 sequence at `i`; false when it is malformed.
bool DecodeUtf8(const std::string& s, size_t* i, uint32_t* cp) {
  unsigned char c = static_cast<unsigned char>(s[*i]);
  int extra;
  uint32_t value;
  if (c < 0x80) {
    *cp = c;
    ++*i;
    return true;
  } else if ((c & 0xE0) == 0xC0) {
    extra = 1;
    value = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    extra = 2;
    value = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    extra = 3;
    value = c & 0x07;
  } else {
    return false;
  }
  // The last byte of the sequence is at *i + extra and must exist. A three-byte lead as the final
  // byte of the text is refused here, before the loop reads past the end.
  if (*i + extra >= s.size()) return false;
  for (int k = 1; k <= extra; ++k) {
    unsigned char t = static_cast<unsigned char>(s[*i + k]);
    if ((t & 0xC0) != 0x80) return false;
    // Each continuation byte adds six bits: E4 BD A0 starts as 0x4, becomes 0x13D and ends as
    // 0x4F60.
    value = (value << 6) | (t & 0x3F);
  }
  // Smallest value allowed for each number of continuation bytes. C0 80 decodes to 0 with one such
  // byte, below 0x80, and is refused as an overlong form. `*i` and `*cp` are written only after
  // this test, so a failed call leaves both alone.
  static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  if (value < kMin[extra] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
    return false;
  *i += extra + 1;
  *cp = value;
  return true;
}

// Does no range check. A surrogate passed in would become three bytes that DecodeUtf8 refuses,
// which is why Utf16ToUtf8 replaces lone ones first.
void AppendUtf8(uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

void AppendCodePointEscape(uint32_t codePoint, std::string* out) {
  static const char kDigits[] = "0123456789ABCDEF";
  char digits[8];
  int count = 0;
  // Digits are collected lowest first, at least four of them, and written out backwards: 0x7F
  // gives F, 7, 0, 0 and comes out as 007F.
  for (uint32_t rest = codePoint; rest != 0 || count < 4; rest >>= 4) digits[count++] = kDigits[rest & 0xF];
  out->push_back(kCodePointEscape);
  while (count > 0) out->push_back(digits[--count]);
  out->push_back(';');
}

bool ParseCodePointEscape(const std::string& text, size_t at, uint32_t* codePoint,
                          size_t* length) {
  if (at >= text.size() || text[at] != kCodePointEscape) return false;
  uint32_t value = 0;
  size_t digits = 0;
  size_t i = at + 1;
  // Stops after six digits, so a seventh stands where the ';' is expected and the escape is
  // refused. Lower-case digits end the run too.
  for (; i < text.size() && digits < 6; ++i, ++digits) {
    const char c = text[i];
    if (c >= '0' && c <= '9')
      value = (value << 4) | static_cast<uint32_t>(c - '0');
    else if (c >= 'A' && c <= 'F')
      value = (value << 4) | static_cast<uint32_t>(c - 'A' + 10);
    else
      break;
  }
  if (digits < 4 || i >= text.size() || text[i] != ';' || value > 0x10FFFF) return false;
  *codePoint = value;
  *length = i + 1 - at;
  return true;
}

size_t FindOutsideEscapes(const std::string& text, char c, size_t from) {
  for (size_t i = from; i < text.size(); ++i) {
    uint32_t codePoint;
    size_t length;
    // The step plus the loop's own ++i lands just behind the ';'. A 0x7F byte that starts no
    // escape is compared like any other byte.
    if (ParseCodePointEscape(text, i, &codePoint, &length))
      i += length - 1;
    else if (text[i] == c)
      return i;
  }
  return std::string::npos;
}

bool NextUtf8CodePoint(const std::string& text, size_t* at, uint32_t* codePoint) {
  return DecodeUtf8(text, at, codePoint);
}

void AppendUtf8CodePoint(uint32_t codePoint, std::string* out) { AppendUtf8(codePoint, out); }

bool IsValidUtf8(const std::string& text) {
  size_t i = 0;
  uint32_t cp;
  while (i < text.size())
    if (!DecodeUtf8(text, &i, &cp)) return false;
  return true;
}

std::string Utf16ToUtf8(const std::u16string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      u = 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      u = 0xFFFD;
    }
    AppendUtf8(u, &out);
  }
  return out;
}

std::u16string Utf8ToUtf16(const std::string& text) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    uint32_t cp;
    if (!DecodeUtf8(text, &i, &cp)) {
      // DecodeUtf8 did not move `i`, so one byte is skipped here or the loop would not end. A
      // cut-off E4 BD therefore yields two U+FFFD.
      cp = 0xFFFD;
      ++i;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::u16string Utf16LeBytesToText(const std::string& bytes) {
  std::u16string out(bytes.size() / 2, u'\0');
  // Without the unsigned casts a low byte of 0x80 or more could sign-extend and overwrite the high
  // byte.
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                   (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  return out;
}

std::string Utf16TextToLeBytes(const std::u16string& text) {
  std::string out(text.size() * 2, '\0');
  for (size_t i = 0; i < text.size(); ++i) {
    out[2 * i] = static_cast<char>(text[i] & 0xFF);
    out[2 * i + 1] = static_cast<char>(text[i] >> 8);
  }
  return out;
}

bool IsPlainAscii(const std::string& text) {
  // The loop variable is unsigned on purpose: as a signed char, a byte of 0x80 or more would be
  // negative and pass the test.
  for (unsigned char c : text)
    if (c >= 0x7F) return false;
  return true;
}

std::string LowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::string UpperAscii(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

bool EqualsNoCase(const std::string& a, const std::string& b) {
  // Folding keeps the length, so texts of different length cannot be equal.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace talvor::machine

#include "host_text.h"

#include <functional>
#include <sstream>
#include <string_view>
#include <vector>

#include "host_engine_text.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <iconv.h>
#endif

#include <cstdint>
#include <cstdio>

namespace talvor_host {
namespace {

constexpr unsigned char kEscape = 0x7F;

void AppendUtf8(std::string* out, uint32_t cp) {
  if (cp < 0x80) {
    *out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out += static_cast<char>(0xC0 | (cp >> 6));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out += static_cast<char>(0xE0 | (cp >> 12));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (cp >> 18));
    *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes the UTF-8 sequence at text[*pos]; an invalid sequence answers
// false and moves on by one byte.
bool NextCodePoint(const std::string& text, size_t* pos, uint32_t* cp) {
  const unsigned char lead = static_cast<unsigned char>(text[*pos]);
  size_t length = 0;
  uint32_t value = 0, minimum = 0;
  if (lead < 0x80) {
    *cp = lead;
    ++*pos;
    return true;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    ++*pos;
    return false;
  }
  if (*pos + length > text.size()) {
    ++*pos;
    return false;
  }
  for (size_t i = 1; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[*pos + i]);
    if ((c & 0xC0) != 0x80) {
      ++*pos;
      return false;
    }
    value = (value << 6) | (c & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    ++*pos;
    return false;
  }
  *cp = value;
  *pos += length;
  return true;
}

// The escape at gbk[pos] (which holds 0x7F): its code point and length, or
// false when the bytes there do not have the escape's shape.
bool ParseEscape(const std::string& gbk, size_t pos, uint32_t* cp, size_t* length) {
  size_t digits = 0;
  uint32_t value = 0;
  while (digits < 6 && pos + 1 + digits < gbk.size()) {
    const char c = gbk[pos + 1 + digits];
    if (c >= '0' && c <= '9') value = value * 16 + static_cast<uint32_t>(c - '0');
    else if (c >= 'A' && c <= 'F') value = value * 16 + static_cast<uint32_t>(c - 'A' + 10);
    else break;
    ++digits;
  }
  if (digits < 4 || pos + 1 + digits >= gbk.size() || gbk[pos + 1 + digits] != ';') return false;
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  *cp = value;
  *length = digits + 2;
  return true;
}

void AppendEscape(std::string* out, uint32_t cp) {
  char text[16];
  std::snprintf(text, sizeof(text), "\x7F%04X;", static_cast<unsigned>(cp));
  *out += text;
}

#if defined(_WIN32)
std::string GbkRunToUtf8(const std::string& gbk) {
  if (gbk.empty()) return gbk;
  int wide = MultiByteToWideChar(936, 0, gbk.data(), static_cast<int>(gbk.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(wide), L'\0');
  MultiByteToWideChar(936, 0, gbk.data(), static_cast<int>(gbk.size()), &w[0], wide);
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, &out[0], n, nullptr, nullptr);
  return out;
}

// The GBK bytes of one code point, false when GBK has none.
bool CodePointToGbk(uint32_t cp, std::string* out) {
  wchar_t w[2];
  int units = 1;
  if (cp >= 0x10000) {
    w[0] = static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
    w[1] = static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    units = 2;
  } else {
    w[0] = static_cast<wchar_t>(cp);
  }
  char bytes[8];
  BOOL usedDefault = FALSE;
  int n = WideCharToMultiByte(936, WC_NO_BEST_FIT_CHARS, w, units, bytes, sizeof(bytes), nullptr,
                              &usedDefault);
  if (n <= 0 || usedDefault) return false;
  out->append(bytes, static_cast<size_t>(n));
  return true;
}
#else
// One iconv converter per direction and thread.
class Converter {
 public:
  Converter(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
  ~Converter() {
    if (Valid()) iconv_close(m_cd);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool Valid() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
  iconv_t Reset() {
    iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
    return m_cd;
  }

 private:
  iconv_t m_cd;
};

// One stretch of GBK bytes through iconv; a byte it cannot convert becomes
// '?' and the conversion goes on after it.
void ConvertGbkStretch(const char* bytes, size_t size, std::string* out) {
  thread_local Converter converter("UTF-8", "GBK");
  if (!converter.Valid()) {
    out->append(bytes, size);
    return;
  }
  iconv_t cd = converter.Reset();
  char* in = const_cast<char*>(bytes);
  size_t inLeft = size;
  char chunk[1024];
  while (inLeft > 0) {
    char* outPtr = chunk;
    size_t outLeft = sizeof(chunk);
    size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    out->append(chunk, sizeof(chunk) - outLeft);
    if (rc == static_cast<size_t>(-1) && outLeft == sizeof(chunk)) {
      *out += '?';
      ++in;
      --inLeft;
    }
  }
}

// ASCII stands for itself; only the stretches holding double-byte
// characters go through iconv, and the short ones are kept: the labels of
// detail lines ("文件路径:" ...) repeat for every item while the paths after
// them differ. A byte after one below 0x80 always starts a character (it
// cannot be a trail byte), so a stretch ends before two such bytes in a row
// and converts exactly as within the whole text.
std::string GbkRunToUtf8(const std::string& gbk) {
  constexpr size_t kKeptStretches = 256, kKeptLength = 32;
  thread_local std::vector<std::pair<std::string, std::string>> kept(kKeptStretches);
  std::string out;
  out.reserve(gbk.size() + gbk.size() / 2);
  const size_t n = gbk.size();
  size_t i = 0;
  while (i < n) {
    size_t j = i;
    while (j < n && static_cast<unsigned char>(gbk[j]) < 0x80) ++j;
    out.append(gbk, i, j - i);
    if (j == n) break;
    i = j;
    for (++j; j < n && !(static_cast<unsigned char>(gbk[j]) < 0x80 && static_cast<unsigned char>(gbk[j - 1]) < 0x80);)
      ++j;
    // The ASCII byte that ended the stretch stays in it (it may be a trail).
    const size_t size = j - i;
    if (size <= kKeptLength) {
      const std::string_view stretch(gbk.data() + i, size);
      auto& slot = kept[std::hash<std::string_view>()(stretch) % kKeptStretches];
      if (slot.first != stretch) {
        slot.first.assign(stretch);
        slot.second.clear();
        ConvertGbkStretch(stretch.data(), stretch.size(), &slot.second);
      }
      out += slot.second;
    } else {
      ConvertGbkStretch(gbk.data() + i, size, &out);
    }
    i = j;
  }
  return out;
}

bool CodePointToGbk(uint32_t cp, std::string* out) {
  thread_local Converter converter("GBK", "UTF-8");
  if (!converter.Valid()) return false;
  std::string utf8;
  AppendUtf8(&utf8, cp);
  iconv_t cd = converter.Reset();
  char* in = &utf8[0];
  size_t inLeft = utf8.size();
  char bytes[16];
  char* outPtr = bytes;
  size_t outLeft = sizeof(bytes);
  if (iconv(cd, &in, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1) || inLeft != 0) return false;
  out->append(bytes, sizeof(bytes) - outLeft);
  return true;
}
#endif

}  // namespace

namespace {
// Text below 0x7F reads the same in GBK and UTF-8 and holds no escape.
bool IsPlainAscii(const std::string& text) {
  for (unsigned char c : text)
    if (c >= kEscape) return false;
  return true;
}
}  // namespace

static std::string GbkToUtf8Now(const std::string& gbk);

std::string GbkToUtf8(std::string gbk) {
  if (IsPlainAscii(gbk)) return gbk;
  // A host shows the same texts for many items (level names, repair
  // methods, advice lines): their conversions are kept, a bounded number
  // of short ones per thread, each in the slot its content hashes to, so
  // that the texts only one item shows push out one kept text each rather
  // than all of them.
  constexpr size_t kKeptTexts = 1024, kKeptLength = 256;
  if (gbk.size() > kKeptLength) return GbkToUtf8Now(gbk);
  thread_local std::vector<std::pair<std::string, std::string>> kept(kKeptTexts);
  auto& slot = kept[std::hash<std::string>()(gbk) % kKeptTexts];
  if (slot.first != gbk) {
    slot.second = GbkToUtf8Now(gbk);
    slot.first = std::move(gbk);
  }
  return slot.second;
}

static std::string GbkToUtf8Now(const std::string& gbk) {
  std::string out;
  size_t start = 0;
  for (size_t pos = 0; pos < gbk.size(); ++pos) {
    // 0x7F is never a trail byte in GBK: every one starts an escape or
    // stands for itself.
    if (static_cast<unsigned char>(gbk[pos]) != kEscape) continue;
    out += GbkRunToUtf8(gbk.substr(start, pos - start));
    uint32_t cp = 0;
    size_t length = 0;
    if (ParseEscape(gbk, pos, &cp, &length)) {
      AppendUtf8(&out, cp);
      pos += length - 1;
    } else {
      out += static_cast<char>(kEscape);
    }
    start = pos + 1;
  }
  out += GbkRunToUtf8(gbk.substr(start));
  return out;
}

std::string Utf8ToGbk(const std::string& utf8) {
  if (IsPlainAscii(utf8)) return utf8;
  std::string out;
  size_t pos = 0;
  while (pos < utf8.size()) {
    uint32_t cp = 0;
    if (!NextCodePoint(utf8, &pos, &cp)) {
      out += '?';
    } else if (cp == kEscape) {
      AppendEscape(&out, cp);
    } else if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (!CodePointToGbk(cp, &out)) {
      AppendEscape(&out, cp);
    }
  }
  return out;
}

std::string DisplayText(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t pos = 0; pos < utf8.size(); ++pos) {
    // Runs of printable text are copied at once.
    size_t plain = pos;
    while (plain < utf8.size()) {
      const unsigned char b = static_cast<unsigned char>(utf8[plain]);
      if (b < 0x20 || b == 0x7F || b == 0xC2) break;
      ++plain;
    }
    if (plain > pos) {
      out.append(utf8, pos, plain - pos);
      pos = plain;
      if (pos == utf8.size()) break;
    }
    const unsigned char c = static_cast<unsigned char>(utf8[pos]);
    unsigned shown = 0x100;
    if (c < 0x20 || c == 0x7F) shown = c;
    // U+0080-U+009F: the C1 controls, some of which terminals obey.
    else if (c == 0xC2 && pos + 1 < utf8.size() && static_cast<unsigned char>(utf8[pos + 1]) >= 0x80 &&
             static_cast<unsigned char>(utf8[pos + 1]) <= 0x9F)
      shown = static_cast<unsigned char>(utf8[++pos]);
    if (shown == 0x100) {
      out += static_cast<char>(c);
      continue;
    }
    char text[8];
    std::snprintf(text, sizeof(text), "\\x%02X", shown);
    out += text;
  }
  return out;
}

size_t DisplayWidth(const std::string& utf8) {
  size_t columns = 0, pos = 0;
  while (pos < utf8.size()) {
    uint32_t cp = 0;
    if (!NextCodePoint(utf8, &pos, &cp)) {
      ++columns;
      continue;
    }
    const bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
                      (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                      (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
                      (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1F64F) ||
                      (cp >= 0x1F900 && cp <= 0x1F9FF) || (cp >= 0x20000 && cp <= 0x3FFFD);
    columns += wide ? 2 : 1;
  }
  return columns;
}

}  // namespace talvor_host

namespace talvor_host {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream stream(text);
  std::string line;
  while (std::getline(stream, line))
    if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace talvor_host

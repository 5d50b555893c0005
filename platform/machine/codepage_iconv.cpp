// Code-page conversions: GBK (code page 936) is the engine's text; the machine
// stores UTF-16 (registry, shortcuts, version data) and UTF-8 (host file
// names, machine.json).
//
// Every conversion from the machine's Unicode text keeps what GBK cannot hold
// as the code-point escape of unicode_text.h, and every conversion back turns
// the escape into the character again, so a name or a value read, moved and
// written back is the stored text exactly. The GBK forms come from iconv, one
// character at a time, and are kept in per-thread tables; a character counts
// as GBK only when its GBK form converts back to the same character, so no two
// stored names can ever meet in one engine name.
#include <iconv.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/machine/unicode_text.h"

namespace talvor::platform {
namespace {

using machine::AppendCodePointEscape;
using machine::AppendUtf8CodePoint;
using machine::kCodePointEscape;
using machine::NextUtf8CodePoint;
using machine::ParseCodePointEscape;

constexpr uint32_t kUnknown = 0;
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kOneByte = 0x10000;  // flag of a table entry: the low byte alone
constexpr uint32_t kTwoBytes = 0x20000;  // flag: the low 16 bits, lead byte first
constexpr uint32_t kReplacement = 0xFFFD;

bool IsLead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
bool IsTrail(unsigned char c) { return c >= 0x40 && c <= 0xFE && c != 0x7F; }

class Iconv {
 public:
  Iconv(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
  ~Iconv() {
    if (m_cd != reinterpret_cast<iconv_t>(-1)) iconv_close(m_cd);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;

  // The whole input converted, or false when any of it does not convert.
  bool Convert(const char* data, size_t size, std::string* out) {
    if (m_cd == reinterpret_cast<iconv_t>(-1)) return false;
    iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
    char buffer[16];
    char* in = const_cast<char*>(data);
    size_t inLeft = size;
    char* to = buffer;
    size_t toLeft = sizeof buffer;
    if (iconv(m_cd, &in, &inLeft, &to, &toLeft) == static_cast<size_t>(-1) || inLeft != 0) return false;
    if (iconv(m_cd, nullptr, nullptr, &to, &toLeft) == static_cast<size_t>(-1)) return false;
    out->assign(buffer, sizeof buffer - toLeft);
    return true;
  }

 private:
  iconv_t m_cd;
};

// The GBK forms of the characters met so far, both ways.
class GbkTables {
 public:
  static GbkTables& ForThread() {
    thread_local GbkTables tables;
    return tables;
  }

  // Appends the GBK form of a code point, or its escape.
  void AppendGbk(uint32_t cp, std::string* out) {
    if (cp < 0x7F) {
      out->push_back(static_cast<char>(cp));
      return;
    }
    const uint32_t entry = cp != 0x7F && cp < 0x10000 ? GbkOf(cp) : kNone;
    if (entry == kNone) {
      AppendCodePointEscape(cp, out);
    } else if (entry & kTwoBytes) {
      out->push_back(static_cast<char>((entry >> 8) & 0xFF));
      out->push_back(static_cast<char>(entry & 0xFF));
    } else {
      out->push_back(static_cast<char>(entry & 0xFF));
    }
  }

  // The code point of the GBK character at text[*at], moving *at behind it.
  // An escape gives its code point; bytes that are no GBK character give '?'
  // and move one byte on.
  uint32_t NextCodePoint(const std::string& text, size_t* at) {
    const unsigned char c = static_cast<unsigned char>(text[*at]);
    if (c < 0x80) {
      uint32_t cp = c;
      size_t length = 1;
      if (c == static_cast<unsigned char>(kCodePointEscape) && !ParseCodePointEscape(text, *at, &cp, &length))
        length = 1;
      *at += length;
      return cp;
    }
    if (IsLead(c) && *at + 1 < text.size() && IsTrail(static_cast<unsigned char>(text[*at + 1]))) {
      const uint32_t cp = UnicodeOfPair(c, static_cast<unsigned char>(text[*at + 1]));
      if (cp != kNone) {
        *at += 2;
        return cp;
      }
    }
    const uint32_t cp = UnicodeOfByte(c);
    ++*at;
    return cp == kNone ? '?' : cp;
  }

 private:
  GbkTables() : m_toGbk(0x10000, kUnknown), m_fromPair(126 * 256, kUnknown), m_fromByte(128, kUnknown) {}

  static std::string Utf16Le(uint32_t cp) {
    return std::string{static_cast<char>(cp & 0xFF), static_cast<char>(cp >> 8)};
  }
  static uint32_t FromUtf16Le(const std::string& bytes) {
    if (bytes.size() != 2) return kNone;
    const uint32_t cp = static_cast<unsigned char>(bytes[0]) | static_cast<unsigned char>(bytes[1]) << 8;
    return cp >= 0xD800 && cp <= 0xDFFF ? kNone : cp;
  }

  uint32_t GbkOf(uint32_t cp) {
    uint32_t& entry = m_toGbk[cp];
    if (entry != kUnknown) return entry;
    entry = kNone;
    if (cp >= 0xD800 && cp <= 0xDFFF) return entry;
    const std::string unit = Utf16Le(cp);
    std::string gbk, back;
    if (!m_encode.Convert(unit.data(), unit.size(), &gbk) || gbk.empty() || gbk.size() > 2) return entry;
    if (!m_decode.Convert(gbk.data(), gbk.size(), &back) || back != unit) return entry;
    entry = gbk.size() == 2 ? kTwoBytes | static_cast<unsigned char>(gbk[0]) << 8 | static_cast<unsigned char>(gbk[1])
                            : kOneByte | static_cast<unsigned char>(gbk[0]);
    return entry;
  }

  uint32_t UnicodeOfPair(unsigned char lead, unsigned char trail) {
    uint32_t& entry = m_fromPair[(lead - 0x81) * 256 + trail];
    if (entry == kUnknown) {
      const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      std::string unit;
      entry = m_decode.Convert(pair, 2, &unit) ? FromUtf16Le(unit) : kNone;
    }
    return entry;
  }

  uint32_t UnicodeOfByte(unsigned char c) {
    uint32_t& entry = m_fromByte[c - 0x80];
    if (entry == kUnknown) {
      const char byte = static_cast<char>(c);
      std::string unit;
      entry = m_decode.Convert(&byte, 1, &unit) ? FromUtf16Le(unit) : kNone;
    }
    return entry;
  }

  Iconv m_encode{"GBK", "UTF-16LE"};
  Iconv m_decode{"UTF-16LE", "GBK"};
  std::vector<uint32_t> m_toGbk;     // by BMP code point
  std::vector<uint32_t> m_fromPair;  // by (lead - 0x81) * 256 + trail
  std::vector<uint32_t> m_fromByte;  // by byte - 0x80
};

void AppendUtf16(uint32_t cp, std::u16string* out) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out->push_back(static_cast<char16_t>(cp));
  }
}

}  // namespace

// Plain ASCII (below 0x7F, where the escape begins) is the same text in GBK,
// UTF-8 and UTF-16: most names and texts are, and skip the tables.
std::u16string GbkToUtf16(const std::string& gbk) {
  if (machine::IsPlainAscii(gbk)) return std::u16string(gbk.begin(), gbk.end());
  GbkTables& tables = GbkTables::ForThread();
  std::u16string out;
  out.reserve(gbk.size());
  // An escaped lone surrogate comes back as that unit, so that UTF-16 that
  // was not well formed is kept as stored, too.
  for (size_t at = 0; at < gbk.size();) AppendUtf16(tables.NextCodePoint(gbk, &at), &out);
  return out;
}

std::string Utf16ToGbk(const std::u16string& utf16) {
  GbkTables& tables = GbkTables::ForThread();
  std::string out;
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size(); ++i) {
    uint32_t cp = utf16[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF)
      cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[++i] - 0xDC00);
    tables.AppendGbk(cp, &out);
  }
  return out;
}

std::string GbkToUtf8(const std::string& gbk) {
  if (machine::IsPlainAscii(gbk)) return gbk;
  GbkTables& tables = GbkTables::ForThread();
  std::string out;
  out.reserve(gbk.size());
  for (size_t at = 0; at < gbk.size();) {
    uint32_t cp = tables.NextCodePoint(gbk, &at);
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = kReplacement;  // UTF-8 has no lone surrogates
    AppendUtf8CodePoint(cp, &out);
  }
  return out;
}

std::string Utf8ToGbk(const std::string& utf8) {
  if (machine::IsPlainAscii(utf8)) return utf8;
  GbkTables& tables = GbkTables::ForThread();
  std::string out;
  out.reserve(utf8.size());
  for (size_t at = 0; at < utf8.size();) {
    uint32_t cp;
    if (NextUtf8CodePoint(utf8, &at, &cp)) {
      tables.AppendGbk(cp, &out);
    } else {
      out.push_back('?');
      ++at;
    }
  }
  return out;
}

}  // namespace talvor::platform

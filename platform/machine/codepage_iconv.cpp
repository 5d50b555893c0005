// Code-page conversions through iconv: GBK (code page 936) is the engine's text.
#include <iconv.h>

#include <cerrno>
#include <string>

#include "platform/codepage.h"

namespace talvor::platform {
namespace {

// Converts `in` from one encoding to another; an input sequence that cannot be
// converted is replaced by `replacement` (already in the target encoding) and
// the conversion goes on one byte later.
// One converter per direction and thread, opened on first use: opening a
// converter costs far more than a short conversion.
class Converter {
 public:
  Converter(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
  ~Converter() {
    if (Valid()) iconv_close(m_cd);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool Valid() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
  // The converter in its initial shift state.
  iconv_t Reset() {
    iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
    return m_cd;
  }

 private:
  iconv_t m_cd;
};

std::string Convert(Converter& converter, const char* data, size_t size,
                    const std::string& replacement, size_t unit) {
  if (!converter.Valid()) return std::string();
  iconv_t cd = converter.Reset();
  std::string out;
  out.resize(size * 4 + 16);
  char* inPtr = const_cast<char*>(data);
  size_t inLeft = size;
  char* outPtr = &out[0];
  size_t outLeft = out.size();
  while (inLeft > 0) {
    size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    if (rc != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      size_t used = out.size() - outLeft;
      out.resize(out.size() * 2);
      outPtr = &out[used];
      outLeft = out.size() - used;
      continue;
    }
    // EILSEQ or EINVAL: replace one input unit and go on.
    size_t used = out.size() - outLeft;
    if (outLeft < replacement.size()) {
      out.resize(out.size() * 2);
      outPtr = &out[used];
      outLeft = out.size() - used;
    }
    for (char c : replacement) {
      *outPtr++ = c;
      --outLeft;
    }
    size_t skip = inLeft < unit ? inLeft : unit;
    inPtr += skip;
    inLeft -= skip;
  }
  out.resize(out.size() - outLeft);
  return out;
}

}  // namespace

std::u16string GbkToUtf16(const std::string& gbk) {
  thread_local Converter converter("UTF-16LE", "GBK");
  std::string bytes = Convert(converter, gbk.data(), gbk.size(), std::string("?\0", 2), 1);
  std::u16string out(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                   (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  return out;
}

std::string Utf16ToGbk(const std::u16string& utf16) {
  std::string bytes(utf16.size() * 2, '\0');
  for (size_t i = 0; i < utf16.size(); ++i) {
    bytes[2 * i] = static_cast<char>(utf16[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<char>(utf16[i] >> 8);
  }
  thread_local Converter converter("GBK", "UTF-16LE");
  return Convert(converter, bytes.data(), bytes.size(), "?", 2);
}

std::string GbkToUtf8(const std::string& gbk) {
  thread_local Converter converter("UTF-8", "GBK");
  return Convert(converter, gbk.data(), gbk.size(), "?", 1);
}

std::string Utf8ToGbk(const std::string& utf8) {
  thread_local Converter converter("GBK", "UTF-8");
  return Convert(converter, utf8.data(), utf8.size(), "?", 1);
}

}  // namespace talvor::platform

/*
 * Converts bytes to Base64 text and back, passing each group of three bytes or four digits through
 * one 24-bit value. Encoding picks digits from the alphabet table. Decoding reverses that table by
 * range tests and builds its result in a local string, so the caller's string changes only on
 * success.
 */
#include "library/base64.h"

#include <cstdint>

namespace talvor {
namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int DigitValue(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

std::string Base64Encode(const void* data, size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8) | p[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // The loop leaves 0, 1 or 2 bytes. One byte, such as 0x4D, fills 8 of 12 bits, so the digit
  // values are 19 and 16 and the text is "TQ==".
  if (size - i == 1) {
    uint32_t v = uint32_t(p[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (size - i == 2) {
    uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

bool Base64Decode(const std::string& text, std::string* out) {
  std::string result;
  uint32_t acc = 0;
  int digits = 0;   // digits in the current group
  int padding = 0;  // '=' seen
  for (unsigned char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '=') {
      // Padding only as the third or fourth character of the last group.
      if (digits + padding < 2) return false;
      ++padding;
      if (digits + padding > 4) return false;
      continue;
    }
    int v = DigitValue(c);
    // A digit after padding fails, so two padded texts joined together are rejected.
    if (v < 0 || padding > 0) return false;
    acc = (acc << 6) | uint32_t(v);
    if (++digits == 4) {
      result += char((acc >> 16) & 0xFF);
      result += char((acc >> 8) & 0xFF);
      result += char(acc & 0xFF);
      acc = 0;
      digits = 0;
    }
  }
  if (padding > 0) {
    if (digits + padding != 4) return false;
  } else if (digits != 0) {
    return false;
  }
  // Two digits hold 12 bits and the byte is the top 8: "TQ==" accumulates 1232, and 1232 >> 4 is
  // 0x4D. Three digits hold 18 bits and give two bytes.
  if (digits == 2) {
    result += char((acc >> 4) & 0xFF);
  } else if (digits == 3) {
    result += char((acc >> 10) & 0xFF);
    result += char((acc >> 2) & 0xFF);
  }
  *out = std::move(result);
  return true;
}

}  // namespace talvor

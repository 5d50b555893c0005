/*
 * Converts an editable UTF-8 source text into the binary image of a library file and back, and
 * checks an image without converting it. BuildImage takes the format and coding directives first,
 * lets the table or rule builder turn the other lines into a body, and seals header and body
 * together. DumpImage opens the image and writes directives for what differs from the defaults,
 * then a line for each record, falling back to hex where plain text would not build back.
 * Directives carries the settings from the directive lines to the builders and the sealing step. A
 * failure returns false with a message and leaves the output image or source untouched.
 */
#include "tools/lib_source.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <sstream>
#include <vector>

#include "library/default_rules.h"
#include "library/text_records.h"
#include "platform/codepage.h"

namespace talvor::tool {
namespace {

// Bytes 2 to 15 are zero. HeaderDirectives leaves out the fields that equal these defaults, so a
// change here also changes what a source without those directives builds to.
constexpr uint8_t kDefaultHeader[16] = {0xE3, 0x24};

// The cast matters: a negative char passed to tolower is undefined behaviour.
std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Both separators count, so "out/x\librun.dat" gives "librun.dat". A path without a separator
// comes back whole.
std::string BaseName(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Two upper-case digits for each byte. Going through unsigned char keeps the shift from giving a
// negative index for bytes of 0x80 and above.
std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// Gives 0 to 15, or -1 for a character that is not a hex digit; callers test for a negative
// result.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Empty text succeeds with no bytes, which "#!tail" and "#!raw" without digits rely on. After a
// failure the output may hold the bytes read so far.
bool ParseHex(const std::string& text, std::string* bytes) {
  if (text.size() % 2) return false;
  bytes->clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    *bytes += char(hi * 16 + lo);
  }
  return true;
}

// Base 0 lets the prefix choose the base: "16", "0x10" and "020" all give 16. The limits are
// inclusive, and the value is not written on failure.
bool ParseInt(const std::string& text, long long lo, long long hi, long long* value) {
  if (text.empty()) return false;
  // strtoll sets errno on overflow but does not clear it on success, so an older error would
  // otherwise reject a good number.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 0);
  if (errno || *end || v < lo || v > hi) return false;
  *value = v;
  return true;
}

// Strips blanks and tabs only; text made of nothing else becomes empty.
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// UTF-8 source text to GBK; false when GBK cannot hold it exactly.
bool ToGbk(const std::string& utf8, std::string* gbk) {
  *gbk = platform::Utf8ToGbk(utf8);
  // Converting back is the test: a character that GBK lacks, or broken UTF-8, does not return as
  // the same text.
  return platform::GbkToUtf8(*gbk) == utf8;
}

// GBK text to UTF-8 when that converts back to the same bytes.
bool ToUtf8(const std::string& gbk, std::string* utf8) {
  *utf8 = platform::GbkToUtf8(gbk);
  // The same test the other way round. Callers fall back to hex when it fails, so no byte is lost
  // in a dump.
  return platform::Utf8ToGbk(*utf8) == gbk;
}

// A tab is allowed and 0x7F is not counted. Bytes of 0x80 and above, as in GBK text, pass because
// the comparison is unsigned.
bool HasControl(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 && c != '\t';
  });
}

// Blank lines are kept, so index + 1 is the line number in error messages. One CR before the LF is
// dropped, and a final LF does not add an empty line: "a\r\nb\n" gives "a" and "b".
std::vector<std::string> SplitLines(const std::string& source) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < source.size()) {
    size_t nl = source.find('\n', pos);
    std::string line = source.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return lines;
}

// Header and layout settings that the directives carry.
struct Directives {
  LibKind kind;
  // Has no initial value here; BuildImage must copy the default header in before the first
  // directive is applied.
  uint8_t header[16];
  // These flags make a repeated directive an error. haveTail also tells BuildTable to use the
  // given tail, even an empty one, instead of the default padding.
  bool haveNumber = false, haveMagic = false, haveReserved = false;
  bool haveTail = false;
  std::string tail;
  bool finalCrlf = true;
};

std::string LinePrefix(size_t line) { return "line " + std::to_string(line) + ": "; }

// Applies one "#!" line. `raw` receives the record bytes of "#!raw".
bool ApplyDirective(const std::string& line, size_t lineNo, Directives* d, bool* isRaw,
                    std::string* raw, std::string* error) {
  // The caller has checked that the line begins with "#!". The name runs to the first blank or tab
  // and the trimmed rest is the argument, empty when there is none.
  std::string rest = line.substr(2);
  size_t sp = rest.find_first_of(" \t");
  std::string name = rest.substr(0, sp);
  std::string arg = sp == std::string::npos ? std::string() : Trim(rest.substr(sp));
  *isRaw = false;
  auto fail = [&](const std::string& what) {
    *error = LinePrefix(lineNo) + what;
    return false;
  };
  if (name == "format") {
    if (arg == "table") d->kind.format = LibFormat::kTable;
    else if (arg == "rules") d->kind.format = LibFormat::kRules;
    else return fail("#!format takes \"table\" or \"rules\"");
  } else if (name == "coding") {
    if (arg == "des") d->kind.coding = Coding::kDes;
    else if (arg == "inverted") d->kind.coding = Coding::kInverted;
    else return fail("#!coding takes \"des\" or \"inverted\"");
    d->kind.codingKnown = true;
  } else if (name == "number") {
    long long v;
    if (d->haveNumber) return fail("#!number given twice");
    if (!ParseInt(arg, 0, 0xFFFFFFFFll, &v)) return fail("#!number takes a number from 0 to 4294967295");
    // Stored little-endian at offsets 4 to 7: the number 258 (0x102) becomes 02 01 00 00.
    for (int i = 0; i < 4; ++i) d->header[4 + i] = uint8_t(v >> (8 * i));
    d->haveNumber = true;
  } else if (name == "magic") {
    std::string b;
    if (d->haveMagic) return fail("#!magic given twice");
    if (!ParseHex(arg, &b) || b.size() != 2) return fail("#!magic takes 4 hex digits (the bytes at offset 0)");
    std::memcpy(d->header, b.data(), 2);
    d->haveMagic = true;
  } else if (name == "reserved") {
    std::string b;
    if (d->haveReserved) return fail("#!reserved given twice");
    if (!ParseHex(arg, &b) || b.size() != 10)
      return fail("#!reserved takes 20 hex digits (the bytes at offsets 2-3 and 8-15)");
    // The ten bytes skip the number in the middle of the header: the first two go to offsets 2-3,
    // the other eight to 8-15. HeaderDirectives joins them in the same order.
    std::memcpy(d->header + 2, b.data(), 2);
    std::memcpy(d->header + 8, b.data() + 2, 8);
    d->haveReserved = true;
  } else if (name == "tail") {
    if (d->haveTail) return fail("#!tail given twice");
    if (!ParseHex(arg, &d->tail)) return fail("#!tail takes hex digits, two per byte");
    // The text of a table ends at its first NUL, so a tail that began with another byte would be
    // read back as more text. An empty tail is accepted for a file whose text runs to the end.
    if (!d->tail.empty() && d->tail[0] != '\0') return fail("#!tail must begin with the byte 00");
    d->haveTail = true;
  } else if (name == "no-final-crlf") {
    if (!arg.empty()) return fail("#!no-final-crlf takes nothing");
    d->finalCrlf = false;
  } else if (name == "raw") {
    if (!ParseHex(arg, raw)) return fail("#!raw takes hex digits, two per byte");
    // CR LF separates records and NUL ends the text, so either one inside a raw record would split
    // it or cut the table short when read back.
    if (raw->find('\0') != std::string::npos || raw->find("\r\n") != std::string::npos)
      return fail("#!raw may not hold a 00 byte or CR LF");
    *isRaw = true;
  } else {
    return fail("unknown directive #!" + name);
  }
  return true;
}

// The directives that put a dumped image's header back; defaults are left out.
std::string HeaderDirectives(const std::string& image) {
  // The image must already be opened and hold at least the 16 header bytes, since the fixed
  // offsets are read without a length check.
  std::string out;
  const auto* h = reinterpret_cast<const uint8_t*>(image.data());
  if (h[0] != kDefaultHeader[0] || h[1] != kDefaultHeader[1])
    out += "#!magic " + Hex(image.substr(0, 2)) + "\n";
  uint32_t number = ReadLe32(h + 4);
  if (number != 0) out += "#!number " + std::to_string(number) + "\n";
  std::string reserved = image.substr(2, 2) + image.substr(8, 8);
  if (reserved != std::string(10, '\0')) out += "#!reserved " + Hex(reserved) + "\n";
  return out;
}

// ---------------------------------------------------------------- text tables

// A record line is stored only when the engine reads back exactly its fields.
bool CheckRecordLine(const std::string& gbk, const LibKind& kind, std::string* why) {
  // Splits the record, rebuilds it from its fields and compares. "{a},{b}" gives a and b and
  // returns as the same text; anything before the first brace, between fields or after the last
  // brace makes the two differ.
  TextRecordView fields;
  SplitTextRecord(gbk, &fields);
  std::string again = "{";
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) again += "},{";
    again += fields[i];
  }
  again += "}";
  if (again != gbk) {
    *why = "malformed record: write fields as {a},{b},{c} with no '}' inside a field";
    return false;
  }
  // A minimum of 0 means that the table has no required field count.
  if (kind.minFields && int(fields.size()) < kind.minFields) {
    *why = "a record of this table needs " + std::to_string(kind.minFields) + " fields, this one has " +
           std::to_string(fields.size());
    return false;
  }
  // levelField counts from 0 and is -1 for tables without a level. A record too short to reach the
  // field passes, so minFields must cover it where the level is required.
  if (kind.levelField >= 0 && int(fields.size()) > kind.levelField) {
    std::string level(fields[kind.levelField]);
    long long v;
    if (!level.empty() && !ParseInt(level, -2147483647ll, 2147483647ll, &v)) {
      *why = "field " + std::to_string(kind.levelField + 1) + " is a level and must be a whole number or empty";
      return false;
    }
  }
  return true;
}

// Size of the default tail: one NUL to end the text, then zeros up to a multiple of 8 for the
// whole file, so 1 to 8 bytes. With a 16-byte header and 10 bytes of text the total is 27, 27 % 8
// is 3, and 1 + 5 = 6 brings the file to 32. The outer % 8 keeps a total that is already a
// multiple from gaining 8 more.
size_t DefaultTailSize(size_t textSize) {
  size_t total = kLibHeaderSize + textSize + 1;
  return 1 + (8 - total % 8) % 8;
}

// Collects the records first and joins them afterwards, because "#!tail" and "#!no-final-crlf" may
// stand on any line and affect only the end of the body.
bool BuildTable(const std::vector<std::string>& lines, Directives& d, std::string* body,
                std::string* error) {
  std::string text;
  std::vector<std::string> records;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const size_t lineNo = i + 1;
    const std::string trimmed = Trim(line);
    // A blank line is layout, not a record. An empty record has to be written as "#!raw" without
    // digits.
    if (trimmed.empty()) continue;
    if (trimmed.compare(0, 2, "#!") == 0) {
      bool isRaw;
      std::string raw;
      if (!ApplyDirective(trimmed, lineNo, &d, &isRaw, &raw, error)) return false;
      if (isRaw) records.push_back(raw);
      continue;
    }
    // Source comments are dropped from the image, unlike lines that begin with ';', which are
    // stored as records.
    if (trimmed[0] == '#') continue;
    std::string gbk;
    // The untrimmed line is converted. Blanks around a record therefore fail CheckRecordLine,
    // while blanks at the end of a ';' line are stored.
    if (!ToGbk(line, &gbk)) {
      *error = LinePrefix(lineNo) + "text that is not UTF-8 or that GBK cannot hold";
      return false;
    }
    if (HasControl(gbk)) {
      *error = LinePrefix(lineNo) + "control character in the line";
      return false;
    }
    std::string why;
    // A ';' line is stored without a field check. The index is valid because blank lines were
    // skipped above and the conversion was exact.
    if (gbk[0] != ';' && !CheckRecordLine(gbk, d.kind, &why)) {
      *error = LinePrefix(lineNo) + why;
      return false;
    }
    records.push_back(gbk);
  }
  for (size_t i = 0; i < records.size(); ++i) {
    text += records[i];
    // CR LF goes between records, and after the last one unless "#!no-final-crlf" was given.
    if (i + 1 < records.size() || d.finalCrlf) text += "\r\n";
  }
  *body = text + (d.haveTail ? d.tail : std::string(DefaultTailSize(text.size()), '\0'));
  return true;
}

// Writes the directives and lines from which BuildTable makes the same body again. The opened
// image must be at least as long as the header, or the size below wraps around.
bool DumpTable(const std::string& image, const LibKind& kind, std::string* out) {
  const char* body = image.data() + kLibHeaderSize;
  const size_t bodySize = image.size() - kLibHeaderSize;
  const size_t textSize = TextLength(body, bodySize);
  const std::string text(body, textSize);
  const std::string tail(body + textSize, bodySize - textSize);
  // Without a NUL the text runs to the end of the file: an empty tail.
  const bool defaultTail = textSize < bodySize && tail.size() == DefaultTailSize(textSize) &&
                           tail == std::string(tail.size(), '\0');
  // An empty tail gives "#!tail" without digits, which sets haveTail and so keeps the default
  // padding away.
  if (!defaultTail) *out += "#!tail " + Hex(tail) + "\n";
  // Without this return an empty table would get a needless "#!no-final-crlf", as no CR LF is
  // found in it.
  if (text.empty()) return true;
  std::vector<std::string> records;
  size_t pos = 0;
  bool finalCrlf = false;
  while (pos < text.size()) {
    size_t cut = text.find("\r\n", pos);
    // The last piece has no CR LF after it, so finalCrlf stays false: "a\r\nb" gives a and b and
    // the directive, "a\r\nb\r\n" gives the same records without it.
    if (cut == std::string::npos) {
      records.push_back(text.substr(pos));
      break;
    }
    records.push_back(text.substr(pos, cut - pos));
    pos = cut + 2;
    if (pos == text.size()) finalCrlf = true;
  }
  if (!finalCrlf) *out += "#!no-final-crlf\n";
  for (const std::string& rec : records) {
    std::string utf8, why;
    // Each condition matches something BuildTable does to a line: it skips empty ones, needs an
    // exact conversion, refuses control characters and checks the fields. A record that fails one
    // is written as "#!raw", which bypasses those steps. A record beginning with '#' fails the
    // field check, so it cannot turn into a comment.
    bool plain = !rec.empty() && ToUtf8(rec, &utf8) && !HasControl(rec) && Trim(utf8) == utf8 &&
                 (rec[0] == ';' || CheckRecordLine(rec, kind, &why));
    if (plain) *out += utf8 + "\n";
    else *out += "#!raw " + Hex(rec) + "\n";
  }
  return true;
}

// ---------------------------------------------------------------- rules

bool ParseGuid(const std::string& text, std::string* bytes) {
  static const int kGroups[5] = {8, 4, 4, 4, 12};
  // 38 is 32 digits, 4 hyphens and 2 braces; this check keeps the indexing below inside the text.
  if (text.size() != 38 || text[0] != '{' || text[37] != '}') return false;
  std::string digits;
  size_t pos = 1;
  for (int g = 0; g < 5; ++g) {
    for (int i = 0; i < kGroups[g]; ++i, ++pos)
      if (HexDigit(text[pos]) < 0) return false; else digits += text[pos];
    // The hyphen is tested and stepped over in one go; there is none after the fifth group.
    if (g < 4 && text[pos++] != '-') return false;
  }
  std::string b;
  // Cannot fail here, as the loops accepted exactly 32 hex digits.
  ParseHex(digits, &b);
  // First three groups and the fourth as little-endian numbers, the last six
  // bytes in text order.
  *bytes = std::string{b[3], b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[9], b[8]} + b.substr(10);
  return true;
}

// Reverses ParseGuid. The byte swap is its own inverse: stored 33 22 11 00 prints as 00112233.
// Exactly 16 bytes are read, NULs included, so the pointer must lead to that many.
std::string GuidText(const char* v) {
  std::string b(v, 16);
  std::string order{b[3], b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[9], b[8]};
  std::string h = Hex(order + b.substr(10));
  return "{" + h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
         "-" + h.substr(20) + "}";
}

// Splits a rule line into key=value tokens; quoted values may hold blanks.
bool TokenizeRule(const std::string& line, std::vector<std::pair<std::string, std::string>>* tokens,
                  std::vector<bool>* quoted, std::string* why) {
  // The caller has checked that the trimmed line begins with "rule" and a blank or the line end.
  // Columns in the messages count from 1 in that trimmed line.
  size_t pos = 4;  // after "rule"
  while (true) {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    if (pos >= line.size()) return true;
    size_t eq = line.find('=', pos);
    if (eq == std::string::npos) {
      *why = "expected key=value at column " + std::to_string(pos + 1);
      return false;
    }
    std::string key = line.substr(pos, eq - pos);
    // The search for '=' runs past blanks, so a stray word shows up here: "foo level=3" gives the
    // key "foo level", which is refused.
    if (key.empty() || key.find_first_of(" \t\"") != std::string::npos) {
      *why = "expected key=value at column " + std::to_string(pos + 1);
      return false;
    }
    pos = eq + 1;
    std::string value;
    bool isQuoted = pos < line.size() && line[pos] == '"';
    if (isQuoted) {
      ++pos;
      bool closed = false;
      while (pos < line.size()) {
        char c = line[pos++];
        if (c == '"') { closed = true; break; }
        // The backslash and the character after it are kept together, so \" does not end the text.
        // UnescapeToGbk decodes the pair later and relies on a backslash never being last.
        if (c == '\\') {
          // A lone backslash at the line end leaves closed false and is reported as unterminated
          // text.
          if (pos >= line.size()) break;
          value += c;
          value += line[pos++];
          continue;
        }
        value += c;
      }
      if (!closed) {
        *why = "unterminated quoted text for " + key;
        return false;
      }
      if (pos < line.size() && line[pos] != ' ' && line[pos] != '\t') {
        *why = "a blank must follow the quoted text of " + key;
        return false;
      }
    } else {
      // An unquoted value ends at the first blank and may be empty; the checks in BuildRule decide
      // whether that is allowed for the key.
      size_t end = line.find_first_of(" \t", pos);
      value = line.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
      pos = end == std::string::npos ? line.size() : end;
    }
    tokens->emplace_back(key, value);
    // Kept in step with tokens, so both share one index. BuildRule needs it to tell quoted text
    // from bare values.
    quoted->push_back(isQuoted);
  }
}

// A quoted text (escapes \\, \" and \xHH kept as written) to GBK.
bool UnescapeToGbk(const std::string& escaped, std::string* gbk, std::string* why) {
  gbk->clear();
  // Holds UTF-8 text not yet converted. \xHH stands for a byte of the GBK result, so the text
  // before it is flushed first and the byte is added without conversion.
  std::string pending;
  auto flush = [&]() {
    std::string part;
    if (!ToGbk(pending, &part)) return false;
    *gbk += part;
    // Cleared only after a successful conversion; on failure the text stays here for the check
    // after the loop.
    pending.clear();
    return true;
  };
  for (size_t i = 0; i < escaped.size(); ++i) {
    char c = escaped[i];
    if (c != '\\') {
      pending += c;
      continue;
    }
    char n = escaped[++i];
    if (n == '\\' || n == '"') {
      pending += n;
    } else if (n == 'x' && i + 2 < escaped.size() && HexDigit(escaped[i + 1]) >= 0 &&
               HexDigit(escaped[i + 2]) >= 0) {
      // Leaving the loop is enough: the flush after it meets the same text, fails again and sets
      // the message.
      if (!flush()) break;
      *gbk += char(HexDigit(escaped[i + 1]) * 16 + HexDigit(escaped[i + 2]));
      // i stands on the 'x'; this moves it to the second digit and the loop steps past it.
      i += 2;
    } else {
      *why = "unknown escape \\" + std::string(1, n) + " (use \\\\, \\\" or \\xHH)";
      return false;
    }
  }
  if (!flush() || !pending.empty()) {
    *why = "text that is not UTF-8 or that GBK cannot hold";
    return false;
  }
  // Texts in a record end with a NUL, so a \x00 inside one would cut it short and shift the fields
  // after it.
  if (gbk->find('\0') != std::string::npos) {
    *why = "a text may not hold the byte 00";
    return false;
  }
  return true;
}

// Writes a NUL-terminated GBK text so that TokenizeRule and UnescapeToGbk give the same bytes
// back: readable UTF-8 if the conversion is exact and there is no control character, otherwise
// ASCII with \xHH escapes.
std::string QuoteText(const char* gbkText) {
  std::string gbk(gbkText);
  std::string utf8, out = "\"";
  if (ToUtf8(gbk, &utf8) && !HasControl(gbk)) {
    // Working on UTF-8 bytes is fine here, since the bytes of a multibyte character are 0x80 or
    // above and cannot equal a backslash or a quote.
    for (char c : utf8) {
      if (c == '\\' || c == '"') out += '\\';
      out += c;
    }
  } else {
    for (unsigned char c : gbk) {
      if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') out += char(c);
      else if (c == '\\' || c == '"') out += std::string("\\") + char(c);
      else out += "\\x" + Hex(std::string(1, char(c)));
    }
  }
  return out + "\"";
}

// Reads the keys in whatever order they come, checks them against each other, then writes the
// record in its fixed order. The record is set only on success, while warnings may already have
// been added when a later check fails.
bool BuildRule(const std::string& line, std::string* record, std::string* warnings, size_t lineNo,
               std::string* why) {
  std::vector<std::pair<std::string, std::string>> tokens;
  std::vector<bool> quoted;
  if (!TokenizeRule(line, &tokens, &quoted, why)) return false;
  std::set<std::string> seen;
  std::vector<uint8_t> types;
  // hasValue starts at -1 for "not given", so that it can follow from the presence of value=
  // below.
  long long level = 0, transform = 0, kind = 0, match = 0, hasValue = -1, filler = 0;
  bool haveTypes = false, haveLevel = false, haveKind = false, haveValue = false;
  std::string desc, advice, value;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const std::string& key = tokens[i].first;
    const std::string& val = tokens[i].second;
    if (!seen.insert(key).second) {
      *why = key + " given twice";
      return false;
    }
    auto number = [&](long long lo, long long hi, long long* out) {
      if (ParseInt(val, lo, hi, out)) return true;
      *why = key + " must be a whole number from " + std::to_string(lo) + " to " + std::to_string(hi);
      return false;
    };
    if (key == "types") {
      std::stringstream list(val);
      std::string item;
      // An empty item, as in "1,,2", fails ParseInt. 0 is refused because a zero byte ends the
      // type list in the record.
      while (std::getline(list, item, ',')) {
        long long t;
        if (!ParseInt(item, 1, 255, &t)) {
          *why = "types is a list of item types from 1 to 255, separated by commas";
          return false;
        }
        // A warning and not an error: the type is still stored, so a dumped image that holds such
        // types can be built again.
        if (t >= kDefaultRuleTypeLists && warnings)
          *warnings += LinePrefix(lineNo) + "item type " + std::to_string(t) +
                       " has no rule list in the engine (1 to 199); the rule rates nothing for it\n";
        types.push_back(uint8_t(t));
      }
      if (types.empty()) {
        *why = "types is a list of item types from 1 to 255, separated by commas";
        return false;
      }
      haveTypes = true;
    } else if (key == "level") {
      if (!number(-128, 127, &level)) return false;
      haveLevel = true;
    } else if (key == "transform") {
      if (!number(0, 255, &transform)) return false;
    } else if (key == "kind") {
      if (!number(0, 255, &kind)) return false;
      haveKind = true;
    } else if (key == "match") {
      if (!number(0, 255, &match)) return false;
    } else if (key == "hasvalue") {
      if (!number(0, 255, &hasValue)) return false;
    } else if (key == "filler") {
      if (!number(0, 255, &filler)) return false;
    } else if (key == "desc" || key == "advice" || key == "value") {
      std::string gbk;
      // Only value= may stand without quotes, which is how DumpRules writes a class identifier.
      if (!quoted[i] && key != "value") {
        *why = key + " takes a quoted text";
        return false;
      }
      if (quoted[i]) {
        if (!UnescapeToGbk(val, &gbk, why)) {
          *why = key + ": " + *why;
          return false;
        }
      } else {
        gbk = val;
      }
      if (key == "desc") desc = gbk;
      else if (key == "advice") advice = gbk;
      else { value = gbk; haveValue = true; }
    } else {
      *why = "unknown key " + key + " (types, level, transform, kind, match, value, desc, advice, hasvalue, filler)";
      return false;
    }
  }
  if (!haveTypes || !haveLevel || !haveKind) {
    *why = "a rule needs types=, level= and kind=";
    return false;
  }
  // Without hasvalue= the byte is 1 if a value was given and 0 if not; DumpRules leaves the key
  // out in those two cases.
  if (hasValue < 0) hasValue = haveValue ? 1 : 0;
  if (hasValue != 0 && !haveValue) {
    *why = "hasvalue is not 0, so the rule needs value=";
    return false;
  }
  if (hasValue == 0 && haveValue) {
    *why = "hasvalue=0 and value= contradict each other";
    return false;
  }
  // The filler byte takes the place of the value, so a rule with a value has no room for it.
  // filler=0 passes because it is also the default.
  if (hasValue == 0 ? false : filler != 0) {
    *why = "filler= only stands for a rule without a value";
    return false;
  }
  // Record layout: the types and a zero byte, then level, transform and kind, the two texts each
  // with a NUL, hasvalue and match, and last the value part. This order must agree with what
  // ParseRuleRecords reads.
  std::string out(types.begin(), types.end());
  out += '\0';
  // Stored as one signed byte: level -1 becomes FF.
  out += char(int8_t(level));
  out += char(transform);
  out += char(kind);
  out += desc + '\0';
  out += advice + '\0';
  out += char(hasValue);
  out += char(match);
  // The value part takes one of three forms: a single filler byte without a value, 16 bytes
  // without a terminator for kind 2, or a NUL-terminated text.
  if (hasValue == 0) {
    out += char(filler);
  } else if (kind == 2) {
    std::string bytes;
    if (!ParseGuid(value, &bytes)) {
      *why = "a kind-2 value is a class identifier {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
      return false;
    }
    out += bytes;
  } else {
    out += value + '\0';
  }
  *record = out;
  return true;
}

// Records are joined without separators, since each one marks its own end. On failure the body may
// hold the earlier records, and BuildImage then discards it.
bool BuildRules(const std::vector<std::string>& lines, Directives& d, std::string* body,
                std::string* error, std::string* warnings) {
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const size_t lineNo = i + 1;
    std::string trimmed = Trim(line);
    if (trimmed.empty()) continue;
    if (trimmed.compare(0, 2, "#!") == 0) {
      bool isRaw;
      std::string raw;
      if (!ApplyDirective(trimmed, lineNo, &d, &isRaw, &raw, error)) return false;
      // ApplyDirective accepts the table directives for both formats, so they are refused here, on
      // the line that gives them.
      if (isRaw || d.haveTail || !d.finalCrlf) {
        *error = LinePrefix(lineNo) + "#!raw, #!tail and #!no-final-crlf belong to text tables";
        return false;
      }
      continue;
    }
    if (trimmed[0] == '#') continue;
    // "rule" must stand as a whole word: "rules" is refused here, while a bare "rule" goes on and
    // fails for its missing keys.
    if (trimmed.compare(0, 4, "rule") != 0 || (trimmed.size() > 4 && trimmed[4] != ' ' && trimmed[4] != '\t')) {
      *error = LinePrefix(lineNo) + "expected a rule line (rule types=... level=... kind=...), a # comment or a #! directive";
      return false;
    }
    std::string record, why;
    if (!BuildRule(trimmed, &record, warnings, lineNo, &why)) {
      *error = LinePrefix(lineNo) + why;
      return false;
    }
    *body += record;
  }
  return true;
}

void DumpRules(const std::vector<LibRuleRecord>& records, std::string* out) {
  for (const LibRuleRecord& rec : records) {
    const LibRule& r = rec.rule;
    std::string line = "rule types=";
    for (size_t i = 0; i < rec.types.size(); ++i) {
      if (i) line += ",";
      line += std::to_string(rec.types[i]);
    }
    line += " level=" + std::to_string(r.level) + " kind=" + std::to_string(r.kind) +
            " transform=" + std::to_string(r.transform) + " match=" + std::to_string(r.matchMode);
    // 0 and 1 follow from whether value= is there. Other values must be written out, or a rebuild
    // would store 1.
    if (r.hasValue != 0 && r.hasValue != 1) line += " hasvalue=" + std::to_string(r.hasValue);
    if (r.hasValue == 0 && rec.valueFiller != 0) line += " filler=" + std::to_string(rec.valueFiller);
    if (r.hasValue != 0)
      line += " value=" + (r.kind == 2 ? GuidText(r.value) : QuoteText(r.value));
    // A null text is left out, and BuildRule then stores an empty one in its place.
    if (r.firstText) line += " desc=" + QuoteText(r.firstText);
    if (r.secondText) line += " advice=" + QuoteText(r.secondText);
    *out += line + "\n";
  }
}

// Works on the string it is given, so DumpImage and VerifyImage pass a copy and read header and
// body from it afterwards.
bool OpenImage(std::string* image, const LibKind& kind, const uint8_t key[8], std::string* error) {
  if (kind.format == LibFormat::kUnknown || !kind.codingKnown) {
    *error = "cannot tell the format and coding of this file from its name; pass --format and --coding";
    return false;
  }
  ContainerError e = OpenContainer(image, kind.coding, kind.format == LibFormat::kTable, key);
  if (e != ContainerError::kNone) {
    *error = ContainerErrorText(e);
    if (e == ContainerError::kBadMagic) *error += " (a wrong DES key or coding also gives this)";
    return false;
  }
  return true;
}

}  // namespace

// Compares the last path part without regard to case, so "C:\x\LibRun.DAT" finds librun.dat. An
// unlisted name gives a default LibKind, leaving format and coding to be set by other means.
LibKind KindForFileName(const std::string& path) {
  struct Known {
    const char* name;
    LibFormat format;
    Coding coding;
    int minFields;
    int levelField;
  };
  // minFields 0 and levelField -1 switch those checks off. levelField counts from 0, so the 2 of
  // librun.dat is the third field, and its minimum of 3 makes sure that field is there.
  static const Known kKnown[] = {
      {"libdefa.dat", LibFormat::kRules, Coding::kDes, 0, -1},
      {"libclsid.dat", LibFormat::kTable, Coding::kDes, 5, 1},
      {"librun.dat", LibFormat::kTable, Coding::kDes, 3, 2},
      {"libsrv.dat", LibFormat::kTable, Coding::kDes, 4, 3},
      {"libdll.dat", LibFormat::kTable, Coding::kInverted, 3, -1},
      {"libdrv.dat", LibFormat::kTable, Coding::kInverted, 5, -1},
      {"libtask.dat", LibFormat::kTable, Coding::kInverted, 4, 3},
  };
  std::string base = Lower(BaseName(path));
  for (const Known& k : kKnown) {
    if (base == k.name) {
      LibKind kind;
      kind.format = k.format;
      kind.coding = k.coding;
      kind.codingKnown = true;
      kind.minFields = k.minFields;
      kind.levelField = k.levelField;
      return kind;
    }
  }
  return LibKind();
}

bool BuildImage(const std::string& source, LibKind kind, const uint8_t key[8], std::string* image,
                std::string* error, std::string* warnings) {
  std::vector<std::string> lines = SplitLines(source);
  Directives d;
  d.kind = kind;
  // Must come before the first ApplyDirective, which overwrites single fields of this header.
  std::memcpy(d.header, kDefaultHeader, 16);
  // The format and coding directives may stand anywhere but decide how every
  // line is read, so they are taken first.
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string t = Trim(lines[i]);
    if (t.compare(0, 9, "#!format ") == 0 || t.compare(0, 9, "#!coding ") == 0) {
      bool isRaw;
      std::string raw;
      if (!ApplyDirective(t, i + 1, &d, &isRaw, &raw, error)) return false;
      // The line is emptied, not removed, so the builders skip it and later lines keep their
      // numbers in error messages.
      lines[i].clear();
    }
  }
  if (d.kind.format == LibFormat::kUnknown || !d.kind.codingKnown) {
    *error = "line 1: cannot tell the format and coding: name the output after one of the seven "
             "library files or write #!format and #!coding directives";
    return false;
  }
  std::string body;
  bool ok = d.kind.format == LibFormat::kRules ? BuildRules(lines, d, &body, error, warnings)
                                               : BuildTable(lines, d, &body, error);
  if (!ok) return false;
  *image = SealContainer(d.header, body, d.kind.coding, key);
  return true;
}

// Format and coding are written even where the file name would tell them, so the source builds the
// same way under another output name.
bool DumpImage(const std::string& original, LibKind kind, const uint8_t key[8], std::string* source,
               std::string* error) {
  std::string image = original;
  if (!OpenImage(&image, kind, key, error)) return false;
  std::string out = std::string("#!format ") + (kind.format == LibFormat::kRules ? "rules" : "table") +
                    "\n#!coding " + (kind.coding == Coding::kDes ? "des" : "inverted") + "\n";
  out += HeaderDirectives(image);
  if (kind.format == LibFormat::kRules) {
    std::vector<LibRuleRecord> records;
    size_t at = 0;
    // The offset points at the start of the record that could not be read whole, not at the end of
    // the file.
    if (!ParseRuleRecords(image.data(), image.size(), &records, &at)) {
      *error = "offset " + std::to_string(at) + ": the rule record that begins here runs past the end of the file";
      return false;
    }
    DumpRules(records, &out);
  } else {
    DumpTable(image, kind, &out);
  }
  *source = out;
  return true;
}

// Opens and parses as DumpImage does, but gives a one-line summary and does not build the image
// again to compare it.
bool VerifyImage(const std::string& original, LibKind kind, const uint8_t key[8],
                 std::string* summary, std::string* error) {
  std::string image = original;
  if (!OpenImage(&image, kind, key, error)) return false;
  std::string coding = kind.coding == Coding::kDes ? "DES" : "inverted";
  if (kind.format == LibFormat::kRules) {
    std::vector<LibRuleRecord> records;
    size_t at = 0;
    if (!ParseRuleRecords(image.data(), image.size(), &records, &at)) {
      *error = "offset " + std::to_string(at) + ": the rule record that begins here runs past the end of the file";
      return false;
    }
    size_t unlisted = 0;
    // Adds 1 for each type at or above the limit, so a rule with two such types counts twice.
    for (const auto& r : records)
      for (uint8_t t : r.types) unlisted += t >= kDefaultRuleTypeLists;
    *summary = "ok: rules, " + coding + ", " + std::to_string(records.size()) + " rules, number " +
               std::to_string(ReadLe32(image.data() + kLibNumberOffset));
    if (unlisted) *summary += ", " + std::to_string(unlisted) + " type entries of 200 or more (ignored)";
  } else {
    size_t count = ParseTextRecords(image.data() + kLibHeaderSize, image.size() - kLibHeaderSize).size();
    *summary = "ok: text table, " + coding + ", " + std::to_string(count) + " records";
  }
  return true;
}

}  // namespace talvor::tool

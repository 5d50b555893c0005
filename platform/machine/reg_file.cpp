/*
 * Turns the bytes of a registry export into blocks of keys and values, and back into bytes.
 * ParseRegFile settles the encoding, decodes the bytes to one text and hands its lines to Parser,
 * which fills a RegFile with both the meaning and the original text of what it reads.
 * SerializeRegFile joins those kept texts and encodes them again, so a changed entry shows up only
 * once its text has been rebuilt with FormatRegValue or FormatRegKeyHeader. The encoding and
 * format held in the RegFile steer the conversion to and from GBK in both directions, so they have
 * to be set before names or data are converted.
 */
#include "platform/machine/reg_file.h"

#include <cstdio>
#include <string_view>

#include "platform/codepage.h"
#include "platform/machine/unicode_text.h"

namespace talvor::machine {
namespace {

using platform::RootKey;

// Compared exactly, letter case included, with the first non-blank line once its trailing blanks
// are gone.
const char kHeader4[] = "REGEDIT4";
const char kHeader5[] = "Windows Registry Editor Version 5.00";
// Hex data lines wrap before this column, as regedit writes them.
const size_t kWrapColumn = 77;

// Both spellings are accepted when reading; RootLongName gives back only the long one, so a header
// built from a root never uses the short form.
struct RootName {
  const char* longName;
  const char* shortName;
  RootKey root;
};
const RootName kRoots[] = {
    {"HKEY_LOCAL_MACHINE", "HKLM", platform::kHkeyLocalMachine},
    {"HKEY_CURRENT_USER", "HKCU", platform::kHkeyCurrentUser},
    {"HKEY_CLASSES_ROOT", "HKCR", platform::kHkeyClassesRoot},
    {"HKEY_USERS", "HKU", platform::kHkeyUsers},
    {"HKEY_CURRENT_CONFIG", "HKCC", platform::kHkeyCurrentConfig},
};

// Decoded text <-> engine text (GBK).
std::string ToEngine(const RegFile& f, const std::string& text) {
  // An ANSI file is never decoded, so its text already is engine text; the other encodings are
  // held as UTF-8 while parsing.
  return f.encoding == RegEncoding::kAnsi ? text : platform::Utf8ToGbk(text);
}
std::string FromEngine(const RegFile& f, const std::string& gbk) {
  return f.encoding == RegEncoding::kAnsi ? gbk : platform::GbkToUtf8(gbk);
}

// The types whose bytes differ between a 5.00 file and memory. ParseValue and FormatRegValue have
// to agree on this set, or data would be converted in one direction only.
bool IsTextType(uint32_t type) {
  return type == platform::kRegSz || type == platform::kRegExpandSz ||
         type == platform::kRegMultiSz;
}

// Stored text data of a 5.00 file (UTF-16LE) -> the ANSI bytes the engine sees.
std::string Utf16DataToGbk(const std::string& bytes) {
  return platform::Utf16ToGbk(Utf16LeBytesToText(bytes));
}
std::string GbkDataToUtf16(const std::string& gbk) {
  return Utf16TextToLeBytes(platform::GbkToUtf16(gbk));
}

// The end of `line` without its trailing blanks and line end.
size_t TrimmedEnd(std::string_view line) {
  // A line of nothing but blanks gives 0, which Run uses as its test for an empty line. The line
  // end counts as blank here, but not in SkipSpaces.
  size_t end = line.size();
  while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t' || line[end - 1] == '\r' ||
                     line[end - 1] == '\n'))
    --end;
  return end;
}

std::string TrimRight(const std::string& s) { return s.substr(0, TrimmedEnd(s)); }
size_t SkipSpaces(std::string_view s, size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return i;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only the file's side is lowered, so `prefix` has to be given in lower case. A position at or
// past the end of `s` simply does not match.
bool StartsWithNoCase(std::string_view s, size_t at, const char* prefix) {
  for (size_t k = 0; prefix[k]; ++k) {
    if (at + k >= s.size()) return false;
    char a = s[at + k];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != prefix[k]) return false;
  }
  return true;
}

// A quoted text starting at s[i] == '"' with the \\ and \" escapes (and the
// \n, \r, \0 forms some exporters write); other backslashes stay as written.
bool ParseQuoted(std::string_view s, size_t* i, std::string* out) {
  // On success `*i` moves just past the closing quote; on failure it stays where it was, while
  // `*out` may hold the part read so far.
  std::string& text = *out;
  text.clear();
  size_t k = *i + 1;
  while (k < s.size()) {
    char c = s[k];
    if (c == '"') {
      *i = k + 1;
      return true;
    }
    if (c == '\\' && k + 1 < s.size()) {
      char n = s[k + 1];
      // The doubled backslash is taken as a pair before the letter forms are tried: C:\\new reads
      // as C:\new, whereas C:\new would read as C:, a line feed and "ew". An unknown pair such as
      // \q falls through and keeps its backslash.
      if (n == '\\' || n == '"') {
        text.push_back(n);
        k += 2;
        continue;
      }
      if (n == 'n') { text.push_back('\n'); k += 2; continue; }
      if (n == 'r') { text.push_back('\r'); k += 2; continue; }
      if (n == '0') { text.push_back('\0'); k += 2; continue; }
    }
    // A quoted text has to close on its own line; the views passed in still carry their line end,
    // so reaching it means the quote is missing.
    if (c == '\r' || c == '\n') return false;
    text.push_back(c);
    ++k;
  }
  return false;
}

// Line ends and NUL inside a name would break the file's lines; they are
// written in the escaped forms the reader takes back.
std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\r') { out += "\\r"; continue; }
    if (c == '\n') { out += "\\n"; continue; }
    if (c == '\0') { out += "\\0"; continue; }
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// Splits the decoded text into lines that keep their line ends (views into `text`).
std::vector<std::string_view> SplitLines(const std::string& text) {
  // Only a line feed ends a line, and each byte lands in exactly one view: "a\r\nb" gives "a\r\n"
  // and "b". This completeness is what lets the kept texts add up to the whole file again. A text
  // that ends in a line feed yields no extra empty line.
  std::vector<std::string_view> lines;
  const std::string_view all(text);
  size_t start = 0;
  for (size_t end = all.find('\n'); end != std::string_view::npos; end = all.find('\n', start)) {
    lines.push_back(all.substr(start, end + 1 - start));
    start = end + 1;
  }
  if (start < all.size()) lines.push_back(all.substr(start));
  return lines;
}

// Makes one pass over the lines and fills the RegFile it was given, which it does not own. The
// file's encoding must be set beforehand, because names and string data are converted as they are
// met. After a failure the RegFile is left partly filled.
class Parser {
 public:
  Parser(const std::string& name, RegFile* file) : m_name(name), m_file(file) {}

  // Returns false in every case so that callers can report and leave in one statement; `error` may
  // be null when the reason is not wanted.
  bool Fail(int line, const std::string& reason, std::string* error) {
    if (error) *error = m_name + ":" + std::to_string(line) + ": " + reason;
    return false;
  }

  bool Run(const std::vector<std::string_view>& lines, std::string* error) {
    size_t n = 0;
    // The header: first non-blank line.
    while (n < lines.size() && TrimmedEnd(lines[n]) == 0) m_file->preamble += lines[n++];
    if (n == lines.size()) return Fail(1, "empty file: no registry export header", error);
    const std::string_view head = lines[n].substr(0, TrimmedEnd(lines[n]));
    if (head == kHeader4) {
      m_file->format = RegFormat::kRegedit4;
    } else if (head == kHeader5) {
      m_file->format = RegFormat::kVersion5;
    } else {
      return Fail(static_cast<int>(n + 1),
                  "not a registry export: expected \"REGEDIT4\" or \"" + std::string(kHeader5) +
                      "\"",
                  error);
    }
    const std::string_view first = lines[n];
    // The header line decides the line end for entries formatted later, even if other lines of the
    // file differ. A header without a line end counts as "\n".
    m_file->newline = first.size() >= 2 && first[first.size() - 2] == '\r' ? "\r\n" : "\n";
    m_file->preamble += lines[n++];

    // Until the first key line this is null, and comments and blank lines go to the preamble;
    // afterwards they become items of the current block, which keeps their place among the values.
    RegFileBlock* block = nullptr;
    while (n < lines.size()) {
      int lineNo = static_cast<int>(n + 1);
      const std::string_view raw = lines[n];
      const size_t at = SkipSpaces(raw, 0);
      const size_t end = TrimmedEnd(raw);
      // On a blank line `at` stops at the line end or beyond the trimmed end, so the first test
      // also protects the access to raw[at].
      if (at >= end || raw[at] == ';') {
        if (block) {
          RegFileItem item;
          item.text = std::string(raw);
          item.line = lineNo;
          block->items.push_back(std::move(item));
        } else {
          m_file->preamble += raw;
        }
        ++n;
        continue;
      }
      const std::string_view trimmed = raw.substr(at, end - at);
      if (trimmed[0] == '[') {
        RegFileBlock next;
        if (!ParseKeyLine(std::string(trimmed), lineNo, &next, error)) return false;
        next.header = std::string(raw);
        next.line = lineNo;
        m_file->blocks.push_back(std::move(next));
        // Taken anew after each push_back, since growing the vector may move the blocks and leave
        // an older pointer dangling.
        block = &m_file->blocks.back();
        ++n;
        continue;
      }
      if (trimmed[0] == '"' || trimmed[0] == '@') {
        if (!block) return Fail(lineNo, "value line outside of a key", error);
        RegFileItem item;
        item.isValue = true;
        item.line = lineNo;
        // ParseValue advances `n` itself, past the value's first line and any continuation lines,
        // so there is no step here.
        if (!ParseValue(lines, &n, &item, error)) return false;
        block->items.push_back(std::move(item));
        continue;
      }
      return Fail(lineNo, "unrecognised line: " + std::string(trimmed.substr(0, 60)), error);
    }
    return true;
  }

 private:
  bool ParseKeyLine(const std::string& line, int lineNo, RegFileBlock* block, std::string* error) {
    // The bracket has to be the last character of the trimmed line, so a comment behind a key is
    // refused. A lone "[" fails here too, which keeps the length below from going under zero.
    if (line.back() != ']') return Fail(lineNo, "key line without closing ']'", error);
    std::string inner = line.substr(1, line.size() - 2);
    if (!inner.empty() && inner[0] == '-') {
      block->deleteKey = true;
      inner.erase(0, 1);
    }
    while (!inner.empty() && inner.back() == '\\') inner.pop_back();
    // Without a backslash the whole text is the root name, and the path then stays empty: the
    // block names the root itself.
    std::string rootText = inner.substr(0, inner.find('\\'));
    if (!ParseRootName(rootText, &block->root))
      return Fail(lineNo, "unknown root key \"" + rootText + "\"", error);
    block->path = rootText.size() < inner.size() ? ToEngine(*m_file, inner.substr(rootText.size() + 1))
                                                 : std::string();
    if (block->path.find("\\\\") != std::string::npos)
      return Fail(lineNo, "empty key name in key path", error);
    return true;
  }

  // One value item starting at lines[*n]; takes continuation lines of hex data.
  bool ParseValue(const std::vector<std::string_view>& lines, size_t* n, RegFileItem* item,
                  std::string* error) {
    int lineNo = static_cast<int>(*n + 1);
    const std::string_view s = lines[*n];
    item->text = std::string(s);
    ++*n;
    size_t i = SkipSpaces(s, 0);
    RegFileValue& v = item->value;
    // The default value keeps an empty name, which FormatRegValue turns back into "@".
    if (s[i] == '@') {
      ++i;
    } else {
      std::string name;
      if (!ParseQuoted(s, &i, &name)) return Fail(lineNo, "unterminated value name", error);
      v.name = ToEngine(*m_file, name);
    }
    i = SkipSpaces(s, i);
    if (i >= s.size() || s[i] != '=') return Fail(lineNo, "expected '=' after the value name", error);
    i = SkipSpaces(s, i + 1);
    if (i < s.size() && s[i] == '-') {
      v.deleted = true;
      return ExpectEnd(s, i + 1, lineNo, error);
    }
    if (i < s.size() && s[i] == '"') {
      std::string text;
      if (!ParseQuoted(s, &i, &text)) return Fail(lineNo, "unterminated string data", error);
      v.type = platform::kRegSz;
      // The stored form ends in its NUL; sized once, as the value keeps it.
      const std::string engine = ToEngine(*m_file, text);
      v.data.reserve(engine.size() + 1);
      v.data.assign(engine);
      v.data.push_back('\0');
      return ExpectEnd(s, i, lineNo, error);
    }
    if (StartsWithNoCase(s, i, "dword:")) {
      i += 6;
      uint32_t value = 0;
      size_t digits = 0;
      while (i < s.size() && HexDigit(s[i]) >= 0) {
        // A ninth digit is refused before the shifted value is used, so lost high bits never reach
        // the data. Shorter forms are fine: dword:2a means 42.
        value = (value << 4) | static_cast<uint32_t>(HexDigit(s[i]));
        ++i;
        if (++digits > 8) return Fail(lineNo, "dword data longer than 8 hex digits", error);
      }
      if (digits == 0) return Fail(lineNo, "dword data without hex digits", error);
      v.type = platform::kRegDword;
      v.data.assign(4, '\0');
      // Stored low byte first whatever the host's byte order: dword:0000002a becomes the bytes 2a
      // 00 00 00.
      for (int k = 0; k < 4; ++k) v.data[k] = static_cast<char>((value >> (8 * k)) & 0xFF);
      return ExpectEnd(s, i, lineNo, error);
    }
    if (StartsWithNoCase(s, i, "hex")) {
      i += 3;
      uint32_t type = platform::kRegBinary;
      if (i < s.size() && s[i] == '(') {
        ++i;
        // The number in the brackets is hexadecimal, so hex(b) is type 11.
        uint64_t t = 0;
        size_t digits = 0;
        while (i < s.size() && HexDigit(s[i]) >= 0) {
          t = (t << 4) | static_cast<uint32_t>(HexDigit(s[i]));
          ++i;
          if (++digits > 8) return Fail(lineNo, "value type longer than 8 hex digits", error);
        }
        if (digits == 0 || i >= s.size() || s[i] != ')')
          return Fail(lineNo, "malformed hex(type) value type", error);
        ++i;
        type = static_cast<uint32_t>(t);
      }
      if (i >= s.size() || s[i] != ':') return Fail(lineNo, "expected ':' after hex", error);
      ++i;
      // Gather the hex text over continuation lines.
      std::string hex(s.substr(i));
      // A backslash at the end of the text gathered so far asks for another line. It is removed
      // before the next line is joined on, and the raw line also goes to item->text so that the
      // kept text stays complete. A file that ends after such a backslash is refused.
      for (;;) {
        std::string t = TrimRight(hex);
        if (t.empty() || t.back() != '\\') {
          hex = t;
          break;
        }
        if (*n >= lines.size()) return Fail(lineNo, "hex data continues past the end of the file", error);
        t.pop_back();
        hex = t;
        hex += lines[*n];
        item->text += lines[*n];
        ++*n;
      }
      std::string bytes;
      size_t k = 0;
      // Reads one or two digits per byte with blanks allowed around the commas, so "1, 02" gives
      // 01 02. A comma after the last byte is accepted, and no digits at all give empty data. "0
      // 1" fails, because a blank ends the byte and a comma must follow.
      while (k < hex.size()) {
        k = SkipSpaces(hex, k);
        // A line break inside the gathered text counts as space.
        while (k < hex.size() && (hex[k] == '\r' || hex[k] == '\n' || hex[k] == ' ' || hex[k] == '\t')) ++k;
        if (k >= hex.size()) break;
        int hi = HexDigit(hex[k]);
        if (hi < 0) return Fail(lineNo, "bad hex byte in value data", error);
        int value = hi;
        ++k;
        if (k < hex.size() && HexDigit(hex[k]) >= 0) {
          value = value * 16 + HexDigit(hex[k]);
          ++k;
        }
        bytes.push_back(static_cast<char>(value));
        if (k < hex.size() && hex[k] != ',' && hex[k] != ' ' && hex[k] != '\t' && hex[k] != '\r' &&
            hex[k] != '\n')
          return Fail(lineNo, "bad hex byte in value data", error);
        while (k < hex.size() && (hex[k] == ' ' || hex[k] == '\t' || hex[k] == '\r' || hex[k] == '\n')) ++k;
        if (k < hex.size()) {
          if (hex[k] != ',') return Fail(lineNo, "expected ',' between hex bytes", error);
          ++k;
        }
      }
      v.type = type;
      // The format decides what the same bytes mean: hex(1):61,00 in a 5.00 file is the letter a
      // in UTF-16 and becomes the single byte 61, while under REGEDIT4 both bytes are kept as they
      // are.
      v.data = (m_file->format == RegFormat::kVersion5 && IsTextType(type)) ? Utf16DataToGbk(bytes)
                                                                            : bytes;
      return true;
    }
    return Fail(lineNo, "unrecognised value data", error);
  }

  // A comment may follow a deletion mark, a quoted text or a dword on the same line. Hex data does
  // not come through here, so a ';' behind it is a bad byte.
  bool ExpectEnd(std::string_view s, size_t i, int lineNo, std::string* error) {
    i = SkipSpaces(s, i);
    if (i < s.size() && s[i] != '\r' && s[i] != '\n' && s[i] != ';')
      return Fail(lineNo, "unexpected text after the value data", error);
    return true;
  }

  std::string m_name;
  RegFile* m_file;
};

std::string HexList(const std::string& bytes, size_t column, const std::string& newline) {
  // `column` is the width already used by the name and type prefix. Empty data gives an empty
  // list, which the reader accepts.
  std::string out;
  char buf[4];
  for (size_t k = 0; k < bytes.size(); ++k) {
    std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned char>(bytes[k]));
    out += buf;
    column += 2;
    if (k + 1 < bytes.size()) {
      out += ',';
      ++column;
      // Breaks when another byte and its comma would pass column 77. After "@=hex:" (6 columns) 23
      // bytes reach column 75 and the line wraps; a continuation line starts at column 2 and takes
      // 25 bytes, reaching 77. The last byte has no comma and is never followed by a break.
      if (column + 3 > kWrapColumn) {
        out += "\\" + newline + "  ";
        column = 2;
      }
    }
  }
  return out;
}

}  // namespace

bool ParseRootName(const std::string& name, RootKey* root) {
  for (const auto& r : kRoots) {
    if (EqualsNoCase(name, r.longName) || EqualsNoCase(name, r.shortName)) {
      *root = r.root;
      return true;
    }
  }
  return false;
}

const char* RootLongName(RootKey root) {
  for (const auto& r : kRoots)
    if (r.root == root) return r.longName;
  // A root that is not in the table gives an empty text, not null.
  return "";
}

bool ParseRegFile(const std::string& bytes, const std::string& displayName, RegFile* out,
                  std::string* error) {
  // Filled on the side and moved to `*out` only at the end, so a failure halfway cannot reach the
  // caller's object.
  RegFile file;
  std::string text;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    file.encoding = RegEncoding::kUtf16Le;
    // UTF-16 units are two bytes each, so an odd length means a cut file; checked before decoding.
    if (bytes.size() % 2 != 0) {
      if (error) *error = displayName + ":1: UTF-16 file with an odd number of bytes";
      return false;
    }
    text = Utf16ToUtf8(Utf16LeBytesToText(bytes.substr(2)));
  } else if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    file.encoding = RegEncoding::kUtf8Bom;
    text = bytes.substr(3);
  } else {
    // Without a mark the bytes themselves decide. Plain ASCII is valid UTF-8, so such a file
    // counts as kUtf8, and GBK text set in it later is written as UTF-8.
    file.encoding = IsValidUtf8(bytes) ? RegEncoding::kUtf8 : RegEncoding::kAnsi;
    text = bytes;
  }
  if (text.find('\0') != std::string::npos) {
    size_t at = text.find('\0');
    size_t line = 1;
    // Counts the line feeds before the NUL, so the message names the line that holds it.
    for (size_t k = 0; k < at; ++k) line += text[k] == '\n';
    if (error) *error = displayName + ":" + std::to_string(line) + ": NUL character in the text";
    return false;
  }
  Parser parser(displayName, &file);
  // The lines are views into `text`, which therefore has to stay alive and unchanged until Run
  // returns.
  if (!parser.Run(SplitLines(text), error)) return false;
  *out = std::move(file);
  return true;
}

std::string SerializeRegFile(const RegFile& file) {
  std::string text = file.preamble;
  for (const auto& block : file.blocks) {
    text += block.header;
    for (const auto& item : block.items) text += item.text;
  }
  switch (file.encoding) {
    case RegEncoding::kUtf16Le:
      // The byte order mark was dropped when reading and is put back here; the explicit length 2
      // keeps exactly those two bytes.
      return std::string("\xFF\xFE", 2) + Utf16TextToLeBytes(Utf8ToUtf16(text));
    case RegEncoding::kUtf8Bom:
      return "\xEF\xBB\xBF" + text;
    case RegEncoding::kAnsi:
      // An ANSI file that would read back as UTF-8 (its other non-ASCII text
      // gone) is written as UTF-8, so that the next read keeps its meaning.
      // Only when the UTF-8 form still reads as the same entries (a GBK pair
      // may take a backslash or quote as its second byte). The same for an
      // escaped character (0x7F ...), which only the UTF-8 form can hold.
      for (unsigned char c : text) {
        if (c < 0x7F) continue;
        // The first byte from 0x7F up settles the matter for the whole text. For example C4 A3 is
        // one GBK character but also a valid UTF-8 sequence for a different one, so a file with
        // only that pair would change its meaning on the next read. Text that is not valid UTF-8
        // is recognised as ANSI again and goes out as it is.
        if (!IsValidUtf8(text)) return text;
        std::string utf8 = platform::GbkToUtf8(text);
        RegFile check;
        // The trial read passes a null `error`, as only success matters; blocks and items are
        // compared by number, not by content.
        if (!ParseRegFile(utf8, "", &check, nullptr) || check.blocks.size() != file.blocks.size())
          return text;
        for (size_t b = 0; b < check.blocks.size(); ++b)
          if (check.blocks[b].items.size() != file.blocks[b].items.size()) return text;
        return utf8;
      }
      return text;
    default:
      return text;
  }
}

RegFile NewRegFile(RegFormat format, RegEncoding encoding) {
  RegFile file;
  file.format = format;
  file.encoding = encoding;
  file.newline = "\r\n";
  file.preamble = std::string(format == RegFormat::kRegedit4 ? kHeader4 : kHeader5) +
                  file.newline + file.newline;
  return file;
}

// A deleted key gives, for example, "[-HKEY_LOCAL_MACHINE\Software\X]"; an empty path leaves the
// root name alone in the brackets.
std::string FormatRegKeyHeader(const RegFile& file, RootKey root, const std::string& path,
                               bool deleteKey) {
  std::string key = RootLongName(root);
  if (!path.empty()) key += "\\" + FromEngine(file, path);
  return std::string("[") + (deleteKey ? "-" : "") + key + "]" + file.newline;
}

std::string FormatRegValue(const RegFile& file, const RegFileValue& value) {
  std::string out = value.name.empty() ? "@" : Quote(FromEngine(file, value.name));
  out += "=";
  if (value.deleted) return out + "-" + file.newline;
  const std::string& d = value.data;
  // The quoted form has no way to show a missing terminator, since the reader always adds one NUL.
  // So it is used only when the first NUL is also the last byte: "ab" plus NUL is quoted, while
  // "ab" without it, or with a second NUL, goes out as hex(1).
  if (value.type == platform::kRegSz && !d.empty() && d.find('\0') == d.size() - 1 &&
      d.find_first_of("\r\n") == std::string::npos) {
    // Bytes that are not GBK text would be lost in the file's text; REGEDIT4
    // keeps them exactly as hex(1) bytes.
    std::string text = FromEngine(file, d.substr(0, d.size() - 1));
    // Compares the text after a round trip with the stored bytes. A 5.00 file skips this test, as
    // its hex(1) form would pass through a conversion from GBK as well.
    if (ToEngine(file, text) + '\0' == d || file.format == RegFormat::kVersion5)
      return out + Quote(text) + file.newline;
  }
  // A dword whose data is not exactly four bytes cannot be shown as a number and falls through to
  // the hex form with its type.
  if (value.type == platform::kRegDword && d.size() == 4) {
    uint32_t v = 0;
    // Undoes the byte order of ParseValue by starting at the high byte: 2a 00 00 00 prints as
    // dword:0000002a.
    for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(d[k]);
    char buf[16];
    std::snprintf(buf, sizeof buf, "dword:%08x", v);
    return out + buf + file.newline;
  }
  std::string prefix;
  if (value.type == platform::kRegBinary) {
    prefix = "hex:";
  } else {
    char buf[24];
    std::snprintf(buf, sizeof buf, "hex(%x):", value.type);
    prefix = buf;
  }
  std::string bytes =
      (file.format == RegFormat::kVersion5 && IsTextType(value.type)) ? GbkDataToUtf16(d) : d;
  out += prefix;
  // out.size() counts bytes, so a name with multi-byte characters makes the first line wrap
  // earlier than its visible width would.
  return out + HexList(bytes, out.size(), file.newline) + file.newline;
}

}  // namespace talvor::machine

// Shortcut files assembled byte by byte from the shell link format's
// published structure, for the tests of the reader and the writer; and a
// way to ask an independent reader (lnkinfo) about them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace talvor::machine::link_bytes {

// Produces the pieces of a shortcut file as little-endian byte strings, which a test joins in the
// format's order: header, ID list, link information, counted strings, then extra blocks closed by
// the terminal one. The flags here go into the header and tell a reader which pieces follow.
// Nothing checks that flags and pieces agree, so the caller must keep them in step, or mismatch
// them on purpose. Sizes and offsets inside a piece are worked out from its content.
inline constexpr uint32_t kHasIdList = 0x1, kHasLinkInfo = 0x2, kHasName = 0x4,
                          kHasRelativePath = 0x8, kHasWorkingDir = 0x10, kHasArguments = 0x20,
                          kHasIconLocation = 0x40, kIsUnicode = 0x80, kForceNoLinkInfo = 0x100,
                          kHasExpString = 0x200, kHasDarwinId = 0x1000, kRunAsUser = 0x2000;

inline void Put16(std::string* out, uint32_t v) {
  out->push_back(static_cast<char>(v & 0xFF));
  out->push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void Put32(std::string* out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
// Overwrites four bytes already present, so `at + 3` must lie inside the string.
inline void Set32(std::string* out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*out)[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
inline std::string Wide(const std::u16string& text, bool terminate = true) {
  std::string out;
  for (char16_t c : text) Put16(&out, c);
  if (terminate) Put16(&out, 0);
  return out;
}

inline std::string Header(uint32_t flags, int32_t iconIndex = 0, uint32_t showCommand = 1,
                   uint16_t hotkey = 0) {
  std::string out;
  // The header's own size: the fields below add up to 76 bytes, with the ten zeros at the end
  // making up the last of them.
  Put32(&out, 0x4C);
  const unsigned char clsid[16] = {0x01, 0x14, 0x02, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
  out.append(reinterpret_cast<const char*>(clsid), 16);
  Put32(&out, flags);
  Put32(&out, 0x20);         // archive
  out.append(24, '\x11');    // times
  Put32(&out, 12345);        // file size
  // The cast keeps a negative index as two's complement, so -1 is stored as FF FF FF FF.
  Put32(&out, static_cast<uint32_t>(iconIndex));
  Put32(&out, showCommand);
  Put16(&out, hotkey);
  out.append(10, '\0');
  return out;
}

// Link information with a local base path and suffix, ANSI only or also
// Unicode (header size 0x24).
inline std::string LinkInfo(const std::string& local, const std::string& suffix, bool unicode = false,
                     const std::u16string& localWide = u"", const std::u16string& suffixWide = u"") {
  // The header is reserved as zeros and filled in at the end, once the offsets are known. Offset
  // 20, the network part, stays zero because this form has none.
  std::string info(unicode ? 0x24 : 0x1C, '\0');
  const size_t volume = info.size();
  // The volume block is 0x14 bytes: four words and the label "SYS" with its NUL, which starts at
  // 0x10. In the ANSI form the local path therefore begins at 0x1C + 0x14 = 0x30.
  Put32(&info, 0x14);
  Put32(&info, 3);
  Put32(&info, 0xCAFE);
  Put32(&info, 0x10);
  info += std::string("SYS\0", 4);
  const size_t localAt = info.size();
  info += local + '\0';
  const size_t suffixAt = info.size();
  info += suffix + '\0';
  size_t localWideAt = 0;
  size_t suffixWideAt = 0;
  if (unicode) {
    // No padding comes before the Unicode strings, so they may start at an odd offset and a reader
    // must not assume alignment.
    localWideAt = info.size();
    info += Wide(localWide);
    suffixWideAt = info.size();
    info += Wide(suffixWide);
  }
  Set32(&info, 0, static_cast<uint32_t>(info.size()));
  Set32(&info, 4, unicode ? 0x24 : 0x1C);
  Set32(&info, 8, 1);
  Set32(&info, 12, static_cast<uint32_t>(volume));
  Set32(&info, 16, static_cast<uint32_t>(localAt));
  Set32(&info, 24, static_cast<uint32_t>(suffixAt));
  if (unicode) {
    Set32(&info, 28, static_cast<uint32_t>(localWideAt));
    Set32(&info, 32, static_cast<uint32_t>(suffixWideAt));
  }
  return info;
}

// Link information naming a network share and a path below it.
inline std::string NetworkLinkInfo(const std::string& netName, const std::string& suffix) {
  // The share block has a 0x14-byte header followed directly by the name. A 7-character share name
  // makes it 20 + 8 = 28 bytes, so the suffix lands at 0x1C + 0x1C = 0x38.
  std::string link;
  Put32(&link, 0);
  Put32(&link, 0x2);  // ValidNetType
  Put32(&link, 0x14);
  Put32(&link, 0);
  Put32(&link, 0x00020000);
  link += netName + '\0';
  Set32(&link, 0, static_cast<uint32_t>(link.size()));
  std::string info(0x1C, '\0');
  const size_t linkAt = info.size();
  info += link;
  const size_t suffixAt = info.size();
  info += suffix + '\0';
  Set32(&info, 0, static_cast<uint32_t>(info.size()));
  Set32(&info, 4, 0x1C);
  // Flag 2 announces the network part alone; the volume and local path offsets at 12 and 16 stay
  // zero.
  Set32(&info, 8, 2);
  Set32(&info, 20, static_cast<uint32_t>(linkAt));
  Set32(&info, 24, static_cast<uint32_t>(suffixAt));
  return info;
}

inline std::string AnsiString(const std::string& text) {
  std::string out;
  // The count is in bytes and no NUL follows: "abc" becomes 03 00 61 62 63.
  Put16(&out, static_cast<uint32_t>(text.size()));
  return out + text;
}
inline std::string UnicodeString(const std::u16string& text) {
  std::string out;
  // The count is in 16-bit units, not bytes, so "abc" stores 3 ahead of six bytes. Readers expect
  // this form when kIsUnicode is set.
  Put16(&out, static_cast<uint32_t>(text.size()));
  return out + Wide(text, false);
}

inline std::string IdItem(const std::string& data) {
  std::string out;
  // An item's size includes its own two bytes: the 18-byte computer item is stored with 20.
  Put16(&out, static_cast<uint32_t>(data.size() + 2));
  return out + data;
}
inline std::string IdList(const std::vector<std::string>& items) {
  std::string list;
  for (const std::string& item : items) list += IdItem(item);
  // A zero item size ends the list. The outer size counts this terminator but not itself, so an
  // empty list is 02 00 00 00.
  Put16(&list, 0);
  std::string out;
  Put16(&out, static_cast<uint32_t>(list.size()));
  return out + list;
}
inline std::string MyComputerItem() {
  const unsigned char clsid[16] = {0xE0, 0x4F, 0xD0, 0x20, 0xEA, 0x3A, 0x69, 0x10,
                                   0xA2, 0xD8, 0x08, 0x00, 0x2B, 0x30, 0x30, 0x9D};
  return std::string("\x1F\x50", 2) + std::string(reinterpret_cast<const char*>(clsid), 16);
}
inline std::string DriveItem(const std::string& root) {
  std::string data = "\x2F" + root + '\0';
  // Pads the type byte, root and NUL to a fixed 23 bytes. A root longer than 21 characters would
  // lose its NUL.
  data.resize(23, '\0');
  return data;
}
// A file entry (0x32) or folder entry (0x31) with an ANSI short name and,
// when `longName` is given, an extension block of version 9 with it.
inline std::string FileEntryItem(bool folder, const std::string& shortName,
                          const std::u16string& longName = u"") {
  // Twelve fixed bytes come before the short name, which is padded to an even length: "AB.TXT"
  // ends at 19 and gets one more byte.
  std::string data;
  data.push_back(folder ? '\x31' : '\x32');
  data.push_back('\0');
  Put32(&data, 1000);
  Put32(&data, 0x12345678);
  Put16(&data, folder ? 0x10 : 0x20);
  data += shortName + '\0';
  if (data.size() % 2) data.push_back('\0');
  if (!longName.empty()) {
    std::string block;
    Put16(&block, 0);
    Put16(&block, 9);
    Put32(&block, 0xBEEF0004);
    // Zeros fill the fields between the signature and the long name, which starts at offset 46.
    block.append(46 - block.size(), '\0');
    block += Wide(longName);
    Put16(&block, 0x14);
    // The block's size is known only now. "long.txt" gives 46 + 18 + 2 = 66, stored as 42 00.
    block[0] = static_cast<char>(block.size() & 0xFF);
    block[1] = static_cast<char>(block.size() >> 8);
    data += block;
  }
  return data;
}

inline std::string EnvironmentBlock(const std::string& ansi, const std::u16string& wide) {
  std::string block;
  // 0x314 is the full block: 8 bytes of header, 260 for the ANSI path and 520 for the Unicode one.
  // A path that fills its field completely has no NUL.
  Put32(&block, 0x314);
  Put32(&block, 0xA0000001);
  std::string a = ansi;
  a.resize(260, '\0');
  std::string w = Wide(wide, false);
  w.resize(520, '\0');
  return block + a + w;
}
inline std::string OtherBlock(uint32_t signature, size_t size) {
  std::string block;
  Put32(&block, static_cast<uint32_t>(size));
  Put32(&block, signature);
  // `size` includes the 8-byte header and must be at least 8, since the subtraction is unsigned.
  block.append(size - 8, '\x5A');
  return block;
}
// A zero size word, which ends the run of extra blocks.
inline std::string Terminal() { return std::string(4, '\0'); }

// The output of a shell command line.
inline std::string RunCommand(const std::string& command) {
  // Collects standard output only and ignores the exit status; if the pipe cannot be opened the
  // result is empty.
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  pclose(pipe);
  return output;
}

}  // namespace talvor::machine::link_bytes

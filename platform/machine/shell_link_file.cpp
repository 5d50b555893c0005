// Reads and writes shortcut files in the shell link binary format: a 76-byte
// header, then the parts its link flags announce, in order: the target ID
// list, the link information, the string data and the extra data blocks.
#include "platform/machine/shell_link_file.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/codepage.h"
#include "platform/machine/unicode_text.h"

namespace talvor::machine {
namespace {

constexpr uint32_t kHeaderSize = 0x4C;
// CLSID_ShellLink {00021401-0000-0000-C000-000000000046} as stored.
constexpr unsigned char kShellLinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                               0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

enum LinkFlag : uint32_t {
  kHasLinkTargetIdList = 0x1,
  kHasLinkInfo = 0x2,
  kHasName = 0x4,
  kHasRelativePath = 0x8,
  kHasWorkingDir = 0x10,
  kHasArguments = 0x20,
  kHasIconLocation = 0x40,
  kIsUnicode = 0x80,
  kForceNoLinkInfo = 0x100,
  kHasExpString = 0x200,
  kHasExpIcon = 0x4000,
};

constexpr uint32_t kVolumeIdAndLocalBasePath = 0x1;
constexpr uint32_t kCommonNetworkRelativeLink = 0x2;
constexpr uint32_t kLinkInfoHeaderWithUnicode = 0x24;
constexpr uint32_t kLinkInfoHeaderMinimum = 0x1C;

constexpr uint32_t kEnvironmentBlockSignature = 0xA0000001;
constexpr uint32_t kIconEnvironmentBlockSignature = 0xA0000007;
constexpr uint32_t kEnvironmentBlockSize = 0x314;
constexpr size_t kEnvironmentAnsiSize = 260;
constexpr size_t kEnvironmentUnicodeUnits = 260;

constexpr uint32_t kFileEntryExtensionSignature = 0xBEEF0004;
constexpr uint32_t kDriveFixed = 3;

constexpr int kShowNormal = 1;
constexpr int kShowMaximized = 3;
constexpr int kShowMinNoActive = 7;

// Little-endian reads from a byte range; each read fails rather than leave it.
class Reader {
 public:
  Reader(const std::string& bytes, size_t begin, size_t end)
      : m_bytes(bytes), m_begin(begin), m_end(end) {}
  size_t size() const { return m_end - m_begin; }
  bool Has(size_t offset, size_t length) const {
    return offset <= size() && length <= size() - offset;
  }
  uint32_t Byte(size_t offset) const {
    return static_cast<unsigned char>(m_bytes[m_begin + offset]);
  }
  bool U16(size_t offset, uint16_t* v) const {
    if (!Has(offset, 2)) return false;
    *v = static_cast<uint16_t>(Byte(offset) | (Byte(offset + 1) << 8));
    return true;
  }
  bool U32(size_t offset, uint32_t* v) const {
    if (!Has(offset, 4)) return false;
    *v = Byte(offset) | (Byte(offset + 1) << 8) | (Byte(offset + 2) << 16) |
         (Byte(offset + 3) << 24);
    return true;
  }
  Reader Sub(size_t offset, size_t length) const {
    return Reader(m_bytes, m_begin + offset, m_begin + offset + length);
  }
  // A NUL-terminated 8-bit text from `offset`, cut at `limit` bytes at most.
  std::string Ansi(size_t offset, size_t limit = SIZE_MAX) const {
    std::string text;
    for (size_t at = offset; at < size() && text.size() < limit; ++at) {
      const char c = static_cast<char>(Byte(at));
      if (c == '\0') break;
      text.push_back(c);
    }
    return text;
  }
  // A NUL-terminated UTF-16 text from `offset`, at most `limit` units.
  std::u16string Wide(size_t offset, size_t limit = SIZE_MAX) const {
    std::u16string text;
    uint16_t unit = 0;
    for (size_t at = offset; text.size() < limit && U16(at, &unit) && unit != 0; at += 2)
      text.push_back(static_cast<char16_t>(unit));
    return text;
  }

 private:
  const std::string& m_bytes;
  size_t m_begin;
  size_t m_end;
};

// The long name in a file entry's extension block; where it starts depends on
// the block's version.
std::u16string ExtensionLongName(const Reader& block, uint16_t version) {
  size_t at = 0;
  if (version >= 9) {
    at = 46;
  } else if (version == 8) {
    at = 42;
  } else if (version == 7) {
    at = 38;
  } else if (version >= 3) {
    at = 20;
  } else {
    return std::u16string();
  }
  return block.Wide(at);
}

// The name of a file or folder entry of an ID list: the long name from its
// extension block when there is one, else its primary name.
std::string FileEntryName(const Reader& item) {
  uint32_t type = item.Byte(0);
  constexpr size_t kNameOffset = 12;
  if (!item.Has(kNameOffset, 1)) return std::string();
  size_t after = kNameOffset;
  std::string primary;
  if (type & 0x04) {
    std::u16string wide = item.Wide(kNameOffset);
    primary = platform::Utf16ToGbk(wide);
    after += (wide.size() + 1) * 2;
  } else {
    primary = item.Ansi(kNameOffset);
    after += primary.size() + 1;
  }
  // Extension blocks start on a 16-bit boundary after the primary name.
  for (size_t at = (after + 1) & ~static_cast<size_t>(1);;) {
    uint16_t blockSize = 0;
    uint16_t version = 0;
    uint32_t signature = 0;
    if (!item.U16(at, &blockSize) || blockSize < 8 || !item.Has(at, blockSize) ||
        !item.U16(at + 2, &version) || !item.U32(at + 4, &signature))
      break;
    if (signature == kFileEntryExtensionSignature) {
      std::u16string longName = ExtensionLongName(item.Sub(at, blockSize), version);
      if (!longName.empty()) return platform::Utf16ToGbk(longName);
      break;
    }
    at += blockSize;
  }
  return primary;
}

// The file-system path an ID list spells out: a drive item followed by file
// and folder entries. Empty when it names no drive.
std::string IdListPath(const Reader& list) {
  std::string path;
  bool haveDrive = false;
  size_t at = 0;
  for (;;) {
    uint16_t itemSize = 0;
    if (!list.U16(at, &itemSize) || itemSize == 0) break;
    if (itemSize < 3 || !list.Has(at, itemSize)) return std::string();
    const Reader item = list.Sub(at + 2, itemSize - 2u);
    const uint32_t type = item.Byte(0);
    if ((type & 0x70) == 0x20) {
      path = item.Ansi(1);
      haveDrive = !path.empty();
    } else if ((type & 0x70) == 0x30 && haveDrive) {
      const std::string name = FileEntryName(item);
      if (name.empty()) return std::string();
      if (path.back() != '\\') path.push_back('\\');
      path += name;
    }
    at += itemSize;
  }
  return haveDrive ? path : std::string();
}

// A text of the link information: the Unicode form when its offset is given,
// else the ANSI form. Offsets outside the structure give an empty text.
std::string LinkInfoText(const Reader& info, uint32_t ansiOffset, uint32_t unicodeOffset) {
  if (unicodeOffset != 0) return platform::Utf16ToGbk(info.Wide(unicodeOffset));
  if (ansiOffset != 0) return info.Ansi(ansiOffset);
  return std::string();
}

std::string NetworkTarget(const Reader& info, uint32_t offset, const std::string& suffix) {
  uint32_t size = 0;
  uint32_t netNameOffset = 0;
  if (!info.U32(offset, &size) || size < 0x14 || !info.Has(offset, size) ||
      !info.U32(offset + 8, &netNameOffset))
    return std::string();
  const Reader link = info.Sub(offset, size);
  uint32_t netNameUnicode = 0;
  if (netNameOffset > 0x14) link.U32(0x14, &netNameUnicode);
  std::string target = LinkInfoText(link, netNameOffset, netNameUnicode);
  if (target.empty() || suffix.empty()) return target;
  if (target.back() != '\\') target.push_back('\\');
  return target + suffix;
}

std::string LinkInfoTarget(const Reader& info) {
  uint32_t headerSize = 0;
  uint32_t flags = 0;
  uint32_t localOffset = 0;
  uint32_t networkOffset = 0;
  uint32_t suffixOffset = 0;
  uint32_t localUnicode = 0;
  uint32_t suffixUnicode = 0;
  info.U32(4, &headerSize);
  info.U32(8, &flags);
  info.U32(16, &localOffset);
  info.U32(20, &networkOffset);
  info.U32(24, &suffixOffset);
  if (headerSize >= kLinkInfoHeaderWithUnicode) {
    info.U32(28, &localUnicode);
    info.U32(32, &suffixUnicode);
  }
  const std::string suffix = LinkInfoText(info, suffixOffset, suffixUnicode);
  if (flags & kVolumeIdAndLocalBasePath) {
    const std::string local = LinkInfoText(info, localOffset, localUnicode);
    if (!local.empty()) return local + suffix;
  }
  if (flags & kCommonNetworkRelativeLink) return NetworkTarget(info, networkOffset, suffix);
  return std::string();
}

// The target of an environment-variable block: the Unicode form when set.
std::string EnvironmentTarget(const Reader& block) {
  const std::u16string wide = block.Wide(8 + kEnvironmentAnsiSize, kEnvironmentUnicodeUnits);
  if (!wide.empty()) return platform::Utf16ToGbk(wide);
  return block.Ansi(8, kEnvironmentAnsiSize);
}

int ShowCommandOf(uint32_t stored) {
  // Every other value counts as a normal window.
  if (stored == kShowMaximized || stored == kShowMinNoActive) return static_cast<int>(stored);
  return kShowNormal;
}

}  // namespace

namespace {

// Where the parts of a shortcut file lie, each range with its own size or
// count field. Ranges of absent parts are empty.
struct Range {
  size_t begin = 0;
  size_t end = 0;
  bool present() const { return end > begin; }
};

struct ExtraBlock {
  Range range;
  uint32_t signature = 0;
};

constexpr size_t kStringCount = 5;
// The string data in file order, with the link flag announcing each.
constexpr uint32_t kStringFlags[kStringCount] = {kHasName, kHasRelativePath, kHasWorkingDir,
                                                 kHasArguments, kHasIconLocation};
enum StringSlot : size_t { kName, kRelativePath, kWorkingDir, kArguments, kIconLocation };

struct LinkLayout {
  uint32_t flags = 0;
  Range idList;
  Range linkInfo;
  Range strings[kStringCount];
  std::vector<ExtraBlock> blocks;
  // Where the walk of extra blocks stopped: the terminal block, a block cut
  // short, or the end of the file. Everything from here on is kept as it is.
  size_t extraEnd = 0;
};

// Finds the parts the header announces. False when the bytes are not a
// shortcut or an announced part before the extra data is missing or cut
// short; an extra block cut short only ends the list of blocks.
bool LocateParts(const std::string& bytes, LinkLayout* layout) {
  const Reader file(bytes, 0, bytes.size());
  uint32_t headerSize = 0;
  if (!file.U32(0, &headerSize) || headerSize != kHeaderSize || !file.Has(0, kHeaderSize))
    return false;
  for (size_t i = 0; i < sizeof kShellLinkClsid; ++i)
    if (file.Byte(4 + i) != kShellLinkClsid[i]) return false;
  LinkLayout found;
  file.U32(20, &found.flags);
  size_t at = kHeaderSize;

  if (found.flags & kHasLinkTargetIdList) {
    uint16_t listSize = 0;
    if (!file.U16(at, &listSize) || !file.Has(at + 2, listSize)) return false;
    found.idList = {at, at + 2 + static_cast<size_t>(listSize)};
    at = found.idList.end;
  }

  if (found.flags & kHasLinkInfo) {
    uint32_t infoSize = 0;
    uint32_t infoHeaderSize = 0;
    if (!file.U32(at, &infoSize) || !file.U32(at + 4, &infoHeaderSize) ||
        infoSize < kLinkInfoHeaderMinimum || infoHeaderSize < kLinkInfoHeaderMinimum ||
        infoHeaderSize > infoSize || !file.Has(at, infoSize))
      return false;
    found.linkInfo = {at, at + infoSize};
    at = found.linkInfo.end;
  }

  const size_t unitSize = (found.flags & kIsUnicode) ? 2u : 1u;
  for (size_t i = 0; i < kStringCount; ++i) {
    if (!(found.flags & kStringFlags[i])) continue;
    uint16_t count = 0;
    if (!file.U16(at, &count)) return false;
    const size_t length = count * unitSize;
    if (!file.Has(at + 2, length)) return false;
    found.strings[i] = {at, at + 2 + length};
    at = found.strings[i].end;
  }

  // Extra data: blocks of {size, signature, data} up to a terminal block of
  // size below 4.
  for (;;) {
    uint32_t blockSize = 0;
    uint32_t signature = 0;
    if (!file.U32(at, &blockSize) || blockSize < 8 || !file.Has(at, blockSize) ||
        !file.U32(at + 4, &signature))
      break;
    found.blocks.push_back({{at, at + blockSize}, signature});
    at += blockSize;
  }
  found.extraEnd = at;
  *layout = std::move(found);
  return true;
}

// The text of one string of the string data, as GBK.
std::string StringText(const std::string& bytes, const LinkLayout& layout, size_t slot) {
  const Range& range = layout.strings[slot];
  if (!range.present()) return std::string();
  const Reader text(bytes, range.begin + 2, range.end);
  if (layout.flags & kIsUnicode) return platform::Utf16ToGbk(text.Wide(0, text.size() / 2));
  return text.Ansi(0, text.size());
}

}  // namespace

bool ParseShellLink(const std::string& bytes, platform::ShellLink* out) {
  LinkLayout layout;
  if (!LocateParts(bytes, &layout)) return false;
  const Reader file(bytes, 0, bytes.size());
  const uint32_t flags = layout.flags;
  uint32_t iconIndex = 0;
  uint32_t showCommand = 0;
  uint16_t hotkey = 0;
  file.U32(56, &iconIndex);
  file.U32(60, &showCommand);
  file.U16(64, &hotkey);

  platform::ShellLink link;
  link.iconIndex = static_cast<int32_t>(iconIndex);
  link.showCommand = ShowCommandOf(showCommand);
  link.hotkey = hotkey;

  std::string idListPath;
  if (layout.idList.present())
    idListPath = IdListPath(file.Sub(layout.idList.begin + 2, layout.idList.end - layout.idList.begin - 2));
  std::string linkInfoPath;
  if (layout.linkInfo.present() && !(flags & kForceNoLinkInfo))
    linkInfoPath = LinkInfoTarget(file.Sub(layout.linkInfo.begin, layout.linkInfo.end - layout.linkInfo.begin));

  link.description = StringText(bytes, layout, kName);
  link.workingDirectory = StringText(bytes, layout, kWorkingDir);
  link.arguments = StringText(bytes, layout, kArguments);
  link.iconPath = StringText(bytes, layout, kIconLocation);

  std::string environmentPath;
  std::string environmentIcon;
  for (const ExtraBlock& block : layout.blocks) {
    if (block.range.end - block.range.begin != kEnvironmentBlockSize) continue;
    const Reader data = file.Sub(block.range.begin, kEnvironmentBlockSize);
    if (block.signature == kEnvironmentBlockSignature && environmentPath.empty())
      environmentPath = EnvironmentTarget(data);
    else if (block.signature == kIconEnvironmentBlockSignature && environmentIcon.empty())
      environmentIcon = EnvironmentTarget(data);
  }

  if (!linkInfoPath.empty()) {
    link.targetPath = linkInfoPath;
  } else if ((flags & kHasExpString) && !environmentPath.empty()) {
    link.targetPath = environmentPath;
  } else {
    link.targetPath = idListPath;
  }
  if (link.iconPath.empty() && (flags & kHasExpIcon)) link.iconPath = environmentIcon;
  *out = std::move(link);
  return true;
}

namespace {

void PutU16(std::string* out, uint32_t v) {
  out->push_back(static_cast<char>(v & 0xFF));
  out->push_back(static_cast<char>((v >> 8) & 0xFF));
}

void PutU32(std::string* out, uint32_t v) {
  PutU16(out, v & 0xFFFF);
  PutU16(out, v >> 16);
}

void PutWide(std::string* out, const std::u16string& text) {
  for (char16_t unit : text) PutU16(out, unit);
}

void SetU32(std::string* out, size_t offset, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*out)[offset + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Link information with a fixed-drive volume and the target as local base
// path, in ANSI (the engine's code page) and in Unicode.
std::string BuildLinkInfo(const std::string& target) {
  std::string info(kLinkInfoHeaderWithUnicode, '\0');
  const size_t volumeOffset = info.size();
  PutU32(&info, 0x11);  // VolumeIDSize: the fields and an empty label
  PutU32(&info, kDriveFixed);
  PutU32(&info, 0);     // serial number
  PutU32(&info, 0x10);  // label offset
  info.push_back('\0');
  const size_t localOffset = info.size();
  info += target;
  info.push_back('\0');
  const size_t suffixOffset = info.size();
  info.push_back('\0');
  const size_t localUnicodeOffset = info.size();
  PutWide(&info, platform::GbkToUtf16(target));
  PutU16(&info, 0);
  const size_t suffixUnicodeOffset = info.size();
  PutU16(&info, 0);

  SetU32(&info, 0, static_cast<uint32_t>(info.size()));
  SetU32(&info, 4, kLinkInfoHeaderWithUnicode);
  SetU32(&info, 8, kVolumeIdAndLocalBasePath);
  SetU32(&info, 12, static_cast<uint32_t>(volumeOffset));
  SetU32(&info, 16, static_cast<uint32_t>(localOffset));
  SetU32(&info, 20, 0);
  SetU32(&info, 24, static_cast<uint32_t>(suffixOffset));
  SetU32(&info, 28, static_cast<uint32_t>(localUnicodeOffset));
  SetU32(&info, 32, static_cast<uint32_t>(suffixUnicodeOffset));
  return info;
}

// An environment-variable block, or nothing when the target does not fit it.
std::string BuildEnvironmentBlock(const std::string& target) {
  const std::u16string wide = platform::GbkToUtf16(target);
  if (target.size() >= kEnvironmentAnsiSize || wide.size() >= kEnvironmentUnicodeUnits)
    return std::string();
  std::string block;
  PutU32(&block, kEnvironmentBlockSize);
  PutU32(&block, kEnvironmentBlockSignature);
  std::string ansi = target;
  ansi.resize(kEnvironmentAnsiSize, '\0');
  block += ansi;
  std::u16string unicode = wide;
  unicode.resize(kEnvironmentUnicodeUnits, u'\0');
  PutWide(&block, unicode);
  return block;
}

// One string of the string data with its count, in the file's encoding; false
// when it is too long for the format.
bool PutString(std::string* out, const std::string& text, bool unicode) {
  constexpr size_t kMaxUnits = 0xFFFF;
  if (unicode) {
    const std::u16string wide = platform::GbkToUtf16(text);
    if (wide.size() > kMaxUnits) return false;
    PutU16(out, static_cast<uint32_t>(wide.size()));
    PutWide(out, wide);
  } else {
    if (text.size() > kMaxUnits) return false;
    PutU16(out, static_cast<uint32_t>(text.size()));
    *out += text;
  }
  return true;
}

// The link information of `target` and, where it names environment
// variables, the block that keeps it so, with the flags they set.
void BuildTargetParts(const std::string& target, uint32_t* flags, std::string* linkInfo, std::string* environment) {
  if (target.empty()) return;
  *flags |= kHasLinkInfo;
  *linkInfo = BuildLinkInfo(target);
  if (target.find('%') != std::string::npos) {
    *environment = BuildEnvironmentBlock(target);
    if (!environment->empty()) *flags |= kHasExpString;
  }
}

}  // namespace

std::string SerializeShellLink(const platform::ShellLink& link) {
  const std::pair<uint32_t, const std::string*> strings[] = {
      {kHasName, &link.description},
      {kHasWorkingDir, &link.workingDirectory},
      {kHasArguments, &link.arguments},
      {kHasIconLocation, &link.iconPath},
  };
  uint32_t flags = kIsUnicode;
  std::string stringData;
  for (const auto& [flag, text] : strings) {
    if (text->empty()) continue;
    if (!PutString(&stringData, *text, true)) return std::string();
    flags |= flag;
  }
  std::string linkInfo;
  std::string environment;
  BuildTargetParts(link.targetPath, &flags, &linkInfo, &environment);

  std::string out;
  PutU32(&out, kHeaderSize);
  out.append(reinterpret_cast<const char*>(kShellLinkClsid), sizeof kShellLinkClsid);
  PutU32(&out, flags);
  PutU32(&out, 0);                     // file attributes
  out.append(24, '\0');                // creation, access and write times
  PutU32(&out, 0);                     // file size
  PutU32(&out, static_cast<uint32_t>(link.iconIndex));
  PutU32(&out, static_cast<uint32_t>(link.showCommand));
  PutU16(&out, link.hotkey);
  out.append(10, '\0');                // reserved
  out += linkInfo;
  out += stringData;
  out += environment;
  PutU32(&out, 0);                     // terminal block
  return out;
}

namespace {

// Extra blocks that describe a target rather than the shortcut: the target as
// an environment-variable path, an installer's Darwin descriptor, the
// distributed-tracking identity of the target file, the alternative ID list,
// and the known and special folder blocks, which locate an item of the target
// ID list. A new target makes each of them point at the old one.
constexpr uint32_t kTrackerBlockSignature = 0xA0000003;
constexpr uint32_t kSpecialFolderBlockSignature = 0xA0000005;
constexpr uint32_t kDarwinBlockSignature = 0xA0000006;
constexpr uint32_t kKnownFolderBlockSignature = 0xA000000B;
constexpr uint32_t kVistaIdListBlockSignature = 0xA000000C;
constexpr uint32_t kHasDarwinId = 0x1000;

bool DescribesTheTarget(uint32_t signature) {
  switch (signature) {
    case kEnvironmentBlockSignature:
    case kTrackerBlockSignature:
    case kSpecialFolderBlockSignature:
    case kDarwinBlockSignature:
    case kKnownFolderBlockSignature:
    case kVistaIdListBlockSignature:
      return true;
    default:
      return false;
  }
}

// Header fields that describe the target file: attributes, creation, access
// and write times, size.
constexpr size_t kTargetFactsOffset = 24;
constexpr size_t kTargetFactsSize = 32;
constexpr size_t kIconIndexOffset = 56;
constexpr size_t kShowCommandOffset = 60;
constexpr size_t kHotkeyOffset = 64;

std::vector<std::string> PathComponents(const std::string& path) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = path.find('\\', at);
    if (end == std::string::npos) end = path.size();
    if (end > at) parts.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

// The target as the shell writes it relative to the folder of the shortcut
// (".\\name", "..\\..\\folder\\name"); empty when the two lie on different
// drives or either is not a plain drive path.
std::string RelativeTarget(const std::string& linkPath, const std::string& target) {
  auto onDrive = [](const std::string& path) {
    return path.size() >= 3 && path[1] == ':' && path[2] == '\\' &&
           path.find('%') == std::string::npos;
  };
  if (!onDrive(linkPath) || !onDrive(target) || !EqualsNoCase(linkPath.substr(0, 1), target.substr(0, 1)))
    return std::string();
  std::vector<std::string> folder = PathComponents(linkPath.substr(3));
  if (folder.empty()) return std::string();
  folder.pop_back();  // the shortcut's own name
  const std::vector<std::string> to = PathComponents(target.substr(3));
  if (to.empty()) return std::string();
  size_t common = 0;
  while (common < folder.size() && common + 1 < to.size() && EqualsNoCase(folder[common], to[common]))
    ++common;
  std::string relative;
  if (common == folder.size()) relative = ".\\";
  for (size_t i = common; i < folder.size(); ++i) relative += "..\\";
  for (size_t i = common; i < to.size(); ++i) {
    if (i > common) relative += '\\';
    relative += to[i];
  }
  return relative;
}

}  // namespace

std::string UpdateShellLink(const std::string& bytes, const std::string& linkPath,
                            const platform::ShellLink& link) {
  platform::ShellLink loaded;
  LinkLayout layout;
  if (!ParseShellLink(bytes, &loaded) || !LocateParts(bytes, &layout)) return std::string();
  const auto copy = [&bytes](const Range& range) {
    return bytes.substr(range.begin, range.end - range.begin);
  };
  uint32_t flags = layout.flags;
  const bool unicode = (flags & kIsUnicode) != 0;
  const bool newTarget = link.targetPath != loaded.targetPath;
  const bool newIcon = link.iconPath != loaded.iconPath;

  std::string header = bytes.substr(0, kHeaderSize);
  if (link.iconIndex != loaded.iconIndex)
    SetU32(&header, kIconIndexOffset, static_cast<uint32_t>(link.iconIndex));
  if (link.showCommand != loaded.showCommand)
    SetU32(&header, kShowCommandOffset, static_cast<uint32_t>(link.showCommand));
  if (link.hotkey != loaded.hotkey) {
    header[kHotkeyOffset] = static_cast<char>(link.hotkey & 0xFF);
    header[kHotkeyOffset + 1] = static_cast<char>(link.hotkey >> 8);
  }

  // The target: its ID list and link information stay unless it changed; a
  // new target gets link information of its own, as a new shortcut does.
  std::string targetParts;
  std::string environment;
  if (!newTarget) {
    targetParts = copy(layout.idList) + copy(layout.linkInfo);
  } else {
    flags &= ~(kHasLinkTargetIdList | kHasLinkInfo | kForceNoLinkInfo | kHasExpString | kHasDarwinId);
    header.replace(kTargetFactsOffset, kTargetFactsSize, kTargetFactsSize, '\0');
    BuildTargetParts(link.targetPath, &flags, &targetParts, &environment);
  }

  // The string data: each string the change leaves alone keeps its bytes;
  // a changed one is written afresh, an emptied one goes with its flag.
  std::string relative;
  if (newTarget && layout.strings[kRelativePath].present())
    relative = RelativeTarget(linkPath, link.targetPath);
  const struct {
    size_t slot;
    bool changed;
    const std::string* text;
  } strings[kStringCount] = {
      {kName, link.description != loaded.description, &link.description},
      {kRelativePath, newTarget, &relative},
      {kWorkingDir, link.workingDirectory != loaded.workingDirectory, &link.workingDirectory},
      {kArguments, link.arguments != loaded.arguments, &link.arguments},
      {kIconLocation, newIcon, &link.iconPath},
  };
  std::string stringData;
  for (const auto& string : strings) {
    if (!string.changed) {
      stringData += copy(layout.strings[string.slot]);
      continue;
    }
    flags &= ~kStringFlags[string.slot];
    if (string.text->empty()) continue;
    if (!PutString(&stringData, *string.text, unicode)) return std::string();
    flags |= kStringFlags[string.slot];
  }

  // The extra data: every block stays but those naming the old target or,
  // with a new icon, the old icon.
  if (newIcon) flags &= ~kHasExpIcon;
  std::string extra;
  for (const ExtraBlock& block : layout.blocks) {
    if (newTarget && DescribesTheTarget(block.signature)) continue;
    if (newIcon && block.signature == kIconEnvironmentBlockSignature) continue;
    extra += copy(block.range);
  }
  extra += environment;
  std::string rest = bytes.substr(layout.extraEnd);
  if (rest.empty() && !environment.empty()) rest.assign(4, '\0');  // terminal block

  SetU32(&header, 20, flags);
  return header + targetParts + stringData + extra + rest;
}

}  // namespace talvor::machine

// Reads the version resource of a PE image from its bytes. Every offset comes
// from the file and is checked against the bytes at hand before it is used;
// the walk through the resource directory has a fixed depth of three and the
// walk through the version tree a fixed depth of four, and every loop moves
// forward through a bounded range, so hostile files cannot make it read out of
// bounds or run forever.
#include "platform/machine/pe_version.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/codepage.h"

namespace talvor::machine {
namespace {

constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint16_t kPe32PlusMagic = 0x20B;
constexpr uint32_t kResourceDirectoryIndex = 2;
constexpr uint32_t kRtVersion = 16;
constexpr uint32_t kFixedInfoSignature = 0xFEEF04BD;
constexpr size_t kFixedInfoSize = 52;
constexpr uint32_t kHighBit = 0x80000000u;
constexpr size_t kSectionHeaderSize = 40;
// The loader refuses images with more sections than this.
constexpr size_t kMaxSections = 96;

// Where the bytes come from: a buffer in memory, or a file read in pages.
class Source {
 public:
  virtual ~Source() = default;
  // The byte at `offset`, which lies below the source's size; false when it
  // cannot be read.
  virtual bool Get(size_t offset, unsigned char* byte) = 0;
};

class MemorySource final : public Source {
 public:
  explicit MemorySource(const std::string& bytes) : m_bytes(bytes) {}
  bool Get(size_t offset, unsigned char* byte) override {
    *byte = static_cast<unsigned char>(m_bytes[offset]);
    return true;
  }

 private:
  const std::string& m_bytes;
};

// A file read page by page as the walk reaches it. The walk touches only the
// headers, the resource directories and one version resource, so the pages
// kept are capped; when the cap is reached they are dropped and read again
// when needed, which keeps the memory bounded whatever the file's size.
class FileSource final : public Source {
 public:
  explicit FileSource(platform::IFileReader& file) : m_file(file) {}
  bool Get(size_t offset, unsigned char* byte) override {
    const size_t page = offset / kPageSize;
    auto it = m_pages.find(page);
    if (it == m_pages.end()) {
      if (m_pages.size() >= kMaxPages) m_pages.clear();
      std::string bytes;
      if (m_file.ReadAt(static_cast<uint64_t>(page) * kPageSize, kPageSize, &bytes) !=
          platform::kErrorSuccess)
        return false;
      it = m_pages.emplace(page, std::move(bytes)).first;
    }
    const size_t at = offset % kPageSize;
    if (at >= it->second.size()) return false;  // the file shrank since it was opened
    *byte = static_cast<unsigned char>(it->second[at]);
    return true;
  }

 private:
  static constexpr size_t kPageSize = 4096;
  static constexpr size_t kMaxPages = 256;  // 1 MiB
  platform::IFileReader& m_file;
  std::map<size_t, std::string> m_pages;
};

// Little-endian reads from a byte range; each read fails rather than leave it.
class Bytes {
 public:
  Bytes(Source* source, size_t base, size_t size) : m_source(source), m_base(base), m_size(size) {}
  size_t size() const { return m_size; }
  bool Has(size_t offset, size_t length) const {
    return offset <= m_size && length <= m_size - offset;
  }
  bool U16(size_t offset, uint16_t* v) const {
    unsigned char b[2];
    if (!Has(offset, 2) || !Read(offset, b, 2)) return false;
    *v = static_cast<uint16_t>(b[0] | (b[1] << 8));
    return true;
  }
  bool U32(size_t offset, uint32_t* v) const {
    unsigned char b[4];
    if (!Has(offset, 4) || !Read(offset, b, 4)) return false;
    *v = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
    return true;
  }
  Bytes Sub(size_t offset, size_t length) const { return Bytes(m_source, m_base + offset, length); }

 private:
  bool Read(size_t offset, unsigned char* out, size_t count) const {
    for (size_t i = 0; i < count; ++i)
      if (!m_source->Get(m_base + offset + i, &out[i])) return false;
    return true;
  }
  Source* m_source;
  size_t m_base;
  size_t m_size;
};

struct Section {
  uint32_t virtualAddress = 0;
  uint32_t virtualSize = 0;
  uint32_t rawSize = 0;
  uint32_t rawOffset = 0;
};

struct Image {
  uint32_t sizeOfHeaders = 0;
  uint32_t resourceRva = 0;
  std::vector<Section> sections;
};

bool ReadImageHeaders(const Bytes& file, Image* image) {
  uint16_t mz = 0;
  uint32_t peOffset = 0;
  if (!file.U16(0, &mz) || mz != 0x5A4D || !file.U32(0x3C, &peOffset)) return false;
  uint32_t signature = 0;
  if (!file.U32(peOffset, &signature) || signature != 0x00004550) return false;
  const size_t coff = static_cast<size_t>(peOffset) + 4;
  uint16_t sectionCount = 0;
  uint16_t optionalSize = 0;
  if (!file.U16(coff + 2, &sectionCount) || !file.U16(coff + 16, &optionalSize)) return false;
  const size_t optional = coff + 20;
  uint16_t magic = 0;
  if (!file.U16(optional, &magic)) return false;
  size_t directoryCountField = 0;
  if (magic == kPe32Magic) {
    directoryCountField = 92;
  } else if (magic == kPe32PlusMagic) {
    directoryCountField = 108;
  } else {
    return false;
  }
  const size_t directories = directoryCountField + 4;
  const size_t resourceEntry = directories + kResourceDirectoryIndex * 8;
  uint32_t directoryCount = 0;
  // The data directories count only as far as the optional header reaches.
  if (optionalSize < resourceEntry + 8) return false;
  if (!file.U32(optional + directoryCountField, &directoryCount) ||
      directoryCount <= kResourceDirectoryIndex)
    return false;
  if (!file.U32(optional + 60, &image->sizeOfHeaders) ||
      !file.U32(optional + resourceEntry, &image->resourceRva))
    return false;
  if (image->resourceRva == 0) return false;

  const size_t table = optional + optionalSize;
  const size_t count = sectionCount < kMaxSections ? sectionCount : kMaxSections;
  for (size_t i = 0; i < count; ++i) {
    const size_t at = table + i * kSectionHeaderSize;
    if (!file.Has(at, kSectionHeaderSize)) break;
    Section s;
    file.U32(at + 8, &s.virtualSize);
    file.U32(at + 12, &s.virtualAddress);
    file.U32(at + 16, &s.rawSize);
    file.U32(at + 20, &s.rawOffset);
    image->sections.push_back(s);
  }
  return true;
}

// The file bytes behind an RVA: from the RVA to the end of what the section
// holds in the file. False when the RVA lies in no section and not in the
// headers, or when the section's data is not in the file.
bool MapRva(const Bytes& file, const Image& image, uint32_t rva, size_t* offset,
            size_t* available) {
  for (const Section& s : image.sections) {
    if (rva < s.virtualAddress) continue;
    const uint64_t delta = rva - s.virtualAddress;
    const uint64_t extent = s.virtualSize != 0 ? s.virtualSize : s.rawSize;
    if (delta >= extent) continue;
    if (delta >= s.rawSize || !file.Has(s.rawOffset, 0)) return false;
    const uint64_t start = static_cast<uint64_t>(s.rawOffset) + delta;
    uint64_t end = static_cast<uint64_t>(s.rawOffset) + s.rawSize;
    if (end > file.size()) end = file.size();
    if (start >= end) return false;
    *offset = static_cast<size_t>(start);
    *available = static_cast<size_t>(end - start);
    return true;
  }
  if (rva < image.sizeOfHeaders && rva < file.size()) {
    *offset = rva;
    const size_t headersEnd = image.sizeOfHeaders < file.size() ? image.sizeOfHeaders : file.size();
    *available = headersEnd - rva;
    return true;
  }
  return false;
}

// One entry of a resource directory: its id (or name offset) and its value
// (a subdirectory offset with the high bit set, or a data entry offset).
struct DirectoryEntry {
  uint32_t name = 0;
  uint32_t value = 0;
};

std::vector<DirectoryEntry> ReadDirectory(const Bytes& resources, uint32_t offset) {
  std::vector<DirectoryEntry> entries;
  uint16_t named = 0;
  uint16_t ids = 0;
  if (!resources.U16(offset + 12, &named) || !resources.U16(offset + 14, &ids)) return entries;
  const size_t total = static_cast<size_t>(named) + ids;
  for (size_t i = 0; i < total; ++i) {
    const size_t at = static_cast<size_t>(offset) + 16 + i * 8;
    DirectoryEntry e;
    if (!resources.U32(at, &e.name) || !resources.U32(at + 4, &e.value)) break;
    entries.push_back(e);
  }
  return entries;
}

// The language Windows would load: neutral first, then the user-interface
// language of the engine's users (Chinese, PRC) and its primary language,
// then US English, else the first one listed.
const DirectoryEntry* PickLanguage(const std::vector<DirectoryEntry>& languages) {
  static const uint32_t kPreferred[] = {0x0000, 0x0804, 0x0004, 0x0409, 0x0009};
  for (uint32_t wanted : kPreferred)
    for (const DirectoryEntry& e : languages)
      if ((e.name & kHighBit) == 0 && e.name == wanted) return &e;
  return languages.empty() ? nullptr : &languages[0];
}

// The bytes of the first RT_VERSION resource in the language Windows picks.
bool FindVersionData(const Bytes& file, Bytes* data) {
  Image image;
  if (!ReadImageHeaders(file, &image)) return false;
  size_t base = 0;
  size_t length = 0;
  if (!MapRva(file, image, image.resourceRva, &base, &length)) return false;
  const Bytes resources = file.Sub(base, length);

  uint32_t typeDirectory = 0;
  bool found = false;
  for (const DirectoryEntry& e : ReadDirectory(resources, 0)) {
    if ((e.name & kHighBit) == 0 && e.name == kRtVersion && (e.value & kHighBit) != 0) {
      typeDirectory = e.value & ~kHighBit;
      found = true;
      break;
    }
  }
  if (!found) return false;
  const std::vector<DirectoryEntry> names = ReadDirectory(resources, typeDirectory);
  if (names.empty() || (names[0].value & kHighBit) == 0) return false;
  const std::vector<DirectoryEntry> languages =
      ReadDirectory(resources, names[0].value & ~kHighBit);
  const DirectoryEntry* language = PickLanguage(languages);
  if (!language || (language->value & kHighBit) != 0) return false;

  uint32_t dataRva = 0;
  uint32_t dataSize = 0;
  if (!resources.U32(language->value, &dataRva) || !resources.U32(language->value + 4, &dataSize))
    return false;
  size_t offset = 0;
  size_t available = 0;
  if (!MapRva(file, image, dataRva, &offset, &available) || dataSize > available) return false;
  *data = file.Sub(offset, dataSize);
  return true;
}

// One node of the version tree: wLength, wValueLength, wType, the key, then
// the value and the children, each starting on a 32-bit boundary.
struct Block {
  size_t end = 0;
  uint16_t valueLength = 0;
  uint16_t type = 0;
  std::u16string key;
  size_t valueStart = 0;
  size_t valueEnd = 0;
  size_t childrenStart = 0;
};

size_t Align4(size_t offset) { return (offset + 3) & ~static_cast<size_t>(3); }

bool ReadBlock(const Bytes& data, size_t offset, size_t limit, Block* block) {
  uint16_t length = 0;
  if (offset + 6 > limit || !data.U16(offset, &length) || length < 6 ||
      !data.U16(offset + 2, &block->valueLength) || !data.U16(offset + 4, &block->type))
    return false;
  // A length that overruns the parent is cut to the parent, as far as it goes.
  block->end = offset + length < limit ? offset + length : limit;
  size_t at = offset + 6;
  block->key.clear();
  for (;;) {
    uint16_t unit = 0;
    if (at + 2 > block->end || !data.U16(at, &unit)) return false;
    at += 2;
    if (unit == 0) break;
    block->key.push_back(static_cast<char16_t>(unit));
  }
  // Text values count 16-bit characters, binary values bytes.
  const size_t valueBytes = block->type == 1 ? block->valueLength * size_t{2} : block->valueLength;
  block->valueStart = Align4(at) < block->end ? Align4(at) : block->end;
  block->valueEnd =
      block->end - block->valueStart < valueBytes ? block->end : block->valueStart + valueBytes;
  block->childrenStart = Align4(block->valueEnd) < block->end ? Align4(block->valueEnd) : block->end;
  return true;
}

// Calls `visit` for each child of `parent`, in order.
template <typename Visit>
void ForEachChild(const Bytes& data, const Block& parent, Visit visit) {
  size_t at = parent.childrenStart;
  Block child;
  while (ReadBlock(data, at, parent.end, &child)) {
    visit(child);
    at = Align4(child.end);
  }
}

bool SameKey(const std::u16string& key, const char* ascii) {
  size_t i = 0;
  for (; ascii[i] != '\0'; ++i) {
    if (i >= key.size()) return false;
    char16_t a = key[i];
    char16_t b = static_cast<char16_t>(ascii[i]);
    if (a >= u'A' && a <= u'Z') a = static_cast<char16_t>(a - u'A' + u'a');
    if (b >= u'A' && b <= u'Z') b = static_cast<char16_t>(b - u'A' + u'a');
    if (a != b) return false;
  }
  return i == key.size();
}

std::u16string TextValue(const Bytes& data, const Block& block) {
  std::u16string text;
  if (block.valueLength == 0) return text;
  for (size_t at = block.valueStart; at + 2 <= block.valueEnd; at += 2) {
    uint16_t unit = 0;
    data.U16(at, &unit);
    if (unit == 0) break;
    text.push_back(static_cast<char16_t>(unit));
  }
  return text;
}

std::string LowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

void ReadStringFileInfo(const Bytes& data, const Block& info, platform::VersionResource* out) {
  ForEachChild(data, info, [&](const Block& table) {
    const std::string prefix =
        "\\StringFileInfo\\" + LowerAscii(platform::Utf16ToGbk(table.key)) + "\\";
    ForEachChild(data, table, [&](const Block& entry) {
      // The first string of a name wins, as a lookup by name finds it first.
      out->strings.emplace(prefix + platform::Utf16ToGbk(entry.key),
                           platform::Utf16ToGbk(TextValue(data, entry)));
    });
  });
}

void ReadVarFileInfo(const Bytes& data, const Block& info, platform::VersionResource* out,
                     bool* haveTranslation) {
  ForEachChild(data, info, [&](const Block& var) {
    if (*haveTranslation || !SameKey(var.key, "Translation")) return;
    *haveTranslation = true;
    // An array of {WORD language; WORD code page}.
    const size_t end = var.end - var.valueStart < var.valueLength ? var.end
                                                                  : var.valueStart + var.valueLength;
    for (size_t at = var.valueStart; at + 4 <= end; at += 4) {
      uint16_t language = 0;
      uint16_t codePage = 0;
      data.U16(at, &language);
      data.U16(at + 2, &codePage);
      out->translations.push_back((static_cast<uint32_t>(language) << 16) | codePage);
    }
  });
}

bool ParseVersionTree(const Bytes& data, platform::VersionResource* out) {
  Block root;
  if (!ReadBlock(data, 0, data.size(), &root)) return false;
  uint32_t signature = 0;
  if (root.valueEnd - root.valueStart >= kFixedInfoSize && data.U32(root.valueStart, &signature) &&
      signature == kFixedInfoSignature) {
    out->hasFixedInfo = true;
    data.U32(root.valueStart + 8, &out->fileVersionMS);
    data.U32(root.valueStart + 12, &out->fileVersionLS);
    data.U32(root.valueStart + 16, &out->productVersionMS);
    data.U32(root.valueStart + 20, &out->productVersionLS);
  }
  bool haveTranslation = false;
  ForEachChild(data, root, [&](const Block& child) {
    if (SameKey(child.key, "StringFileInfo")) {
      ReadStringFileInfo(data, child, out);
    } else if (SameKey(child.key, "VarFileInfo")) {
      ReadVarFileInfo(data, child, out, &haveTranslation);
    }
  });
  return true;
}

bool ParseVersionIn(const Bytes& file, platform::VersionResource* out) {
  Bytes data(nullptr, 0, 0);
  if (!FindVersionData(file, &data)) return false;
  platform::VersionResource result;
  if (!ParseVersionTree(data, &result)) return false;
  *out = std::move(result);
  return true;
}

}  // namespace

bool ParsePeVersionResource(const std::string& fileBytes, platform::VersionResource* out) {
  MemorySource source(fileBytes);
  return ParseVersionIn(Bytes(&source, 0, fileBytes.size()), out);
}

bool ReadPeVersionResource(platform::IFileReader& file, platform::VersionResource* out) {
  FileSource source(file);
  const uint64_t size = file.Size();
  return ParseVersionIn(Bytes(&source, 0, size > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(size)), out);
}

}  // namespace talvor::machine

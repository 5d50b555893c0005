/*
 * Answers reads of keys, values, names and data from the bytes of a hive held in memory. Load has
 * to succeed first: it checks the base block, walks the bins cell by cell and marks in a bitmap
 * where used cells start. The queries then follow the offsets stored in the records, testing them
 * against that bitmap and the cell sizes, and return false where the structure is one they do not
 * accept. Names point into the caller's buffer, which must therefore outlive them; the free
 * functions turn such names and UTF-16 text into UTF-8.
 */
#include "platform/machine/offline/hive_image.h"

#include <algorithm>
#include <cstring>

namespace talvor::machine::offline {
namespace {

// Size of the base block. Offsets stored in the hive count from its end, so this is added to each
// one to get a position in the buffer.
constexpr size_t kBaseBlock = 0x1000;
constexpr size_t kBinHeader = 0x20;
// Counts and sizes above which the image leaves the answer to hivex (which
// sets limits of its own near these).
constexpr uint32_t kMostSubkeys = 10000;
constexpr uint32_t kMostValues = 10000;
constexpr uint32_t kLargestData = 1000000;

// Key record (nk): offsets from the start of the cell (its size field).
constexpr size_t kNkFlags = 0x06, kNkStamp = 0x08, kNkSubkeys = 0x18, kNkSubkeyList = 0x20,
                 kNkValues = 0x28, kNkValueList = 0x2C, kNkNameSize = 0x4C, kNkName = 0x50;
constexpr uint16_t kNkCompressedName = 0x20;
// Value record (vk).
constexpr size_t kVkNameSize = 0x06, kVkDataSize = 0x08, kVkData = 0x0C, kVkType = 0x10,
                 kVkFlags = 0x14, kVkName = 0x18;
constexpr uint16_t kVkCompressedName = 0x01;
// Top bit of a value's data size: the data sits in the record's offset field, not in a cell of its
// own.
constexpr uint32_t kInlineData = 0x80000000u;
// Big data record (db) and its segments.
constexpr size_t kDbCount = 0x06, kDbList = 0x08, kDbSize = 0x0C;
constexpr size_t kSegmentOverhead = 8;  // the size field and 4 bytes at the end

// A name hivex converts the same way the engine does: no NUL characters
// (hivex's C string would end there), and for UTF-16 whole units forming
// well-paired surrogates.
bool PlainName(const unsigned char* bytes, size_t size, bool latin1) {
  if (latin1) return std::memchr(bytes, 0, size) == nullptr;
  if (size % 2) return false;
  for (size_t i = 0; i < size; i += 2) {
    const uint16_t unit = static_cast<uint16_t>(bytes[i] | bytes[i + 1] << 8);
    if (unit == 0 || unit == 0xFEFF) return false;
    // A low surrogate met here has no high one before it, since a valid pair is consumed whole
    // below.
    if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // A high surrogate as the last unit has no partner; the test also keeps the read of the next
      // unit inside the name.
      if (i + 3 >= size) return false;
      const uint16_t next = static_cast<uint16_t>(bytes[i + 2] | bytes[i + 3] << 8);
      if (next < 0xDC00 || next > 0xDFFF) return false;
      i += 2;
    }
  }
  return true;
}

// Appends one code point as one to four bytes, for example 0xE9 as C3 A9. Surrogates and values
// above 0x10FFFF are not checked for, so the caller must not pass them.
void AppendUtf8(uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | cp >> 6));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | cp >> 12));
    out->push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | cp >> 18));
    out->push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// UTF-16LE (well paired, as PlainName checks) to UTF-8.
void Utf16ToUtf8(const unsigned char* bytes, size_t size, std::string* out) {
  for (size_t i = 0; i + 1 < size; i += 2) {
    uint32_t cp = static_cast<uint32_t>(bytes[i] | bytes[i + 1] << 8);
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 3 < size) {
      const uint32_t low = static_cast<uint32_t>(bytes[i + 2] | bytes[i + 3] << 8);
      // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      // The low unit is not verified here, which is why the text must have passed PlainName.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    AppendUtf8(cp, out);
  }
}

// Every character in 1..0x7E: such a name is plain in any case.
bool AsciiOnly(const unsigned char* bytes, size_t size, bool latin1) {
  if (latin1) {
    for (size_t i = 0; i < size; ++i)
      if (bytes[i] == 0 || bytes[i] >= 0x7F) return false;
    return true;
  }
  if (size % 2) return false;
  for (size_t i = 0; i < size; i += 2)
    if (bytes[i] == 0 || bytes[i] >= 0x7F || bytes[i + 1] != 0) return false;
  return true;
}

}  // namespace

std::string HiveNameToUtf8(const HiveName& name) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(name.bytes);
  std::string out;
  switch (name.encoding) {
    case HiveName::Encoding::kUtf8:
      out.assign(name.bytes, name.size);
      break;
    case HiveName::Encoding::kLatin1:
      out.reserve(name.size);
      // Latin-1 bytes equal their code points, so each converts alone; those from 0x80 up become
      // two bytes, and the reserved size is only a lower bound.
      for (size_t i = 0; i < name.size; ++i) AppendUtf8(bytes[i], &out);
      break;
    case HiveName::Encoding::kUtf16:
      out.reserve(name.size / 2);
      Utf16ToUtf8(bytes, name.size, &out);
      break;
  }
  return out;
}

bool IsAsciiName(const HiveName& name) {
  // KeyName and ValueName store their finding as 0 or 1; only a negative value means the bytes
  // still have to be scanned.
  if (name.ascii >= 0) return name.ascii == 1;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(name.bytes);
  if (name.encoding == HiveName::Encoding::kUtf16) {
    for (size_t i = 0; i + 1 < name.size; i += 2)
      if (bytes[i] >= 0x7F || bytes[i + 1] != 0) return false;
    return true;
  }
  for (size_t i = 0; i < name.size; ++i)
    if (bytes[i] >= 0x7F) return false;
  return true;
}

// Needs a name for which IsAsciiName holds: UTF-16 units are cut to their low byte, and other
// encodings are copied as they are, without conversion.
void AsciiNameTo(const HiveName& name, std::string* out) {
  if (name.encoding != HiveName::Encoding::kUtf16) {
    out->assign(name.bytes, name.size);
    return;
  }
  out->resize(name.size / 2);
  for (size_t i = 0; i < out->size(); ++i) (*out)[i] = name.bytes[2 * i];
}

bool Utf16TextToUtf8(const char* data, size_t size, std::string* utf8) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data);
  // Ends at the first zero unit or at the last whole unit, so an odd trailing byte is ignored: 41
  // 00 42 00 00 00 43 00 stops at length 4 and gives "AB".
  size_t length = 0;
  while (length + 2 <= size && (bytes[length] || bytes[length + 1])) length += 2;
  // Checked before the output is cleared, so text that is declined leaves `utf8` as it was.
  if (!PlainName(bytes, length, false)) return false;
  utf8->clear();
  Utf16ToUtf8(bytes, length, utf8);
  return true;
}

// Copied with memcpy because a field need not be aligned for its type. No bounds are checked:
// callers establish first that the offset lies inside the image.
uint16_t HiveImage::U16(size_t offset) const {
  uint16_t v;
  std::memcpy(&v, m_bytes + offset, sizeof v);
  return v;
}

uint32_t HiveImage::U32(size_t offset) const {
  uint32_t v;
  std::memcpy(&v, m_bytes + offset, sizeof v);
  return v;
}

// Keeps a pointer to `bytes` without copying them, so the buffer must stay in place and unchanged
// while the image is used. After a failure there is no bitmap, and the queries must not be called.
bool HiveImage::Load(const char* bytes, size_t size) {
  m_bytes = nullptr;
  m_used.clear();
  const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes);
  // At least the base block and one 4096-byte bin must be present, which also puts the header
  // fields read below within the buffer.
  if (size < 2 * kBaseBlock || std::memcmp(b, "regf", 4) != 0) return false;
  m_bytes = b;
  m_size = size;
  auto fail = [&]() {
    m_bytes = nullptr;
    m_used.clear();
    return false;
  };
  if (U32(0x14) != 1) return fail();  // major version
  m_minorVersion = U32(0x18);
  uint32_t sum = 0;
  // The checksum is the XOR of the 127 words before offset 0x1FC, where it is stored.
  for (size_t i = 0; i < 0x1FC; i += 4) sum ^= U32(i);
  // Windows stores 0 and 0xFFFFFFFF differently from the plain XOR; such a
  // header is left to hivex.
  if (sum != U32(0x1FC) || sum == 0 || sum == 0xFFFFFFFFu) return fail();
  // A shorter file is truncated; what follows the bins the base block
  // counts (files grow in steps) holds no cells.
  const size_t end = kBaseBlock + size_t{U32(0x28)};
  if (end > size) return fail();
  // One bit for every 4-byte position in the buffer, all clear; the extra word covers the
  // remainder of the division.
  m_used.assign(size / 4 / 64 + 1, 0);
  for (size_t bin = kBaseBlock; bin < end;) {
    if (end - bin < kBinHeader || std::memcmp(b + bin, "hbin", 4) != 0) return fail();
    // A bin also stores its own offset from the first bin: the one at 0x3000 in the file must say
    // 0x2000. Requiring a size above the header makes the loop advance.
    const size_t binSize = U32(bin + 8);
    if (size_t{U32(bin + 4)} + kBaseBlock != bin || binSize <= kBinHeader || binSize % 0x1000 ||
        binSize > end - bin)
      return fail();
    const size_t binEnd = bin + binSize;
    for (size_t cell = bin + kBinHeader; cell < binEnd;) {
      if (binEnd - cell < 4) return fail();
      const int32_t raw = static_cast<int32_t>(U32(cell));
      // This value has no positive counterpart in 32 bits, and CellSize negates the field as a
      // 32-bit number.
      if (raw == INT32_MIN) return fail();
      // The sign tells use, the magnitude gives the length: -96 is a used cell of 96 bytes, 96 a
      // free one. Both count the size field itself.
      const size_t length = static_cast<size_t>(raw < 0 ? -static_cast<int64_t>(raw) : raw);
      if (length <= 4 || length % 4 || length > binEnd - cell) return fail();
      // Only the start of a used cell is marked. The cell at 0x1020 is position 1032, so word 16,
      // bit 8.
      if (raw < 0) m_used[cell / 4 / 64] |= uint64_t{1} << (cell / 4 % 64);
      cell += length;
    }
    bin = binEnd;
  }
  // Typically 0x20 is stored for a root in the first cell of the first bin, which becomes 0x1020
  // here.
  m_root = size_t{U32(0x24)} + kBaseBlock;
  if (!IsCell(m_root, "nk")) return fail();
  return true;
}

// Rejects offsets to free cells, into the middle of a cell or past the counted bins. The range
// tests come first because the offset then indexes the bitmap.
bool HiveImage::IsUsedCell(size_t offset) const {
  return offset % 4 == 0 && offset >= kBaseBlock && offset < m_size &&
         (m_used[offset / 4 / 64] >> (offset / 4 % 64) & 1);
}

// Valid only for a used cell, whose size field is negative; a free one would give a huge number.
uint32_t HiveImage::CellSize(size_t offset) const {
  return static_cast<uint32_t>(-static_cast<int32_t>(U32(offset)));
}

bool HiveImage::IsCell(size_t offset, const char* signature) const {
  // Every used cell is longer than 4 bytes, so its signature is inside it;
  // a key or value record must also hold the fixed fields read from it (a
  // shorter one at the end of the image would be read past its end).
  if (!IsUsedCell(offset) || m_bytes[offset + 4] != signature[0] || m_bytes[offset + 5] != signature[1])
    return false;
  // Other signatures need just 8 bytes here, so a caller reading further into such a record checks
  // the size itself, as ValueData does for "db".
  const size_t fixed = signature[0] == 'n' ? kNkName : signature[0] == 'v' ? kVkName : 8;
  return CellSize(offset) >= fixed;
}

// Appends the keys of one subkey list, in stored order. `list` must be a used cell. An "ri" list
// holds offsets of further lists and is accepted only at the top level, so the recursion goes one
// step deep even if lists refer to each other.
bool HiveImage::AppendList(size_t list, size_t limit, std::vector<hive_node_h>* out,
                           bool nested) const {
  const size_t length = CellSize(list);
  const char* id = reinterpret_cast<const char*>(m_bytes + list + 4);
  // Load accepts no cell under 8 bytes, so the signature and this count are always inside the
  // list.
  const size_t count = U16(list + 6);
  size_t stride;
  if (id[0] == 'l' && (id[1] == 'f' || id[1] == 'h')) stride = 8;
  else if (id[0] == 'l' && id[1] == 'i') stride = 4;
  else if (id[0] == 'r' && id[1] == 'i' && !nested) stride = 4;
  else return false;
  // The entries must fit the cell: an "lf" list of 3 needs 8 + 3 * 8 = 32 bytes. Of each 8-byte
  // entry only the offset in the first half is used.
  if (8 + count * stride > length) return false;
  const bool index = id[0] == 'r';
  for (size_t i = 0; i < count; ++i) {
    const size_t target = size_t{U32(list + 8 + i * stride)} + kBaseBlock;
    if (index) {
      if (!IsUsedCell(target) || !AppendList(target, limit, out, true)) return false;
      continue;
    }
    if (!IsCell(target, "nk") || out->size() >= limit) return false;
    out->push_back(target);
  }
  return true;
}

// Gives the subkeys' offsets, which serve as node handles. On failure `out` may hold part of the
// list and must not be used.
bool HiveImage::Children(hive_node_h node, std::vector<hive_node_h>* out) const {
  out->clear();
  if (!IsCell(node, "nk")) return false;
  const uint32_t count = U32(node + kNkSubkeys);
  if (count == 0) return true;
  if (count > kMostSubkeys) return false;
  const size_t list = size_t{U32(node + kNkSubkeyList)} + kBaseBlock;
  if (!IsUsedCell(list)) return false;
  out->reserve(count);
  // The lists must yield exactly the number the key states; a shortfall is declined just as an
  // excess is.
  return AppendList(list, count, out, false) && out->size() == count;
}

bool HiveImage::Values(hive_node_h node, std::vector<hive_value_h>* out) const {
  out->clear();
  if (!IsCell(node, "nk")) return false;
  const uint32_t count = U32(node + kNkValues);
  if (count == 0) return true;
  if (count > kMostValues) return false;
  const size_t list = size_t{U32(node + kNkValueList)} + kBaseBlock;
  // A value list has no signature, only its size field and the offsets, so 3 values need a cell of
  // 16 bytes.
  if (!IsUsedCell(list) || 4 + size_t{count} * 4 > CellSize(list)) return false;
  out->resize(count);
  for (size_t i = 0; i < count; ++i) {
    const size_t value = size_t{U32(list + 4 + i * 4)} + kBaseBlock;
    if (!IsCell(value, "vk")) return false;
    (*out)[i] = value;
  }
  return true;
}

bool HiveImage::KeyName(hive_node_h node, HiveName* name) const {
  if (!IsCell(node, "nk")) return false;
  const size_t size = U16(node + kNkNameSize);
  // A key without a name is declined, while ValueName accepts an empty one, as a key's default
  // value has no name.
  if (size == 0 || kNkName + size > CellSize(node)) return false;
  const bool latin1 = (U16(node + kNkFlags) & kNkCompressedName) != 0;
  const bool ascii = AsciiOnly(m_bytes + node + kNkName, size, latin1);
  if (!ascii && !PlainName(m_bytes + node + kNkName, size, latin1)) return false;
  name->bytes = reinterpret_cast<const char*>(m_bytes + node + kNkName);
  name->size = size;
  name->encoding = latin1 ? HiveName::Encoding::kLatin1 : HiveName::Encoding::kUtf16;
  name->ascii = ascii ? 1 : 0;
  return true;
}

bool HiveImage::KeyTimestamp(hive_node_h node, int64_t* stamp) const {
  if (!IsCell(node, "nk")) return false;
  // Negative stamps are all turned into -1, so a caller sees a single value for them.
  int64_t v;
  std::memcpy(&v, m_bytes + node + kNkStamp, sizeof v);
  *stamp = v < 0 ? -1 : v;
  return true;
}

bool HiveImage::ValueName(hive_value_h value, HiveName* name) const {
  if (!IsCell(value, "vk")) return false;
  const size_t size = U16(value + kVkNameSize);
  if (kVkName + size > CellSize(value)) return false;
  const bool latin1 = (U16(value + kVkFlags) & kVkCompressedName) != 0;
  const bool ascii = AsciiOnly(m_bytes + value + kVkName, size, latin1);
  if (!ascii && !PlainName(m_bytes + value + kVkName, size, latin1)) return false;
  name->bytes = reinterpret_cast<const char*>(m_bytes + value + kVkName);
  name->size = size;
  name->encoding = latin1 ? HiveName::Encoding::kLatin1 : HiveName::Encoding::kUtf16;
  name->ascii = ascii ? 1 : 0;
  return true;
}

// Data is found in one of three places: the record itself, one cell, or big-data segments. Only
// the last is copied, into `scratch`, so that result lasts until `scratch` changes; the others
// point into the image. `type` may be set even when the data is declined.
bool HiveImage::ValueData(hive_value_h value, uint32_t* type, const char** data, size_t* size,
                          std::string* scratch) const {
  if (!IsCell(value, "vk")) return false;
  *type = U32(value + kVkType);
  const uint32_t stored = U32(value + kVkDataSize);
  // A stored size of 0x80000004 means four bytes held inline, 0x00000010 sixteen bytes in a cell.
  const size_t length = stored & ~kInlineData;
  if (stored & kInlineData) {
    // Up to four bytes live in the offset field itself.
    if (length > 4) return false;
    *data = reinterpret_cast<const char*>(m_bytes + value + kVkData);
    *size = length;
    return true;
  }
  if (length > kLargestData) return false;
  const size_t cell = size_t{U32(value + kVkData)} + kBaseBlock;
  if (!IsUsedCell(cell)) return false;
  const size_t cellSize = CellSize(cell);
  // The cell's first 4 bytes are its size field, so a 16-byte cell holds up to 12 bytes of data.
  if (length <= cellSize - 4) {
    *data = reinterpret_cast<const char*>(m_bytes + cell + 4);
    *size = length;
    return true;
  }
  // Larger data of hives of format 1.4 and later: a big-data record listing
  // segments, each holding its cell less 8 bytes, the last one cut.
  if (m_minorVersion < 4 || !IsCell(cell, "db") || cellSize < kDbSize) return false;
  const size_t count = U16(cell + kDbCount);
  const size_t list = size_t{U32(cell + kDbList)} + kBaseBlock;
  if (!IsUsedCell(list) || 4 + count * 4 > CellSize(list)) return false;
  scratch->clear();
  scratch->reserve(length);
  // Every segment listed must be a cell, also those past the data's end.
  for (size_t i = 0; i < count; ++i) {
    const size_t segment = size_t{U32(list + 4 + i * 4)} + kBaseBlock;
    if (!IsUsedCell(segment)) return false;
    const size_t segmentSize = CellSize(segment);
    if (segmentSize < kSegmentOverhead) return false;
    // With 20000 bytes in cells of 16352, the first segment gives 16344 and the second the
    // remaining 3656; any later one gives 0.
    const size_t take = std::min(segmentSize - kSegmentOverhead, length - scratch->size());
    scratch->append(reinterpret_cast<const char*>(m_bytes + segment + 4), take);
  }
  // Segments that together hold less than the stated length are declined, so no shortened data is
  // returned.
  if (scratch->size() != length) return false;
  *data = scratch->data();
  *size = length;
  return true;
}

}  // namespace talvor::machine::offline

// A read-only reader of a registry hive (regf) held in memory: the base
// block, the hive bins and the cells the offline registry reads (keys,
// subkey lists, value lists, values and their data). It answers only for a
// hive laid out the regular way and gives exactly what hivex gives there:
// its handles are hivex's node and value handles (the cell's offset in the
// file), its names are the stored bytes, its data are the bytes hivex
// returns. Anything irregular (a layout hivex's open would reject or read
// differently, a list or count that does not agree, a bad signature) makes
// it decline, and the caller asks hivex instead.
#pragma once

#include <hivex.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace talvor::machine::offline {

// A key's or value's name as stored: compressed (one Latin-1 byte per
// character) or UTF-16LE; or UTF-8 when it came from hivex.
struct HiveName {
  enum class Encoding { kLatin1, kUtf16, kUtf8 };
  const char* bytes = nullptr;
  size_t size = 0;
  Encoding encoding = Encoding::kLatin1;
  int ascii = -1;  // whether every character is below 0x7F, when the reader knew it (-1: not known)
};

// The name as UTF-8 (as hivex gives it).
std::string HiveNameToUtf8(const HiveName& name);
// True when every character is below 0x7F: the name is then the same bytes
// in every encoding the engine uses.
bool IsAsciiName(const HiveName& name);
// The ASCII name's characters (IsAsciiName must hold).
void AsciiNameTo(const HiveName& name, std::string* out);

// UTF-16LE text data up to its first NUL character (a trailing odd byte is
// dropped) as UTF-8, as hivex converts a string value. False when the units
// do not form well-paired characters.
bool Utf16TextToUtf8(const char* data, size_t size, std::string* utf8);

class HiveImage {
 public:
  // Indexes the hive in `bytes` (which must outlive the image; nothing is
  // copied): walks every bin and cell and records which offsets start a used
  // cell. False when the layout is not one the image reads.
  bool Load(const char* bytes, size_t size);
  bool Loaded() const { return m_bytes != nullptr; }

  hive_node_h Root() const { return m_root; }

  // Each of these is false when the image cannot answer for the cell (the
  // caller then asks hivex); the outputs are then unspecified.
  bool Children(hive_node_h node, std::vector<hive_node_h>* out) const;
  bool Values(hive_node_h node, std::vector<hive_value_h>* out) const;
  bool KeyName(hive_node_h node, HiveName* name) const;
  // The key's last-write time as hivex gives it (-1 for a negative stamp).
  bool KeyTimestamp(hive_node_h node, int64_t* stamp) const;
  bool ValueName(hive_value_h value, HiveName* name) const;
  // The value's type and data. `data` points into the image, or into
  // `scratch` for data kept in big-data segments.
  bool ValueData(hive_value_h value, uint32_t* type, const char** data, size_t* size,
                 std::string* scratch) const;

 private:
  bool IsUsedCell(size_t offset) const;
  bool IsCell(size_t offset, const char* signature) const;
  uint32_t CellSize(size_t offset) const;  // of a used cell, header included
  uint16_t U16(size_t offset) const;
  uint32_t U32(size_t offset) const;
  bool AppendList(size_t list, size_t limit, std::vector<hive_node_h>* out, bool nested) const;

  const unsigned char* m_bytes = nullptr;
  size_t m_size = 0;
  uint32_t m_minorVersion = 0;
  hive_node_h m_root = 0;
  std::vector<uint64_t> m_used;  // one bit per 4-byte offset: a used cell starts there
};

}  // namespace talvor::machine::offline

// Registry export files (.reg) in both formats, "REGEDIT4" and "Windows
// Registry Editor Version 5.00", read into blocks of keys and values and
// written back. Every block and value keeps the text it was read from, so
// entries that nobody changed are written back byte for byte; entries the
// engine sets are written in the file's own format.
//
// Names and data inside are engine text (GBK). Text data of 5.00 files
// (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ as hex(1), hex(2), hex(7)) is UTF-16LE
// in the file and GBK bytes in memory, as the ANSI registry calls return it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32_types.h"

namespace talvor::machine {

enum class RegFormat { kRegedit4, kVersion5 };
// How the file's text is stored: UTF-16LE with BOM, UTF-8 (with or without
// BOM), or the ANSI code page (GBK) for old exports that are not valid UTF-8.
enum class RegEncoding { kUtf16Le, kUtf8, kUtf8Bom, kAnsi };

struct RegFileValue {
  std::string name;  // GBK; empty for the default value "@"
  bool deleted = false;  // "name"=-
  uint32_t type = platform::kRegSz;
  std::string data;  // the bytes the ANSI registry calls return
};

struct RegFileItem {
  bool isValue = false;  // otherwise a blank line or comment kept as it was
  RegFileValue value;
  std::string text;  // the item's text in the file's decoded form, line ends included
  int line = 0;
};

struct RegFileBlock {
  bool deleteKey = false;          // [-KEY]
  platform::RootKey root = 0;      // as written (HKEY_CLASSES_ROOT stays that root)
  std::string path;                // GBK, below the root, no leading backslash
  std::string header;              // the "[KEY]" line as read, line end included
  std::vector<RegFileItem> items;  // values, comments and blank lines in order
  int line = 0;
};

struct RegFile {
  RegFormat format = RegFormat::kVersion5;
  RegEncoding encoding = RegEncoding::kUtf16Le;
  std::string newline = "\r\n";
  std::string preamble;  // header line and whatever precedes the first block
  std::vector<RegFileBlock> blocks;
};

// Parses the file's bytes. False with `*error` = "<name>:<line>: <reason>" on
// malformed input; `*out` is then left untouched.
bool ParseRegFile(const std::string& bytes, const std::string& displayName, RegFile* out,
                  std::string* error);
// The file's bytes: unchanged items from their kept text, others freshly written.
std::string SerializeRegFile(const RegFile& file);

// A fresh file of the given format (header line and an empty line).
RegFile NewRegFile(RegFormat format, RegEncoding encoding);
// Writes the item text of a value (name=data with the file's line end) and the
// block header of a key, in the file's format.
std::string FormatRegValue(const RegFile& file, const RegFileValue& value);
std::string FormatRegKeyHeader(const RegFile& file, platform::RootKey root,
                               const std::string& path, bool deleteKey);

// Root names as the files write them ("HKEY_LOCAL_MACHINE"); also accepts the
// short forms (HKLM, HKCU, HKCR, HKU, HKCC). False for an unknown root.
bool ParseRootName(const std::string& name, platform::RootKey* root);
const char* RootLongName(platform::RootKey root);

}  // namespace talvor::machine

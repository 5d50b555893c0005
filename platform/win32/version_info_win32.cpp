// Version resources through GetFileVersionInfoA and VerQueryValueA.
#include <cstdio>
#include <cwctype>
#include <string>
#include <vector>

#include "platform/win32/backend.h"
#include "platform/win32/win32_text.h"

namespace talvor::platform::win32 {
namespace {

// One node of the VS_VERSIONINFO tree as stored in a 32-bit resource: sizes,
// a UTF-16 key, an aligned value and aligned children.
struct Node {
  const BYTE* start = nullptr;
  size_t length = 0;
  std::wstring key;
  // May equal or exceed length when the node has no children; the loops in StringNames then do not
  // run.
  size_t childrenOffset = 0;  // from start
};

size_t Align4(size_t offset) { return (offset + 3) & ~static_cast<size_t>(3); }

// Decodes the node at offset from base. Alignment is computed from the node's own start, which
// works because StringNames only passes offsets that are multiples of four.
bool ReadNode(const BYTE* base, size_t size, size_t offset, Node* node) {
  if (offset + 6 > size) return false;
  const BYTE* p = base + offset;
  size_t length = p[0] | (p[1] << 8);
  size_t valueLength = p[2] | (p[3] << 8);
  size_t type = p[4] | (p[5] << 8);
  // The minimum of 6, the header's size, also keeps the sibling loops in StringNames moving: a
  // length of 0 would never advance them.
  if (length < 6 || offset + length > size) return false;
  node->start = p;
  node->length = length;
  node->key.clear();
  size_t at = 6;
  for (; at + 1 < length; at += 2) {
    wchar_t c = static_cast<wchar_t>(p[at] | (p[at + 1] << 8));
    if (c == 0) break;
    node->key.push_back(c);
  }
  // The loop stopped on the key's NUL, which is skipped here. For "StringFileInfo", 14 characters
  // end at 6 + 28 = 34, so the value starts at 36.
  at = Align4(at + 2);
  // Type 1 marks text, whose length is counted in UTF-16 units rather than bytes.
  size_t valueBytes = type == 1 ? valueLength * 2 : valueLength;
  node->childrenOffset = Align4(at + valueBytes);
  return true;
}

// The names of the strings of every string table in the block, as
// (table key, name) pairs. The values are then asked of VerQueryValueA, so
// that they come in the ANSI form Windows gives them.
std::vector<std::pair<std::wstring, std::wstring>> StringNames(const BYTE* block, size_t size) {
  std::vector<std::pair<std::wstring, std::wstring>> names;
  Node root;
  if (!ReadNode(block, size, 0, &root)) return names;
  for (size_t top = root.childrenOffset; top < root.length;) {
    Node section;
    if (!ReadNode(block, size, top, &section)) break;
    if (section.key == L"StringFileInfo") {
      for (size_t t = section.childrenOffset; t < section.length;) {
        Node table;
        if (!ReadNode(block, size, top + t, &table)) break;
        for (size_t s = table.childrenOffset; s < table.length;) {
          Node entry;
          // Offsets nest: s counts from the table, t from the section and top from the block, so
          // their sum is the entry's place in the block.
          if (!ReadNode(block, size, top + t + s, &entry)) break;
          names.emplace_back(table.key, entry.key);
          s = Align4(s + entry.length);
        }
        t = Align4(t + table.length);
      }
    }
    top = Align4(top + section.length);
  }
  return names;
}

std::string LowerAscii(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out.push_back(static_cast<char>(c < 128 ? std::towlower(c) : '?'));
  return out;
}

}  // namespace

bool Win32VersionInfo::Read(const std::string& path, VersionResource* out) {
  DWORD handle = 0;
  DWORD size = ::GetFileVersionInfoSizeA(path.c_str(), &handle);
  if (size == 0) return false;
  std::vector<BYTE> block(size);
  if (!::GetFileVersionInfoA(path.c_str(), 0, size, block.data())) return false;

  // Built aside and moved to out at the end, so a failed read leaves the caller's object as it
  // was.
  VersionResource result;
  void* value = nullptr;
  UINT valueSize = 0;
  if (::VerQueryValueA(block.data(), "\\", &value, &valueSize) && value &&
      valueSize >= sizeof(VS_FIXEDFILEINFO)) {
    auto* fixed = static_cast<VS_FIXEDFILEINFO*>(value);
    if (fixed->dwSignature == 0xFEEF04BDu) {
      result.hasFixedInfo = true;
      result.fileVersionMS = fixed->dwFileVersionMS;
      result.fileVersionLS = fixed->dwFileVersionLS;
      result.productVersionMS = fixed->dwProductVersionMS;
      result.productVersionLS = fixed->dwProductVersionLS;
    }
  }
  if (::VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &valueSize) && value) {
    auto* words = static_cast<const WORD*>(value);
    // Each pair is a language and a code page: words 0x0409 and 0x04B0 pack into 0x040904B0. An
    // odd last word is ignored.
    for (UINT i = 0; i + 1 < valueSize / sizeof(WORD); i += 2)
      result.translations.push_back((static_cast<uint32_t>(words[i]) << 16) | words[i + 1]);
  }
  for (const auto& [table, name] : StringNames(block.data(), block.size())) {
    std::string ansiName = WideToAnsi(name.c_str());
    std::string query = "\\StringFileInfo\\" + WideToAnsi(table.c_str()) + "\\" + ansiName;
    char* text = nullptr;
    UINT length = 0;
    if (!::VerQueryValueA(block.data(), query.c_str(), reinterpret_cast<void**>(&text), &length) ||
        !text)
      continue;
    // The query keeps the table's own spelling, but the stored key has it in lower case, so tables
    // 040904B0 and 040904b0 give the same key; the string name keeps its case.
    std::string key = "\\StringFileInfo\\" + LowerAscii(table) + "\\" + ansiName;
    result.strings.emplace(key, std::string(text));
  }
  *out = std::move(result);
  return true;
}

}  // namespace talvor::platform::win32

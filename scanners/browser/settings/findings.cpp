/*
 * Describes suspicious registry values, registry keys, files and text lines as findings that can
 * be rated, repaired and turned into report records. Construction usually reads the current state
 * and sets m_level, which is 0 where the entry is missing or holds what is expected. Fix then
 * deletes the entry or writes the expected content back, using the location stored at
 * construction, and returns nonzero on success. Finalize calls the base Finalize first, because
 * the fields added afterwards go into the record behind m_info. Text and numbers share the fixed
 * buffer m_value, and m_valueType tells which of the two it holds.
 */
#include "scanners/browser/settings/findings.h"

#include <cstring>

#include "engine/hijack_record.h"
#include "platform/platform.h"
#include "system/paths.h"
#include "system/registry.h"
#include "system/file_replace.h"
#include "system/repair.h"
#include "system/repair_log.h"
#include "platform/codepage.h"
#include "system/text_file.h"

namespace talvor {
namespace {

using platform::kRegDword;
using platform::kRegMultiSz;
using platform::kRegSz;

// Findings of this type need one more step after their key is deleted; see CRegKeyFinding::Fix.
constexpr uint32_t kDesktopComponentType = 195;
// Multi-strings are read whole before they are joined.
constexpr size_t kMultiStringRead = 64 * 1024;
// Takes the shortened description first, then the member count as an int.
const char kGroupedFormat[] = "%s... 等 %d 项相似内容";
const char kGroupedRepair[] = "我们将修复这些内容";

// The number goes into the text buffer as four raw bytes, not as digits, so the buffer must not be
// read as a string afterwards. Clearing it first leaves nothing of an earlier text behind.
// FindingValueText turns the bytes into digits.
void StoreDword(char (&buffer)[kItemTextSize], uint32_t value) {
  std::memset(buffer, 0, sizeof buffer);
  std::memcpy(buffer, &value, sizeof value);
}

// Copying the bytes avoids reading a char array through a uint32_t pointer, which alignment and
// aliasing rules forbid.
uint32_t LoadDword(const char (&buffer)[kItemTextSize]) {
  uint32_t value = 0;
  std::memcpy(&value, buffer, sizeof value);
  return value;
}

// The parts of a multi-string joined in order, each followed by one blank,
// while the text stays under 260 bytes; the first part that does not fit ends it.
std::string JoinMultiString(const std::string& raw) {
  // The raw parts "a", "bc" and the empty end part give "a bc ", with the last blank kept.
  std::string joined;
  size_t pos = 0;
  while (pos < raw.size()) {
    size_t end = raw.find('\0', pos);
    if (end == std::string::npos) end = raw.size();
    if (end == pos) break;  // the empty part ends the list
    const std::string part = raw.substr(pos, end - pos);
    // The added 1 is the blank. With 200 bytes joined, a part of 58 makes 259 and fits, while one
    // of 59 makes 260 and ends the list. Later parts are not tried, even if they are shorter.
    if (joined.size() + part.size() + 1 >= kPathBufferSize) break;
    joined += part;
    joined += ' ';
    pos = end + 1;
  }
  return joined;
}

// The longest start of `text` of at most `limit` bytes that does not split a
// double-byte character.
std::string GbkPrefix(const std::string& text, size_t limit) {
  // A byte from 0x81 up takes the next byte with it, unless it is the last one. With limit 14, one
  // ASCII letter followed by double-byte characters stops at 13 bytes, because the next character
  // would reach 15.
  size_t i = 0;
  while (i < text.size()) {
    const size_t step = (static_cast<unsigned char>(text[i]) >= 0x81 && i + 1 < text.size()) ? 2 : 1;
    if (i + step > limit) break;
    i += step;
  }
  return text.substr(0, i);
}

std::string RootAndKey(platform::RootKey root, const std::string& key) {
  return std::string(RootShortName(root)) + "\\" + key;
}

}  // namespace

// Type 1 is what ReadString sets for plain text. With a type other than the two text types, the
// first four bytes are read as a number, so the stored bytes 05 00 00 00 give "5".
std::string FindingValueText(const CHijackItem& item) {
  if (item.m_valueType == 1 || item.m_valueType == kRegMultiSz) return item.m_value;
  return std::to_string(LoadDword(item.m_value));
}

// ---------------------------------------------------------------------------
// CRegValueFinding

CRegValueFinding::CRegValueFinding(uint32_t type, platform::RootKey root, const std::string& key,
                                   const std::string& valueName)
    : m_keyPath(ExpandedCopy(key)), m_name(valueName), m_root(root) {
  // The registry calls use the strings m_keyPath and m_name, with the key already expanded. The
  // fixed buffers filled here carry copies for the item.
  m_type = type;
  m_rootKey = root;
  CopyItemText(m_text7, m_keyPath);
  CopyItemText(m_valueName, valueName);
}

// Reads the value into m_value as text. When it returns false the text is empty, but m_valueType
// still says text, so FindingValueText does not take the buffer for a number.
bool CRegValueFinding::ReadString(bool multi) {
  uint32_t type = kRegSz;
  std::string data;
  int found = multi ? ReadValueSized(m_root, m_keyPath, m_name, &type, &data, kMultiStringRead)
                    : ReadValue(m_root, m_keyPath, m_name, &type, &data);
  m_valueType = 1;
  if (!found) {
    m_value[0] = '\0';
    return false;
  }
  // The type found in the registry decides, not the request: a plain string read with `multi` set
  // is not joined and keeps type 1.
  if (multi && type == kRegMultiSz) {
    data = JoinMultiString(data);
    m_valueType = kRegMultiSz;
  } else if (type != kRegSz) {
    // Not stored as text: the text up to its first NUL, as a text buffer shows it.
    const size_t nul = data.find('\0');
    if (nul != std::string::npos) data.resize(nul);
  }
  CopyItemText(m_value, data);
  return true;
}

// On a missing value the buffer holds zero and *value is left alone, so callers set their variable
// before the call.
bool CRegValueFinding::ReadDword(uint32_t* value) {
  uint32_t type = kRegDword;
  std::string data;
  m_valueType = kRegDword;
  StoreDword(m_value, 0);
  if (!ReadValue(m_root, m_keyPath, m_name, &type, &data)) return false;
  uint32_t number = 0;
  // Data shorter than four bytes fills the low bytes and leaves the rest zero: 34 12 gives 0x1234,
  // or 4660. Of longer data the first four bytes count.
  std::memcpy(&number, data.data(), data.size() < 4 ? data.size() : 4);
  StoreDword(m_value, number);
  *value = number;
  return true;
}

// For values whose mere presence is the finding: the content does not affect the level, and
// m_restore set to 1 makes Fix delete the value.
std::unique_ptr<CRegValueFinding> CRegValueFinding::StringDelete(uint32_t type, int32_t level,
                                                                 platform::RootKey root,
                                                                 const std::string& key,
                                                                 const std::string& valueName) {
  std::unique_ptr<CRegValueFinding> f(new CRegValueFinding(type, root, key, valueName));
  f->m_restore = 1;
  f->m_exists = f->ReadString(false);
  f->m_level = f->m_exists ? level : 0;
  return f;
}

// With zeroIsClean, a stored 0 is rated like a missing value, although m_exists still tells the
// two apart. At level 3, a stored 1 gives 3 and a stored 0 gives 0.
std::unique_ptr<CRegValueFinding> CRegValueFinding::DwordDelete(uint32_t type, int32_t level,
                                                                bool zeroIsClean, platform::RootKey root,
                                                                const std::string& key,
                                                                const std::string& valueName) {
  std::unique_ptr<CRegValueFinding> f(new CRegValueFinding(type, root, key, valueName));
  f->m_restore = 1;
  uint32_t value = 0;
  f->m_exists = f->ReadDword(&value);
  f->m_level = (!f->m_exists || (zeroIsClean && value == 0)) ? 0 : level;
  return f;
}

// The constructor must run first, because RateAgainstDefault chooses its way of reading by m_type.
std::unique_ptr<CRegValueFinding> CRegValueFinding::StringDefault(uint32_t type, int32_t level,
                                                                  platform::RootKey root,
                                                                  const std::string& key,
                                                                  const std::string& valueName,
                                                                  const std::string& defaultText) {
  std::unique_ptr<CRegValueFinding> f(new CRegValueFinding(type, root, key, valueName));
  f->RateAgainstDefault(level, defaultText);
  return f;
}

// Keeps the default twice: m_defaultText is what Fix writes back, m_default is the item's copy.
// Clearing m_restore makes Fix write instead of delete.
void CRegValueFinding::RateAgainstDefault(int32_t level, const std::string& defaultText) {
  m_restore = 0;
  m_defaultText = defaultText;
  CopyItemText(m_default, defaultText);
  // These two types are read as multi-strings, so their default has to be in the joined form, with
  // a blank after each part.
  m_exists = ReadString(m_type == 199 || m_type == 200);
  // These two types are compared in quoted form: C:\a.exe becomes "C:\a.exe", and an existing
  // empty value becomes a pair of quotes. This changes the item's text, not the registry.
  if (m_exists && (m_type == 201 || m_type == 202) && m_value[0] != '"')
    CopyItemText(m_value, "\"" + std::string(m_value) + "\"");
  const std::string current = m_value;
  if (!m_exists || EqualsNoCase(current, defaultText) || ContainsNoCase(current, "SysWow64"))
    m_level = 0;
  else
    m_level = level;
}

// The default is kept as a number for Fix and as digits for the record that Finalize fills. A
// missing value is rated 0, not as a deviation: with default 1, a stored 0 gets `level`, no value
// at all gets 0.
std::unique_ptr<CRegValueFinding> CRegValueFinding::DwordDefault(uint32_t type, int32_t level,
                                                                 platform::RootKey root,
                                                                 const std::string& key,
                                                                 const std::string& valueName,
                                                                 uint32_t defaultValue) {
  std::unique_ptr<CRegValueFinding> f(new CRegValueFinding(type, root, key, valueName));
  f->m_restore = 0;
  f->m_dwordDefault = true;
  f->m_defaultDword = defaultValue;
  f->m_defaultText = std::to_string(defaultValue);
  CopyItemText(f->m_default, f->m_defaultText);
  uint32_t value = 0;
  f->m_exists = f->ReadDword(&value);
  f->m_level = (f->m_exists && value != defaultValue) ? level : 0;
  return f;
}

// m_restore is tested first, so a finding marked for deletion never reaches the writes.
// m_dwordDefault then chooses between a number and a text.
int CRegValueFinding::Fix() {
  if (m_restore) return DeleteValue(m_root, m_keyPath, m_name);
  if (m_dwordDefault) return WriteDword(m_root, m_keyPath, m_name, m_defaultDword);
  return WriteText(m_root, m_keyPath, m_name, m_defaultText);
}

// In the record, `data` takes the root and key, while `keyPath` takes the value's name. Code that
// reads these fields must keep to that split.
uint32_t CRegValueFinding::Finalize() {
  const uint32_t group = CHijackItem::Finalize();
  m_info->rootKey = m_root;
  SetText(m_info->data, RootAndKey(m_root, m_keyPath));
  SetText(m_info->keyPath, m_name);
  SetText(m_info->backupPath, m_defaultText);
  return group;
}

// ---------------------------------------------------------------------------
// CRegInfoFinding

CRegInfoFinding::CRegInfoFinding(uint32_t type, int32_t level, platform::RootKey root,
                                 const std::string& key, const std::string& valueName)
    : CRegValueFinding(type, root, key, valueName) {
  // Rated by presence alone, as in StringDelete.
  m_restore = 1;
  m_exists = ReadString(false);
  m_level = m_exists ? level : 0;
}

CRegInfoFinding::CRegInfoFinding(uint32_t type, platform::RootKey root, const std::string& key,
                                 const std::string& valueName, const std::string& entry)
    : CRegValueFinding(type, root, key, valueName) {
  // The text comes from the caller and the registry is not read, so the finding counts as
  // existing. No level is set here, which leaves the rating to the code that creates it.
  m_restore = 1;
  m_exists = 1;
  m_valueType = 1;
  CopyItemText(m_value, ExpandedCopy(entry));
}

// Calls the base item's Finalize directly, not that of CRegValueFinding, so no default text is put
// into backupPath.
uint32_t CRegInfoFinding::Finalize() {
  const uint32_t group = CHijackItem::Finalize();
  m_info->rootKey = m_root;
  SetText(m_info->data, RootAndKey(m_root, m_keyPath));
  SetText(m_info->keyPath, m_name);
  return group;
}

// ---------------------------------------------------------------------------
// CRegKeyFinding

CRegKeyFinding::CRegKeyFinding(uint32_t type, int32_t level, platform::RootKey root,
                               const std::string& keyPath)
    : m_root(root), m_keyPath(keyPath) {
  // The key path is used as given, without expansion, and the key's existence alone decides the
  // level.
  m_type = type;
  m_rootKey = root;
  CopyItemText(m_text7, keyPath);
  m_level = KeyExists(root, keyPath) ? level : 0;
}

int CRegKeyFinding::Fix() {
  if (m_type != kDesktopComponentType) return DeleteKey(m_root, m_keyPath);
  // An active-desktop component: its key goes, and the running desktop
  // unchecks the item (by its texts, read before the key is gone).
  const std::string source = ReadText(m_root, m_keyPath, "Source");
  const std::string subscribed = ReadText(m_root, m_keyPath, "SubscribedURL");
  const std::string friendly = ReadText(m_root, m_keyPath, "FriendlyName");
  // If the key stays, the desktop is not touched, so the component does not end up unchecked but
  // still registered.
  if (!DeleteKey(m_root, m_keyPath)) return 0;
  platform::Get().System().UncheckDesktopComponent(source, friendly, subscribed);
  return 1;
}

uint32_t CRegKeyFinding::Finalize() {
  const uint32_t group = CHijackItem::Finalize();
  m_info->rootKey = m_root;
  SetText(m_info->keyPath, m_keyPath);
  SetText(m_info->data, RootAndKey(m_root, m_keyPath));
  // An empty text leaves the record's value as the base Finalize left it.
  const std::string value = m_valueType == 1 ? std::string(m_value) : FindingValueText(*this);
  if (!value.empty()) SetText(m_info->value, value);
  return group;
}

// ---------------------------------------------------------------------------
// CRegSwitchFinding

CRegSwitchFinding::CRegSwitchFinding(uint32_t type, int32_t level, platform::RootKey switchRoot,
                                     const std::string& switchKey, const std::string& switchValue,
                                     uint32_t expected, uint32_t switchKind,
                                     platform::RootKey stringRoot, const std::string& stringKey,
                                     const std::string& stringValue, const std::string* resetText)
    : m_switchRoot(switchRoot),
      m_switchKey(switchKey),
      m_switchValue(switchValue),
      m_expected(expected),
      m_switchKind(switchKind),
      m_stringRoot(stringRoot),
      m_stringKey(stringKey),
      m_stringValue(stringValue),
      m_resetText(resetText ? *resetText : std::string()),
      m_delete(resetText ? 0 : 1) {
  // A null resetText makes Fix delete the string value, while an empty one makes it write an empty
  // text. m_delete keeps that difference, which m_resetText alone would lose.
  m_type = type;
  m_rootKey = stringRoot;
  CopyItemText(m_text7, stringKey);
  CopyItemText(m_valueName, stringValue);
  m_level = 0;
  uint32_t current = 0;
  // The string matters only while the switch holds the expected number. With the switch missing or
  // different, the level stays 0 and the string is not read.
  if (talvor::ReadDword(switchRoot, switchKey, switchValue, &current) && current == expected) {
    uint32_t textType = platform::kRegSz;
    std::string text;
    if (ReadValue(stringRoot, stringKey, stringValue, &textType, &text)) {
      CopyItemText(m_value, text);
      m_level = level;
    } else {
      // The switch is set but there is no string for it to act on, so the finding gets level 1 and
      // not the caller's level.
      m_level = 1;
    }
  }
}

// Kind 0 removes the switch; other kinds write the opposite of the expected number, 1 becoming 0
// and 0 becoming 1. The string is reset even when the switch could not be changed, and success
// needs both.
int CRegSwitchFinding::Fix() {
  const int switched = m_switchKind == 0
                           ? DeleteValue(m_switchRoot, m_switchKey, m_switchValue)
                           : WriteDword(m_switchRoot, m_switchKey, m_switchValue, m_expected ^ 1u);
  const int reset = m_delete ? DeleteValue(m_stringRoot, m_stringKey, m_stringValue)
                             : WriteText(m_stringRoot, m_stringKey, m_stringValue, m_resetText);
  return switched && reset ? 1 : 0;
}

// The record points to the string value, not to the switch.
uint32_t CRegSwitchFinding::Finalize() {
  const uint32_t group = CHijackItem::Finalize();
  m_info->rootKey = m_stringRoot;
  SetText(m_info->data, RootAndKey(m_stringRoot, m_stringKey));
  SetText(m_info->keyPath, m_stringValue);
  return group;
}

// ---------------------------------------------------------------------------
// CFileFinding

CFileFinding::CFileFinding(uint32_t type, int32_t level, const std::string& path) {
  // m_data holds the expanded path, which the check here and the deletion in Fix both use.
  m_type = type;
  CopyItemText(m_data, ExpandedCopy(path));
  m_level = FileExists(m_data) ? level : 0;
}

int CFileFinding::Fix() {
  // 0 deleted now, 2 deleted at the next start; anything else left the file.
  const int result = DeleteFileOrBoot(m_data, false);
  // A file that no longer exists counts as repaired, whatever the call returned.
  return result == 0 || result == kBootScheduled || !FileExists(m_data) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// CGroupedFinding

CGroupedFinding::~CGroupedFinding() {
  // The members' records are destroyed here because the destructor body runs while m_members still
  // exists.
  for (auto& member : m_members) DestroyRecord(member->m_info);
}

// One failure does not stop the loop: the remaining members are still repaired, and the result is
// 0.
int CGroupedFinding::Fix() {
  int all = 1;
  for (auto& member : m_members)
    if (!member->Fix()) all = 0;
  return all;
}

// Ten double-byte characters take 20 bytes, so the first seven are kept and followed by the member
// count. m_desc is rewritten from its current text, so a second call would shorten the grouped
// text again.
uint32_t CGroupedFinding::Finalize() {
  // Cut on a character boundary, so that the description stays readable text.
  const std::string head = GbkPrefix(m_desc, 14);
  CopyItemText(m_desc, FormatText(kItemTextSize, kGroupedFormat, head.c_str(),
                                  static_cast<int>(m_members.size())));
  const uint32_t group = CHijackItem::Finalize();
  SetText(m_info->repairMethod, kGroupedRepair);
  return group;
}

// ---------------------------------------------------------------------------
// CTextLineFinding

namespace {

// The rest of a squeezed line after `prefix` when it begins with it.
bool RestAfterPrefix(std::string line, const std::string& prefix, std::string* rest) {
  // `line` is a copy, so squeezing it leaves the caller's text alone. The prefix is not squeezed
  // and must already be in that form to match.
  Squeeze(line);
  if (!StartsWithNoCase(line, prefix)) return false;
  *rest = line.substr(prefix.size());
  return true;
}

}  // namespace

// Looks for the first line that starts with the prefix but goes on differently from the expected
// text. If there is none, or the file cannot be opened, the level stays 0 and m_value keeps the
// wanted line.
CTextLineFinding::CTextLineFinding(uint32_t type, int32_t level, const std::string& path,
                                   const std::string& prefix, const std::string& expected)
    : m_path(ExpandedCopy(path)), m_prefix(prefix), m_expected(expected) {
  m_type = type;
  m_level = 0;
  CopyItemText(m_data, m_path);
  CopyItemText(m_value, prefix + expected);
  CTextFile file;
  if (!file.Open(m_path)) return;
  std::string line, rest;
  while (file.NextLine(&line)) {
    if (RestAfterPrefix(line, prefix, &rest) && !EqualsNoCase(rest, expected)) {
      std::string squeezed = line;
      Squeeze(squeezed);
      CopyItemText(m_value, squeezed);
      m_level = level;
      return;
    }
  }
}

namespace {

// Splits `text` into lines with their ends (CR, LF or CR LF) and hands each
// line's text to `replace`, which may change it; the ends stay as they were.
template <typename Text, typename Replace>
Text ReplaceLines(const Text& text, Replace replace) {
  // Works on byte strings and UTF-16 strings alike. In "a\r\nb" the text ends at 1 and `next`
  // moves to 3, so CR LF counts as one end. A last line without an end gets none added.
  Text out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = pos;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
    size_t next = end;
    if (next < text.size() && text[next] == '\r') ++next;
    if (next < text.size() && text[next] == '\n' && (next == end || text[end] == '\r')) ++next;
    Text line = text.substr(pos, end - pos);
    replace(line);
    out += line;
    out += text.substr(end, next - end);
    pos = next;
  }
  return out;
}

}  // namespace

// Works on the file's bytes in memory and returns them with each deviating line replaced, not just
// the first one, which is the one the constructor reports.
std::string ReplacePrefixedLines(const std::string& bytes, const std::string& prefix,
                                 const std::string& expected, bool* changed) {
  *changed = false;
  const std::string wanted = prefix + expected;
  std::string rest;
  // FF FE is the byte order mark of little-endian UTF-16.
  const bool wide = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
                    static_cast<unsigned char>(bytes[1]) == 0xFE;
  if (!wide) {
    // Splitting by bytes cannot cut a GBK character, since its second byte is never CR or LF.
    return ReplaceLines(bytes, [&](std::string& line) {
      if (RestAfterPrefix(line, prefix, &rest) && !EqualsNoCase(rest, expected)) {
        line = wanted;
        *changed = true;
      }
    });
  }
  std::u16string text;
  text.reserve(bytes.size() / 2);
  // Starts behind the mark and puts the low byte first, so 41 00 becomes 0x0041. An odd last byte
  // is left out here and added back at the end.
  for (size_t i = 2; i + 1 < bytes.size(); i += 2)
    text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                         (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  const std::u16string replaced = ReplaceLines(text, [&](std::u16string& line) {
    // The line is converted to GBK for the comparison alone. Lines that are not replaced keep
    // their UTF-16 text, including characters GBK cannot hold.
    if (RestAfterPrefix(platform::Utf16ToGbk(line), prefix, &rest) && !EqualsNoCase(rest, expected)) {
      line = platform::GbkToUtf16(wanted);
      *changed = true;
    }
  });
  // The mark was left out of `text`, so it is put back first.
  std::string out = bytes.substr(0, 2);
  for (char16_t c : replaced) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  if (bytes.size() % 2) out.push_back(bytes.back());  // a stray last byte stays
  return out;
}

int CTextLineFinding::Fix() {
  auto& files = platform::Get().Files();
  std::string bytes;
  if (files.ReadFile(m_path, &bytes) != platform::kErrorSuccess) return 0;
  bool changed = false;
  const std::string replaced = ReplacePrefixedLines(bytes, m_prefix, m_expected, &changed);
  // Nothing left to correct counts as success, and the file is neither rewritten nor logged.
  if (!changed) return 1;
  const size_t slash = FindLastChar(m_path, '\\');
  const std::string name = slash == std::string::npos ? m_path : m_path.substr(slash + 1);
  // The temporary name is built from the file name without its folder. The log line follows the
  // replacement, so a failed one leaves no entry.
  if (!ReplaceFileStaged(m_path, replaced, name + ".Kovo.tmp")) return 0;
  RepairLog().AddFileLine(m_path, false);
  return 1;
}

// `value` shows the line as found, squeezed, and backupPath the full line that Fix puts in its
// place.
uint32_t CTextLineFinding::Finalize() {
  const uint32_t group = CHijackItem::Finalize();
  SetText(m_info->value, m_value);
  SetText(m_info->backupPath, m_prefix + m_expected);
  return group;
}

}  // namespace talvor

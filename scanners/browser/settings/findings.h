// The finding classes of the browser-settings module. Each finding is a
// CHijackItem that knows how to repair itself (Fix) and fills its record
// (Finalize, which calls the base Finalize first). Fix answers 1 only when
// the repair took effect.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/hijack_item.h"
#include "platform/win32_types.h"

namespace talvor {

// A registry value that must be absent or equal a default.
class CRegValueFinding : public CHijackItem {
 public:
  // A text value that should not exist: level when it exists, else 0; the
  // repair deletes it.
  static std::unique_ptr<CRegValueFinding> StringDelete(uint32_t type, int32_t level,
                                                        platform::RootKey root, const std::string& key,
                                                        const std::string& valueName);
  // A DWORD that should not exist (or, with zeroIsClean, be 0): the repair
  // deletes it.
  static std::unique_ptr<CRegValueFinding> DwordDelete(uint32_t type, int32_t level, bool zeroIsClean,
                                                       platform::RootKey root, const std::string& key,
                                                       const std::string& valueName);
  // A text value that must equal `defaultText` (ignoring case; a value under
  // a SysWow64 path counts as clean); the repair writes the default. Types
  // 199 and 200 read a multi-string joined with blanks, types 201 and 202
  // put the text in double quotes.
  static std::unique_ptr<CRegValueFinding> StringDefault(uint32_t type, int32_t level,
                                                         platform::RootKey root, const std::string& key,
                                                         const std::string& valueName,
                                                         const std::string& defaultText);
  // A DWORD that must equal `defaultValue`; the repair writes the default.
  static std::unique_ptr<CRegValueFinding> DwordDefault(uint32_t type, int32_t level,
                                                        platform::RootKey root, const std::string& key,
                                                        const std::string& valueName,
                                                        uint32_t defaultValue);

  // Restore flag 0 writes the default back, 1 deletes the value.
  int Fix() override;
  // Adds rootKey, data (root\key), keyPath (value name), backupPath (default).
  uint32_t Finalize() override;

  std::string m_keyPath;
  std::string m_name;
  platform::RootKey m_root = 0;
  uint32_t m_restore = 1;
  uint32_t m_exists = 0;
  bool m_dwordDefault = false;
  std::string m_defaultText;
  uint32_t m_defaultDword = 0;

 protected:
  CRegValueFinding(uint32_t type, platform::RootKey root, const std::string& key,
                   const std::string& valueName);
  // Reads the value as text (or, when `multi`, a multi-string joined); true when it exists.
  bool ReadString(bool multi);
  bool ReadDword(uint32_t* value);
  // Reads the text value and rates it against `defaultText` as StringDefault says.
  void RateAgainstDefault(int32_t level, const std::string& defaultText);
};

// A registry value shown for information: its repair does nothing.
class CRegInfoFinding : public CRegValueFinding {
 public:
  CRegInfoFinding(uint32_t type, int32_t level, platform::RootKey root, const std::string& key,
                  const std::string& valueName);
  // One entry of a value that holds several (a multi-string): the entry is
  // the finding's value, its placeholders expanded; the level stays 3.
  CRegInfoFinding(uint32_t type, platform::RootKey root, const std::string& key,
                  const std::string& valueName, const std::string& entry);
  int Fix() override { return 1; }
  uint32_t Finalize() override;
};

// A registry key that should not exist; the repair deletes it with its subkeys.
class CRegKeyFinding : public CHijackItem {
 public:
  CRegKeyFinding(uint32_t type, int32_t level, platform::RootKey root, const std::string& keyPath);
  int Fix() override;
  uint32_t Finalize() override;

  platform::RootKey m_root = 0;
  std::string m_keyPath;
};

// A DWORD switch that turns on a string setting (a proxy, a wizard hand-over).
class CRegSwitchFinding : public CHijackItem {
 public:
  // Switch kind 0: the repair deletes the switch; 1: sets it to the expected
  // value with its lowest bit flipped. Without a reset text the repair deletes
  // the string value, else writes the text.
  CRegSwitchFinding(uint32_t type, int32_t level, platform::RootKey switchRoot,
                    const std::string& switchKey, const std::string& switchValue, uint32_t expected,
                    uint32_t switchKind, platform::RootKey stringRoot, const std::string& stringKey,
                    const std::string& stringValue, const std::string* resetText);
  int Fix() override;
  uint32_t Finalize() override;

  platform::RootKey m_switchRoot = 0;
  std::string m_switchKey;
  std::string m_switchValue;
  uint32_t m_expected = 0;
  uint32_t m_switchKind = 0;
  platform::RootKey m_stringRoot = 0;
  std::string m_stringKey;
  std::string m_stringValue;
  std::string m_resetText;
  uint32_t m_delete = 1;
};

// A file that should not exist; the repair deletes it, or schedules the
// deletion at the next start when it is locked.
class CFileFinding : public CHijackItem {
 public:
  CFileFinding(uint32_t type, int32_t level, const std::string& path);
  int Fix() override;
};

// Several similar findings shown as one; the repair repairs each.
class CGroupedFinding : public CHijackItem {
 public:
  CGroupedFinding() = default;
  // The members' records were never handed to anyone: they go with the group.
  ~CGroupedFinding() override;
  // 1 when every member was repaired.
  int Fix() override;
  // "<first 14 bytes of the description>... 等 <n> 项相似内容".
  uint32_t Finalize() override;

  std::vector<std::unique_ptr<CHijackItem>> m_members;
};

// A line of a text file ("prefix rest") whose rest must equal a default.
class CTextLineFinding : public CHijackItem {
 public:
  CTextLineFinding(uint32_t type, int32_t level, const std::string& path, const std::string& prefix,
                   const std::string& expected);
  // Replaces every differing line by prefix + expected and writes the file
  // back through a temporary file and a rename (logged). Every other byte of
  // the file stays as it was: line ends, long lines, the UTF-16 form. 1 when
  // the file holds no differing line afterwards; 0 when it cannot be read.
  int Fix() override;
  uint32_t Finalize() override;

  std::string m_path;
  std::string m_prefix;
  std::string m_expected;
};

// `bytes` (a narrow or UTF-16 LE text file) with every line that begins with
// `prefix` (squeezed, ignoring case) and continues other than `expected`
// replaced by prefix + expected; the line ends and all other lines are kept
// byte for byte. *changed tells whether a line was replaced.
std::string ReplacePrefixedLines(const std::string& bytes, const std::string& prefix,
                                 const std::string& expected, bool* changed);

// The text of the value a finding holds: the text itself, or the DWORD as "%u".
std::string FindingValueText(const CHijackItem& item);

}  // namespace talvor

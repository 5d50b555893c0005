// Registry helpers: root-key names, enumerators, reads with the fixed-size
// buffer rules, logged writes and deletes with an access retry, COM class facts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/registry.h"
#include "platform/win32_types.h"

namespace talvor {

using platform::KeyHandle;
using platform::RootKey;

// "HKCR", "HKCU", "HKLM", "HKU", "HKCC"; empty for other roots.
const char* RootShortName(RootKey root);
// "HKEY_CLASSES_ROOT" ... "HKEY_CURRENT_CONFIG"; empty for other roots.
const char* RootLongName(RootKey root);
// Name in repair-log lines: long name for HKCR/HKCU/HKLM, empty otherwise.
const char* RootLogName(RootKey root);
// Name for the security operations ("CLASSES_ROOT", "CURRENT_USER", "MACHINE",
// "USERS"); null when the root is not supported.
const char* RootSecurityName(RootKey root);

// Subkeys of one key, by index.
class CRegKeyEnum {
 public:
  CRegKeyEnum(RootKey root, const std::string& keyPath);
  ~CRegKeyEnum();
  CRegKeyEnum(const CRegKeyEnum&) = delete;
  CRegKeyEnum& operator=(const CRegKeyEnum&) = delete;

  // Reads the index-th subkey name into Name(); 1 when there was one (0 also
  // when the key could not be opened).
  int Next(uint32_t index);
  bool IsOpen() const { return m_key != 0; }
  const std::string& Name() const { return m_name; }  // at most 259 bytes
  RootKey Root() const { return m_root; }
  const std::string& KeyPath() const { return m_keyPath; }

 private:
  RootKey m_root;
  std::string m_keyPath;
  KeyHandle m_key = 0;
  std::string m_name;
};

// Values of one key, by index.
class CRegValueEnum {
 public:
  static constexpr size_t kDataSize = 1024;

  CRegValueEnum(RootKey root, const std::string& keyPath);
  ~CRegValueEnum();
  CRegValueEnum(const CRegValueEnum&) = delete;
  CRegValueEnum& operator=(const CRegValueEnum&) = delete;

  // Reads name, type and data of the index-th value; 1 when there was one.
  // A name or data that does not fit (260 / 1024 bytes) is cut to fit, so a
  // long value neither hides itself nor ends the walk early.
  int Next(uint32_t index);
  bool IsOpen() const { return m_key != 0; }
  const std::string& Name() const { return m_name; }
  uint32_t Type() const { return m_type; }
  // Raw data bytes; for text types the text without its terminating NUL.
  const std::string& Data() const { return m_data; }
  RootKey Root() const { return m_root; }
  const std::string& KeyPath() const { return m_keyPath; }

 private:
  RootKey m_root;
  std::string m_keyPath;
  KeyHandle m_key = 0;
  std::string m_name;
  uint32_t m_type = 0;
  std::string m_data;
};

// Reads a value into a 260-byte buffer: text when *type is kRegSz on entry,
// else 4 bytes; a value that does not fit yields its first 259 bytes.
// Expandable text is expanded and reported as kRegSz; a text result has its
// placeholders expanded. *type receives the type read. For text the result is
// the text without NUL; for other types the raw bytes. 1 on success, 0 when
// the value is missing.
int ReadValue(RootKey root, const std::string& key, const std::string& valueName,
              uint32_t* type, std::string* data);
// The same with a buffer of `size` bytes (a value that does not fit is cut to
// size - 1 bytes).
int ReadValueSized(RootKey root, const std::string& key, const std::string& valueName,
                   uint32_t* type, std::string* data, size_t size);
// Convenience reads: the text of a value ("" when missing), a DWORD.
std::string ReadText(RootKey root, const std::string& key, const std::string& valueName);
bool ReadDword(RootKey root, const std::string& key, const std::string& valueName,
               uint32_t* value);

// Writes a value (creating the key) and logs it ("Reg:SelValue") with the
// text it replaced (a number's line names only the value). Retries once after
// granting access when denied. 1 on success.
int WriteValue(RootKey root, const std::string& key, const std::string& valueName,
               uint32_t type, const void* data, uint32_t size);
int WriteText(RootKey root, const std::string& key, const std::string& valueName,
              const std::string& text);
int WriteDword(RootKey root, const std::string& key, const std::string& valueName,
               uint32_t value);
// Deletes a value; logged "Reg:DelValue" on success. 1 on success.
int DeleteValue(RootKey root, const std::string& key, const std::string& valueName);
// Deletes a key with all its subkeys; logged "Reg:DelKey" on success. An
// empty key path is refused with 0.
int DeleteKey(RootKey root, const std::string& keyPath);
// The key opens for reading.
bool KeyExists(RootKey root, const std::string& keyPath);
// Opens root\keyPath for read/write and creates `subkeyName` under it. The
// caller closes *out (platform::Get().Registry().CloseKey). 1 on success.
int CreateSubkey(RootKey root, const std::string& keyPath, const std::string& subkeyName,
                 KeyHandle* out);

// `key`, a backslash and `subkey`, cut to a 260-byte key buffer as the
// scanners' enumerations hold a subkey's path.
std::string SubkeyPath(const std::string& key, const std::string& subkey);

// True when `text` begins with "{HHHHHHHH-HHHH-HHHH-HHHH-HHHHHHHHHHHH}".
bool BeginsWithClassId(const std::string& text);

// Facts of one COM class under HKEY_CLASSES_ROOT\CLSID.
class CClsidInfo {
 public:
  explicit CClsidInfo(const std::string& classId);
  const std::string& ClassId() const { return m_classId; }
  const std::string& Name() const { return m_name; }
  const std::string& ServerFile() const { return m_serverFile; }
  bool Registered() const { return m_registered; }

 private:
  std::string m_classId;
  std::string m_name;
  std::string m_serverFile;
  bool m_registered = false;
};

}  // namespace talvor

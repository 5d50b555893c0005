// The registry of the running system (RegOpenKeyExA, RegEnumKeyA,
// RegEnumValueA, RegQueryValueExA, RegSetValueExA, SHDeleteKeyA ...).

#include <string>

#include "platform/win32/backend.h"
#include "platform/win32/security_win32.h"

namespace talvor::platform::win32 {
namespace {

HKEY AsHkey(KeyHandle key) { return reinterpret_cast<HKEY>(key); }

// The root keys are fixed values rather than opened handles, so CloseKey leaves them alone. Both
// ends of the range count as roots.
bool IsPredefined(KeyHandle key) { return key >= 0x80000000u && key <= 0x80000006u; }

// The object name GetNamedSecurityInfoA expects for a key below a root.
const char* SecurityRootName(RootKey root) {
  // A root outside these five has no object name; the null makes GrantAccess return 0 without
  // touching any permissions.
  switch (root) {
    case kHkeyClassesRoot: return "CLASSES_ROOT";
    case kHkeyCurrentUser: return "CURRENT_USER";
    case kHkeyLocalMachine: return "MACHINE";
    case kHkeyUsers: return "USERS";
    case kHkeyCurrentConfig: return "CURRENT_CONFIG";
    default: return nullptr;
  }
}

}  // namespace

// Returns the system's error code unchanged. On failure the handle is set to 0, which CloseKey
// ignores, so a caller may close it in either case.
long Win32Registry::OpenKey(KeyHandle parent, const std::string& subkey, uint32_t access,
                            KeyHandle* out) {
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExA(AsHkey(parent), subkey.c_str(), 0, access, &key);
  *out = rc == ERROR_SUCCESS ? reinterpret_cast<KeyHandle>(key) : 0;
  return rc;
}

long Win32Registry::CreateKey(KeyHandle parent, const std::string& subkey, KeyHandle* out,
                              bool* created) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  LONG rc = RegCreateKeyExA(AsHkey(parent), subkey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_ALL_ACCESS, nullptr, &key, &disposition);
  // Full access includes deleting the key and changing its permissions, which an ordinary account
  // may lack. The second try asks for reading and writing only, so a caller cannot count on the
  // wider rights.
  if (rc == ERROR_ACCESS_DENIED) {
    rc = RegCreateKeyExA(AsHkey(parent), subkey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                         KEY_READ | KEY_WRITE, nullptr, &key, &disposition);
  }
  *out = rc == ERROR_SUCCESS ? reinterpret_cast<KeyHandle>(key) : 0;
  // The disposition tells a new key from one that already existed; it has meaning only after
  // success, so a failure reports false.
  if (created) *created = rc == ERROR_SUCCESS && disposition == REG_CREATED_NEW_KEY;
  return rc;
}

void Win32Registry::CloseKey(KeyHandle key) {
  if (key != 0 && !IsPredefined(key)) RegCloseKey(AsHkey(key));
}

// Callers count the index up from 0 until the code is no longer success. Adding or deleting
// subkeys during the walk shifts the indexes. The name is left unchanged on an error.
long Win32Registry::EnumKey(KeyHandle key, uint32_t index, std::string* name) {
  // Key names hold at most 255 characters; in a double-byte code page that is
  // up to 510 bytes.
  char buffer[1024];
  LONG rc = RegEnumKeyA(AsHkey(key), index, buffer, sizeof(buffer));
  if (rc == ERROR_SUCCESS) name->assign(buffer);
  return rc;
}

long Win32Registry::EnumValue(KeyHandle key, uint32_t index, std::string* name, uint32_t* type,
                              std::string* data) {
  DWORD maxName = 0, maxData = 0;
  // The result is not needed: if the query fails, both maxima stay 0, the buffers start at two
  // bytes and the loop below enlarges them.
  RegQueryInfoKeyA(AsHkey(key), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                   &maxName, &maxData, nullptr, nullptr);
  // The sizes count characters of the wide form; ANSI may need twice as many bytes.
  std::string nameBuffer(static_cast<size_t>(maxName) * 2 + 2, '\0');
  std::string dataBuffer(static_cast<size_t>(maxData) * 2 + 2, '\0');
  for (int attempt = 0; attempt < 8; ++attempt) {
    DWORD nameSize = static_cast<DWORD>(nameBuffer.size());
    DWORD dataSize = static_cast<DWORD>(dataBuffer.size());
    DWORD valueType = 0;
    LONG rc = RegEnumValueA(AsHkey(key), index, &nameBuffer[0], &nameSize, nullptr, &valueType,
                            reinterpret_cast<BYTE*>(&dataBuffer[0]), &dataSize);
    // The code does not say which buffer was short, so both grow. A name buffer of 2 bytes becomes
    // 260; a data buffer of 10 becomes 102 when 100 bytes are reported, and otherwise 20.
    if (rc == ERROR_MORE_DATA) {
      nameBuffer.assign(nameBuffer.size() * 2 + 256, '\0');
      if (dataSize + 2 > dataBuffer.size()) dataBuffer.assign(dataSize + 2, '\0');
      else dataBuffer.assign(dataBuffer.size() * 2, '\0');
      continue;
    }
    if (rc != ERROR_SUCCESS) return rc;
    // The name's size comes back without its terminator, while the data's size is the stored byte
    // count and may include one.
    name->assign(nameBuffer.data(), nameSize);
    if (type) *type = valueType;
    if (data) data->assign(dataBuffer.data(), dataSize);
    return ERROR_SUCCESS;
  }
  return ERROR_MORE_DATA;
}

long Win32Registry::QueryValue(KeyHandle key, const std::string& name, uint32_t* type,
                               std::string* data) {
  DWORD size = 0;
  DWORD valueType = 0;
  // Without a buffer the call only reports the size and type. A missing value ends here, since the
  // loop runs only for success or ERROR_MORE_DATA.
  LONG rc = RegQueryValueExA(AsHkey(key), name.c_str(), nullptr, &valueType, nullptr, &size);
  for (int attempt = 0; attempt < 8 && (rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA); ++attempt) {
    // Room for a NUL that the writer may have left out; the size reported
    // afterwards is what was stored.
    std::string buffer(static_cast<size_t>(size) + 2, '\0');
    DWORD got = static_cast<DWORD>(buffer.size());
    rc = RegQueryValueExA(AsHkey(key), name.c_str(), nullptr, &valueType,
                          reinterpret_cast<BYTE*>(&buffer[0]), &got);
    if (rc == ERROR_MORE_DATA) {
      // The value may have grown since its size was read. The newly reported size is used if it is
      // larger; otherwise the guess grows, from 100 to 264 for example.
      size = got > size ? got : size * 2 + 64;
      continue;
    }
    if (rc != ERROR_SUCCESS) return rc;
    if (type) *type = valueType;
    // Hands over the stored bytes as they are, so text usually still carries its terminating NUL.
    if (data) data->assign(buffer.data(), got);
    return ERROR_SUCCESS;
  }
  return rc;
}

// Writes exactly the bytes in data; for string types the caller must include the terminating NUL
// in them.
long Win32Registry::SetValue(KeyHandle key, const std::string& name, uint32_t type,
                             const std::string& data) {
  return RegSetValueExA(AsHkey(key), name.c_str(), 0, type,
                        reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()));
}

long Win32Registry::DeleteValue(KeyHandle key, const std::string& name) {
  return RegDeleteValueA(AsHkey(key), name.c_str());
}

// Removes the subkey together with everything below it.
long Win32Registry::DeleteKeyTree(KeyHandle parent, const std::string& subkey) {
  // An empty subkey would make SHDeleteKeyA empty the parent itself.
  if (subkey.empty()) return ERROR_INVALID_PARAMETER;
  return static_cast<long>(SHDeleteKeyA(AsHkey(parent), subkey.c_str()));
}

int Win32Registry::GrantAccess(RootKey root, const std::string& path) {
  const char* rootName = SecurityRootName(root);
  if (!rootName) return 0;
  std::string object = rootName;
  // With the local machine root and the path Software the object name becomes MACHINE\Software; an
  // empty path addresses the root itself.
  if (!path.empty()) object += "\\" + path;
  return GrantFullAccess(object, SE_REGISTRY_KEY, true);
}

// Joins the two halves of the FILETIME, in steps of 100 nanoseconds since 1601. The high half is
// widened before the shift, because a 32-bit value cannot be shifted by 32. The output is written
// only on success.
long Win32Registry::QueryKeyLastWrite(KeyHandle key, uint64_t* fileTime) {
  FILETIME written{};
  const LONG rc = RegQueryInfoKeyA(AsHkey(key), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, &written);
  if (rc != ERROR_SUCCESS) return rc;
  *fileTime = (static_cast<uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
  return ERROR_SUCCESS;
}

}  // namespace talvor::platform::win32

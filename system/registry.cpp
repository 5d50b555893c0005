/*
 * Registry access for the engine: reads that cut values to fixed buffer sizes, changes that are
 * logged, index-based walks over a key, and a lookup of COM class facts. Calls go to the
 * platform's registry object, and single-value reads funnel through QueryRaw, which returns the
 * stored bytes before any cutting or expansion. WriteValue and DeleteValue note the old value
 * first, then make the change with one retry after access denied, and log it once it has
 * succeeded; DeleteKey does the same without noting contents. The enumerators keep their key open
 * for their whole lifetime, while the functions open and close a handle for each attempt. Failures
 * come back as 0, false or empty text, so callers do not see the error code.
 */
#include "system/registry.h"

#include <cctype>
#include <cstring>

#include "platform/platform.h"
#include "system/paths.h"
#include "system/repair.h"
#include "system/repair_log.h"

namespace talvor {
namespace {

using namespace platform;

// One row per root key. The initialisers below are positional, so the field order here must match
// them.
struct RootNames {
  RootKey root;
  const char* shortName;
  const char* longName;
  const char* logName;
  const char* securityName;  // null: not supported
};

// HKU and HKCC have an empty log name, so RootLogName gives the same answer for them as for an
// unknown root.
const RootNames kRootNames[] = {
    {kHkeyClassesRoot, "HKCR", "HKEY_CLASSES_ROOT", "HKEY_CLASSES_ROOT", "CLASSES_ROOT"},
    {kHkeyCurrentUser, "HKCU", "HKEY_CURRENT_USER", "HKEY_CURRENT_USER", "CURRENT_USER"},
    {kHkeyLocalMachine, "HKLM", "HKEY_LOCAL_MACHINE", "HKEY_LOCAL_MACHINE", "MACHINE"},
    {kHkeyUsers, "HKU", "HKEY_USERS", "", "USERS"},
    {kHkeyCurrentConfig, "HKCC", "HKEY_CURRENT_CONFIG", "", nullptr},
};

const RootNames* FindRoot(RootKey root) {
  for (const RootNames& names : kRootNames)
    if (names.root == root) return &names;
  return nullptr;
}

bool IsTextType(uint32_t type) { return type == kRegSz || type == kRegExpandSz; }

// Registry text usually arrives with its terminating NUL, and std::string would keep that as a
// character, spoiling comparisons and appended text.
void CutAtNul(std::string& text) {
  const size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
}

// Raw read of a value: the stored type and bytes.
long QueryRaw(RootKey root, const std::string& key, const std::string& name, uint32_t* type,
              std::string* data) {
  auto& reg = Get().Registry();
  KeyHandle handle = 0;
  long rc = reg.OpenKey(root, key, kKeyRead, &handle);
  if (rc != kErrorSuccess) return rc;
  rc = reg.QueryValue(handle, name, type, data);
  // Closed before the result is looked at, so a failed query does not leak the handle.
  reg.CloseKey(handle);
  return rc;
}

// The value as the repair log shows it: read as text into 260 bytes; a failed
// read counts as text with empty data.
void ReadForLog(RootKey root, const std::string& key, const std::string& name, bool* isText,
                std::string* data) {
  uint32_t type = kRegSz;
  std::string raw;
  if (QueryRaw(root, key, name, &type, &raw) != kErrorSuccess) {
    *isText = true;
    data->clear();
    return;
  }
  *isText = IsTextType(type);
  if (*isText) {
    CutAtNul(raw);
    TruncateToBuffer(raw);
    *data = raw;
  } else {
    data->clear();
  }
}

// Runs `operation`; after access denied grants access to the key and runs it once more.
template <typename Operation>
long WithAccessRetry(RootKey root, const std::string& key, Operation operation) {
  // The operation may run twice, so it must open its own handle each time; the second run then
  // opens the key under the newly granted access. If granting fails, the access-denied code is
  // returned unchanged.
  long rc = operation();
  if (rc == kErrorAccessDenied && GrantKeyAccess(root, key)) rc = operation();
  return rc;
}

// The cast matters for GBK text: bytes from 0x80 up can be negative as char, which isxdigit does
// not accept.
bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

const char* RootShortName(RootKey root) {
  const RootNames* names = FindRoot(root);
  return names ? names->shortName : "";
}
const char* RootLongName(RootKey root) {
  const RootNames* names = FindRoot(root);
  return names ? names->longName : "";
}
const char* RootLogName(RootKey root) {
  const RootNames* names = FindRoot(root);
  return names ? names->logName : "";
}
// Null covers both an unlisted root and HKCC, so callers must test the result before using it as
// text.
const char* RootSecurityName(RootKey root) {
  const RootNames* names = FindRoot(root);
  return names ? names->securityName : nullptr;
}

// ---------------------------------------------------------------------------

CRegKeyEnum::CRegKeyEnum(RootKey root, const std::string& keyPath) : m_root(root), m_keyPath(keyPath) {
  // Cut before opening, so that KeyPath() names exactly the key that was tried.
  TruncateToBuffer(m_keyPath);
  if (Get().Registry().OpenKey(root, m_keyPath, kKeyRead, &m_key) != kErrorSuccess) m_key = 0;
}

CRegKeyEnum::~CRegKeyEnum() {
  if (m_key) Get().Registry().CloseKey(m_key);
}

int CRegKeyEnum::Next(uint32_t index) {
  m_name.clear();
  if (!m_key) return 0;
  // Any error ends the walk, so the caller cannot tell the end of the list from a failed read.
  if (Get().Registry().EnumKey(m_key, index, &m_name) != kErrorSuccess) {
    m_name.clear();
    return 0;
  }
  TruncateToBuffer(m_name);
  return 1;
}

CRegValueEnum::CRegValueEnum(RootKey root, const std::string& keyPath)
    : m_root(root), m_keyPath(keyPath) {
  TruncateToBuffer(m_keyPath);
  if (Get().Registry().OpenKey(root, m_keyPath, kKeyRead, &m_key) != kErrorSuccess) m_key = 0;
}

CRegValueEnum::~CRegValueEnum() {
  if (m_key) Get().Registry().CloseKey(m_key);
}

int CRegValueEnum::Next(uint32_t index) {
  m_name.clear();
  m_data.clear();
  m_type = 0;
  if (!m_key) return 0;
  if (Get().Registry().EnumValue(m_key, index, &m_name, &m_type, &m_data) != kErrorSuccess) {
    m_name.clear();
    m_data.clear();
    m_type = 0;
    return 0;
  }
  TruncateToBuffer(m_name);
  // Links are cut like text here although IsTextType excludes them. Text keeps at most 1023 bytes,
  // leaving room for a NUL, while other data keeps the full 1024. Unlike ReadValue, expandable
  // text stays unexpanded and keeps its type.
  if (IsTextType(m_type) || m_type == kRegLink) {
    CutAtNul(m_data);
    TruncateToBuffer(m_data, kDataSize);
  } else if (m_data.size() > kDataSize) {
    m_data.resize(kDataSize);
  }
  return 1;
}

// ---------------------------------------------------------------------------

namespace {

// Reads a value as the shell's reader does into a buffer that holds `fit`
// bytes: expandable text comes out expanded, as text; text is cut to `cut`
// bytes (before and after its placeholders are expanded); any other value
// that does not fit is read in full and its first `cut` bytes are kept.
int ReadValueCut(RootKey root, const std::string& key, const std::string& valueName,
                 uint32_t* type, std::string* data, size_t fit, size_t cut) {
  std::string raw;
  uint32_t stored = 0;
  if (data) data->clear();
  if (QueryRaw(root, key, valueName, &stored, &raw) != kErrorSuccess) return 0;
  // The environment is expanded before the first cut, so the limit applies to the expanded length.
  // Changing the type to kRegSz sends the result through the text branch below.
  if (stored == kRegExpandSz) {
    CutAtNul(raw);
    raw = Get().System().ExpandEnvironmentStrings(raw);
    stored = kRegSz;
  }
  if (stored == kRegSz) {
    CutAtNul(raw);
    // TruncateToBuffer counts the NUL, so cut + 1 keeps `cut` bytes: 259 becomes a 260-byte
    // buffer. The second cut is needed because a placeholder's folder can be longer than its name.
    TruncateToBuffer(raw, cut + 1);
    ExpandPlaceholders(raw);
    TruncateToBuffer(raw, cut + 1);
  } else if (raw.size() > fit) {
    // `cut` can exceed the data size, and a plain resize would then pad with NULs. With fit 4 and
    // cut 259, a 10-byte value keeps its 10 bytes and a 300-byte one keeps 259.
    raw.resize(cut < raw.size() ? cut : raw.size());
  }
  // Written on success only; after a failed read *type still holds what the caller put in, while
  // *data is already empty.
  if (type) *type = stored;
  if (data) *data = raw;
  return 1;
}

}  // namespace

int ReadValueSized(RootKey root, const std::string& key, const std::string& valueName,
                   uint32_t* type, std::string* data, size_t size) {
  // A size of 0 is handled apart because size - 1 would wrap round to a huge limit; the result is
  // then empty data.
  return ReadValueCut(root, key, valueName, type, data, size, size ? size - 1 : 0);
}

int ReadValue(RootKey root, const std::string& key, const std::string& valueName, uint32_t* type,
              std::string* data) {
  // Text is asked with the 260-byte buffer, a number with 4 bytes; what does
  // not fit keeps its first 259 bytes.
  const bool askText = !type || *type == kRegSz;
  // *type is an input as well as an output, so it must be set before each call. A 260-byte binary
  // value is returned whole when text was asked for, but cut to 259 bytes when a number was.
  return ReadValueCut(root, key, valueName, type, data, askText ? kPathBufferSize : 4,
                      kPathBufferSize - 1);
}

// Expandable values count as text too, since ReadValue reports them as kRegSz. A missing value, an
// empty one and one of another type all give "".
std::string ReadText(RootKey root, const std::string& key, const std::string& valueName) {
  uint32_t type = kRegSz;
  std::string data;
  if (!ReadValue(root, key, valueName, &type, &data) || type != kRegSz) return std::string();
  return data;
}

bool ReadDword(RootKey root, const std::string& key, const std::string& valueName, uint32_t* value) {
  uint32_t type = kRegDword;
  std::string data;
  // The size test guards the four-byte copy below, because a value can be stored as a DWORD with
  // fewer bytes.
  if (!ReadValue(root, key, valueName, &type, &data) || type != kRegDword || data.size() < 4)
    return false;
  uint32_t v = 0;
  std::memcpy(&v, data.data(), 4);
  if (value) *value = v;
  return true;
}

// ---------------------------------------------------------------------------

int WriteValue(RootKey root, const std::string& key, const std::string& valueName, uint32_t type,
               const void* data, uint32_t size) {
  std::string bytes;
  const char* in = static_cast<const char*>(data);
  bool isText = false;
  std::string current;
  if (type == kRegSz) {
    // Stored with its terminating NUL, as readers of text values expect.
    bytes.assign(in ? in : "", in ? strnlen(in, size) : 0);
    // strnlen stops at the first NUL or at `size`, so input need not be terminated and is never
    // doubly terminated: "ab" with size 2 or 3 is stored as three bytes.
    bytes.push_back('\0');
  } else {
    // Other types, expandable text included, are stored byte for byte, so the caller supplies any
    // terminating NUL.
    bytes.assign(in ? in : "", in ? size : 0);
  }
  // Every write is logged with what it replaced, numbers as well as texts:
  // a repair that sets a switch back changes the machine as much as one
  // that rewrites a text.
  ReadForLog(root, key, valueName, &isText, &current);
  auto& reg = Get().Registry();
  const long rc = WithAccessRetry(root, key, [&]() -> long {
    KeyHandle handle = 0;
    bool created = false;
    long result = reg.CreateKey(root, key, &handle, &created);
    if (result != kErrorSuccess) return result;
    result = reg.SetValue(handle, valueName, type, bytes);
    reg.CloseKey(handle);
    return result;
  });
  if (rc != kErrorSuccess) return 0;
  RepairLog().AddSetLine(root, key, valueName, isText, current);
  return 1;
}

int WriteText(RootKey root, const std::string& key, const std::string& valueName,
              const std::string& text) {
  return WriteValue(root, key, valueName, kRegSz, text.c_str(), static_cast<uint32_t>(text.size()));
}

int WriteDword(RootKey root, const std::string& key, const std::string& valueName, uint32_t value) {
  return WriteValue(root, key, valueName, kRegDword, &value, 4);
}

int DeleteValue(RootKey root, const std::string& key, const std::string& valueName) {
  // An empty path would mean the root key itself.
  if (key.empty()) return 0;
  bool isText = true;
  std::string current;
  ReadForLog(root, key, valueName, &isText, &current);
  auto& reg = Get().Registry();
  const long rc = WithAccessRetry(root, key, [&]() -> long {
    KeyHandle handle = 0;
    // Opened, not created: deleting from an absent key fails and returns 0 without leaving a new
    // key behind.
    long result = reg.OpenKey(root, key, kKeyReadWrite, &handle);
    if (result != kErrorSuccess) return result;
    result = reg.DeleteValue(handle, valueName);
    reg.CloseKey(handle);
    return result;
  });
  if (rc != kErrorSuccess) return 0;
  RepairLog().AddValueLine(root, key, valueName, isText, current);
  return 1;
}

int DeleteKey(RootKey root, const std::string& keyPath) {
  if (keyPath.empty()) return 0;
  auto& reg = Get().Registry();
  const long rc = WithAccessRetry(root, keyPath, [&]() { return reg.DeleteKeyTree(root, keyPath); });
  if (rc != kErrorSuccess) return 0;
  RepairLog().AddKeyLine(root, keyPath);
  return 1;
}

// False means that the key could not be opened, which includes a key that exists but denies
// reading.
bool KeyExists(RootKey root, const std::string& keyPath) {
  auto& reg = Get().Registry();
  KeyHandle handle = 0;
  if (reg.OpenKey(root, keyPath, kKeyRead, &handle) != kErrorSuccess) return false;
  reg.CloseKey(handle);
  return true;
}

// Unlike WriteValue, this neither retries after access denied nor logs, and the parent key must
// already exist. With a null `out` the new handle is closed here.
int CreateSubkey(RootKey root, const std::string& keyPath, const std::string& subkeyName,
                 KeyHandle* out) {
  auto& reg = Get().Registry();
  KeyHandle parent = 0;
  if (reg.OpenKey(root, keyPath, kKeyReadWrite, &parent) != kErrorSuccess) return 0;
  KeyHandle child = 0;
  bool created = false;
  const long rc = reg.CreateKey(parent, subkeyName, &child, &created);
  reg.CloseKey(parent);
  if (rc != kErrorSuccess) return 0;
  if (out)
    *out = child;
  else
    reg.CloseKey(child);
  return 1;
}

// ---------------------------------------------------------------------------

std::string SubkeyPath(const std::string& key, const std::string& subkey) {
  std::string path = key + "\\" + subkey;
  TruncateToBuffer(path);
  return path;
}

// Compares against a 38-character form in which H stands for any hex digit and other characters
// must match exactly. Text after the closing brace is accepted.
bool BeginsWithClassId(const std::string& text) {
  static const char kForm[] = "{HHHHHHHH-HHHH-HHHH-HHHH-HHHHHHHHHHHH}";
  const size_t length = sizeof kForm - 1;
  if (text.size() < length) return false;
  for (size_t i = 0; i < length; ++i) {
    if (kForm[i] == 'H') {
      if (!IsHex(text[i])) return false;
    } else if (text[i] != kForm[i]) {
      return false;
    }
  }
  return true;
}

// Each early return leaves the remaining facts empty. A class whose key opens counts as registered
// even when it has no in-process server.
CClsidInfo::CClsidInfo(const std::string& classId) : m_classId(classId) {
  TruncateToBuffer(m_classId);
  if (!BeginsWithClassId(m_classId)) return;
  const std::string key = "CLSID\\" + m_classId;
  if (!KeyExists(kHkeyClassesRoot, key)) return;
  m_registered = true;

  uint32_t type = kRegSz;
  if (ReadValue(kHkeyClassesRoot, key, "", &type, &m_name) && type == kRegSz) {
    Trim(m_name);
    // Drops a last word "class" in any case: "Foo Class" becomes "Foo", while a name that is just
    // "Class" has no blank and stays. Trimming first keeps a trailing blank from hiding that word.
    const size_t blank = m_name.rfind(' ');
    if (blank != std::string::npos && EqualsNoCase(m_name.substr(blank + 1), "class"))
      m_name.resize(blank);
  } else {
    m_name.clear();
  }

  // Reset because the previous read overwrote it, and its value on entry selects the text buffer.
  type = kRegSz;
  if (!ReadValue(kHkeyClassesRoot, key + "\\InprocServer32", "", &type, &m_serverFile) ||
      type != kRegSz) {
    m_serverFile.clear();
    return;
  }
  // A server without a colon as second character, such as "shell32.dll", has no drive and is
  // looked up on the search path. If nothing is found, the registered text is kept.
  if (!m_serverFile.empty() && (m_serverFile.size() < 2 || m_serverFile[1] != ':')) {
    std::string found;
    if (Get().Files().SearchPath(m_serverFile, "", &found)) {
      m_serverFile = found;
      TruncateToBuffer(m_serverFile);
    }
  }
}

}  // namespace talvor

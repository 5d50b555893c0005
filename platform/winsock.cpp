/*
 * Reads the list of installed Winsock providers from the registry and converts provider GUIDs to
 * and from text. ReadWinsockCatalog finds the catalogue key, sorts its entries by name and hands
 * each entry's binary value to ParsePackedCatalogItem, which checks the size once and then picks
 * fields out at fixed offsets. Le32 and FixedWide do no bounds checks of their own and rely on
 * that one test. EnumWinsockProviders wraps the walk for callers that expect a Win32 error code.
 */
#include "platform/winsock.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/codepage.h"
#include "platform/platform.h"

namespace talvor::platform {

const char kWinsockParametersKey[] = "SYSTEM\\CurrentControlSet\\Services\\WinSock2\\Parameters";

namespace {

// Offsets in WSAPROTOCOL_INFOW.
constexpr size_t kServiceFlags1 = 0;
constexpr size_t kProviderFlags = 16;
constexpr size_t kProviderId = 20;
constexpr size_t kCatalogEntryId = 36;
// The 32 bytes between this field and the address family hold the chain's entry ids and a version,
// which are not read.
constexpr size_t kChainLength = 40;
constexpr size_t kAddressFamily = 76;
constexpr size_t kSocketType = 88;
constexpr size_t kProtocol = 92;
constexpr size_t kProtocolName = 116;
constexpr size_t kProtocolNameChars = 256;

// Builds the value from the highest byte down, so 01 02 00 00 gives 0x201. The cast to unsigned
// keeps bytes from 0x80 up from sign-extending.
uint32_t Le32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
  return v;
}

// Text of a fixed field up to its first NUL.
std::string FixedText(const std::string& bytes, size_t at, size_t size) {
  const std::string field = bytes.substr(at, size);
  return field.substr(0, field.find('\0'));
}

std::u16string FixedWide(const std::string& bytes, size_t at, size_t chars) {
  std::u16string text;
  for (size_t i = 0; i < chars; ++i) {
    const char16_t c = static_cast<char16_t>(static_cast<uint8_t>(bytes[at + 2 * i]) |
                                             (static_cast<uint8_t>(bytes[at + 2 * i + 1]) << 8));
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Answers empty text for a missing value, a non-text type and an empty string alike;
// ReadWinsockCatalog then takes its default name.
std::string ReadText(IRegistry& registry, KeyHandle key, const std::string& name) {
  uint32_t type = 0;
  std::string data;
  if (registry.QueryValue(key, name, &type, &data) != kErrorSuccess) return std::string();
  if (type != kRegSz && type != kRegExpandSz) return std::string();
  return data.substr(0, data.find('\0'));
}

}  // namespace

bool ParsePackedCatalogItem(const std::string& bytes, WinsockProvider* out) {
  // At least 260 + 628 = 888 bytes are needed; a shorter value leaves out unchanged.
  if (bytes.size() < kPackedPathSize + kProtocolInfoWSize) return false;
  WinsockProvider p;
  // A path field without its NUL is cut to what a path buffer holds.
  p.path = FixedText(bytes, 0, kPackedPathSize - 1);
  const size_t info = kPackedPathSize;
  p.serviceFlags1 = Le32(bytes, info + kServiceFlags1);
  p.providerFlags = Le32(bytes, info + kProviderFlags);
  std::memcpy(p.providerId, bytes.data() + info + kProviderId, sizeof p.providerId);
  p.catalogEntryId = Le32(bytes, info + kCatalogEntryId);
  p.chainLength = static_cast<int32_t>(Le32(bytes, info + kChainLength));
  p.addressFamily = static_cast<int32_t>(Le32(bytes, info + kAddressFamily));
  p.socketType = static_cast<int32_t>(Le32(bytes, info + kSocketType));
  p.protocol = static_cast<int32_t>(Le32(bytes, info + kProtocol));
  p.protocolName = Utf16ToGbk(FixedWide(bytes, info + kProtocolName, kProtocolNameChars));
  *out = std::move(p);
  return true;
}

bool ReadWinsockCatalog(IRegistry& registry, std::vector<WinsockProvider>* out) {
  out->clear();
  KeyHandle parameters = 0;
  if (registry.OpenKey(kHkeyLocalMachine, kWinsockParametersKey, kKeyRead, &parameters) != kErrorSuccess)
    return false;
  std::string catalog = ReadText(registry, parameters, "Current_Protocol_Catalog");
  // Only a name of the Parameters key itself, never a path elsewhere.
  if (catalog.empty() || catalog.find('\\') != std::string::npos) catalog = "Protocol_Catalog9";
  KeyHandle entries = 0;
  const long rc = registry.OpenKey(parameters, catalog + "\\Catalog_Entries", kKeyRead, &entries);
  registry.CloseKey(parameters);
  if (rc != kErrorSuccess) return false;
  // All names are gathered first because enumeration order is not guaranteed. Zero padding makes
  // text order numeric: 000000000002 sorts before 000000000010.
  std::vector<std::string> names;
  std::string name;
  for (uint32_t index = 0; registry.EnumKey(entries, index, &name) == kErrorSuccess; ++index)
    names.push_back(name);
  // Windows numbers the entries "000000000001" ...: their order is the catalogue's.
  std::sort(names.begin(), names.end());
  for (const std::string& entryName : names) {
    KeyHandle entry = 0;
    if (registry.OpenKey(entries, entryName, kKeyRead, &entry) != kErrorSuccess) continue;
    uint32_t type = 0;
    std::string packed;
    WinsockProvider provider;
    if (registry.QueryValue(entry, "PackedCatalogItem", &type, &packed) == kErrorSuccess &&
        ParsePackedCatalogItem(packed, &provider))
      out->push_back(std::move(provider));
    registry.CloseKey(entry);
  }
  registry.CloseKey(entries);
  // An empty list still counts as success once the entries key was opened.
  return true;
}

// The first three groups are printed with their bytes reversed: stored 78 56 34 12 appears as
// 12345678.
std::string ProviderIdText(const uint8_t id[16]) {
  char text[40];
  std::snprintf(text, sizeof text, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", id[3],
                id[2], id[1], id[0], id[5], id[4], id[7], id[6], id[8], id[9], id[10], id[11], id[12], id[13], id[14],
                id[15]);
  return text;
}

bool ProviderIdFromText(const std::string& text, uint8_t id[16]) {
  static const char kShape[] = "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
  if (text.size() != sizeof kShape - 1) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (kShape[i] == 'X' ? Hex(text[i]) < 0 : text[i] != kShape[i]) return false;
  // Relies on the shape check above: Hex never returns -1 here.
  auto byteAt = [&](size_t at) { return static_cast<uint8_t>(Hex(text[at]) * 16 + Hex(text[at + 1])); };
  // Data1, Data2 and Data3 are stored little-endian, Data4 in text order.
  const size_t order[16] = {7, 5, 3, 1, 12, 10, 17, 15, 20, 22, 25, 27, 29, 31, 33, 35};
  // Writing starts only after the whole text has matched, so a false result leaves id alone. For
  // id[0], position 7 is the last digit pair of the first group.
  for (int i = 0; i < 16; ++i) id[i] = byteAt(order[i]);
  return true;
}

long ISystemInfo::EnumWinsockProviders(std::vector<WinsockProvider>* providers) {
  // Each failure, a denied key included, becomes kErrorFileNotFound.
  return ReadWinsockCatalog(Get().Registry(), providers) ? kErrorSuccess : kErrorFileNotFound;
}

}  // namespace talvor::platform

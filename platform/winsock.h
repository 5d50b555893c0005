// The Winsock provider catalogue (WSCEnumProtocols / WSCGetProviderPath).
//
// Windows keeps the catalogue in the registry: each entry of
// HKLM\SYSTEM\CurrentControlSet\Services\WinSock2\Parameters\Protocol_Catalog9\Catalog_Entries
// holds a binary value "PackedCatalogItem": the provider's file path (260
// ANSI characters, NUL-padded) followed by its WSAPROTOCOL_INFOW record. The
// machine backends read it from there through the registry interface; the
// Win32 backend asks Winsock itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace talvor::platform {

struct WinsockProvider {
  std::string path;          // the provider's file as the catalogue names it (engine text)
  std::string protocolName;  // szProtocol (engine text)
  uint8_t providerId[16] = {};  // ProviderId, the GUID's bytes in memory order
  uint32_t catalogEntryId = 0;
  int32_t chainLength = 0;   // 0 a layered provider, 1 a base provider, more a protocol chain
  uint32_t serviceFlags1 = 0;
  uint32_t providerFlags = 0;
  int32_t addressFamily = 0;
  int32_t socketType = 0;
  int32_t protocol = 0;
};

constexpr size_t kPackedPathSize = 260;       // the path in front of the record
constexpr size_t kProtocolInfoWSize = 628;    // sizeof(WSAPROTOCOL_INFOW)
extern const char kWinsockParametersKey[];    // "SYSTEM\\CurrentControlSet\\Services\\WinSock2\\Parameters"

// One "PackedCatalogItem" value. False when it is too short to hold a path
// and a record (longer values, as later Windows versions write, are fine).
bool ParsePackedCatalogItem(const std::string& bytes, WinsockProvider* out);
// The catalogue under HKEY_LOCAL_MACHINE of `registry`: the catalogue named by
// "Current_Protocol_Catalog" (else "Protocol_Catalog9"), its entries in name
// order. False when the machine keeps no such catalogue; entries that do not
// parse are left out.
bool ReadWinsockCatalog(IRegistry& registry, std::vector<WinsockProvider>* out);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" of a GUID's bytes (StringFromCLSID).
std::string ProviderIdText(const uint8_t id[16]);
// The bytes of such a text; false when it is not one.
bool ProviderIdFromText(const std::string& text, uint8_t id[16]);

}  // namespace talvor::platform

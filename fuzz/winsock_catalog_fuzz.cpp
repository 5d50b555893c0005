// Fuzzes the Winsock catalogue entry reader: any bytes either are refused or
// give a provider whose path fits its field and whose identifier text reads
// back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/winsock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace talvor::platform;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  WinsockProvider provider;
  const bool parsed = ParsePackedCatalogItem(bytes, &provider);
  if (parsed != (size >= kPackedPathSize + kProtocolInfoWSize)) std::abort();
  if (!parsed) return 0;
  if (provider.path.size() >= kPackedPathSize || provider.path.find('\0') != std::string::npos) std::abort();
  uint8_t back[16];
  if (!ProviderIdFromText(ProviderIdText(provider.providerId), back)) std::abort();
  if (std::memcmp(back, provider.providerId, sizeof back) != 0) std::abort();
  return 0;
}

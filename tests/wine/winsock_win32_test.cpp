// The Winsock provider catalogue of the Win32 backend, read from the running
// system (Wine's own catalogue under Wine).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/backend.h"
#include "platform/winsock.h"

namespace talvor::platform {
namespace {

// Wine answers WSCGetProviderPath for none of its built-in providers, so their
// paths stay empty there; Windows gives mswsock.dll.
TEST(Win32Winsock, TheSystemCatalogueListsItsProvidersWithNamesAndIds) {
  win32::Win32Platform platform;
  std::vector<WinsockProvider> providers;
  ASSERT_EQ(platform.System().EnumWinsockProviders(&providers), 0);
  ASSERT_FALSE(providers.empty());
  bool tcp = false;
  for (const WinsockProvider& p : providers) {
    EXPECT_FALSE(p.protocolName.empty());
    EXPECT_EQ(ProviderIdText(p.providerId).size(), 38u);
    if (p.protocol == 6) tcp = true;
    EXPECT_NE(p.catalogEntryId, 0u) << p.protocolName;
  }
  EXPECT_TRUE(tcp);
}

}  // namespace
}  // namespace talvor::platform

// The page fetch of the online file-result lookup in the Win32 backend
// (URLDownloadToFileA into a temporary answer file), against the servers
// that lookup_fetch_wine.sh starts on 127.0.0.1: TALVOR_TEST_LOOKUP_URL
// answers with a level and more text, TALVOR_TEST_LOOKUP_404_URL with 404.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/win32/backend.h"

namespace talvor::platform {
namespace {

using win32::Win32Platform;

// The answer files left in the temporary folder.
int AnswerFilesLeft() {
  char folder[MAX_PATH + 1] = {};
  ::GetTempPathA(sizeof folder, folder);
  WIN32_FIND_DATAA found;
  HANDLE search = ::FindFirstFileA((std::string(folder) + "gfi_*.tmp").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return 0;
  int count = 0;
  do ++count;
  while (::FindNextFileA(search, &found));
  ::FindClose(search);
  return count;
}

TEST(Win32LookupFetch, ReadsTheStartOfTheAnswerAndDeletesTheAnswerFile) {
  const char* url = std::getenv("TALVOR_TEST_LOOKUP_URL");
  if (!url) GTEST_SKIP() << "run by lookup_fetch_wine.sh, which starts the server";
  Win32Platform platform;
  std::string head;
  ASSERT_TRUE(platform.Network().FetchPageHead(std::string(url) + "/box_result.html?md5=0", 8, 10, &head));
  EXPECT_EQ(head, "12abc - ");  // the first 8 bytes of "12abc - more than needed"
  EXPECT_EQ(AnswerFilesLeft(), 0);
}

TEST(Win32LookupFetch, AnErrorPageIsNoAnswer) {
  const char* url = std::getenv("TALVOR_TEST_LOOKUP_404_URL");
  if (!url) GTEST_SKIP() << "run by lookup_fetch_wine.sh, which starts the server";
  Win32Platform platform;
  std::string head = "left over";
  EXPECT_FALSE(platform.Network().FetchPageHead(std::string(url) + "/box_result.html?md5=0", 8, 10, &head));
  EXPECT_EQ(head, "");
  EXPECT_EQ(AnswerFilesLeft(), 0);
}

TEST(Win32LookupFetch, TheConnectionStateAndGatewaysCanBeAsked) {
  Win32Platform platform;
  uint32_t flags = 0xFFFFFFFF;
  platform.Network().GetConnectedState(&flags);
  EXPECT_NE(flags, 0xFFFFFFFFu);  // written whatever the answer
  std::vector<std::string> gateways{"stale"};
  const long rc = platform.Network().GetAdapterGateways(&gateways);
  if (rc == kErrorSuccess) {
    for (const std::string& gateway : gateways) EXPECT_NE(gateway, "stale");
  } else {
    EXPECT_TRUE(gateways.empty());
  }
}

}  // namespace
}  // namespace talvor::platform

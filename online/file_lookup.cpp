#include "online/file_lookup.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/settings.h"
#include "platform/platform.h"
#include "system/file_facts.h"
#include "system/paths.h"

#ifndef TALVOR_LOOKUP_URL_DEFAULT
#define TALVOR_LOOKUP_URL_DEFAULT "https://www.ardent-security.cn"
#endif

namespace talvor {
namespace {

// InternetGetConnectedState's modem, LAN and proxy flags.
constexpr uint32_t kConnectedMask = 7;
// The lookup's form value; the service knows the engine's requests by it.
constexpr int kLookupForm = 1002;
// The file-class parameter: the engine has no class of its own to send.
constexpr int kLookupClasses = 0;

bool IsAsciiAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// An address the lookup may use: http or https, and nothing in it that could
// end or split the request line.
bool UsableAddress(const std::string& address) {
  if (!StartsWithNoCase(address, "https://") && !StartsWithNoCase(address, "http://")) return false;
  for (unsigned char c : address)
    if (c <= ' ' || c == 0x7F) return false;
  return true;
}

}  // namespace

std::string LookupServiceAddress() {
  std::string address = ServiceAddressSetting("TALVOR_LOOKUP_URL", TALVOR_LOOKUP_URL_DEFAULT);
  while (!address.empty() && address.back() == '/') address.pop_back();
  return UsableAddress(address) ? address : std::string();
}

std::string FormEncodePath(const std::string& path, size_t limit) {
  std::string encoded;
  for (unsigned char c : path) {
    char piece[4];
    if (IsAsciiAlnum(c)) {
      piece[0] = static_cast<char>(c);
      piece[1] = '\0';
    } else if (c == ' ') {
      piece[0] = '+';
      piece[1] = '\0';
    } else {
      std::snprintf(piece, sizeof piece, "%%%2.2X", c);
    }
    const std::string text(piece);
    if (encoded.size() + text.size() > limit) break;
    encoded += text;
  }
  return encoded;
}

bool ReadLookupAnswer(const std::string& answer, uint32_t* level) {
  if (answer.empty() || answer[0] < '0' || answer[0] > '9') return false;
  // The leading number as atoi reads it, but a number too long for a level
  // is no answer (atoi's result would be undefined).
  uint64_t number = 0;
  for (size_t i = 0; i < answer.size() && answer[i] >= '0' && answer[i] <= '9'; ++i) {
    number = number * 10 + static_cast<uint64_t>(answer[i] - '0');
    if (number > 0x7FFFFFFFull) return false;
  }
  *level = number == 9 ? 3 : static_cast<uint32_t>(number);
  return true;
}

std::string LookupRequestAddress(const std::string& md5, const std::string& path, uint32_t tick) {
  const std::string base = LookupServiceAddress();
  if (base.empty()) return std::string();
  std::string address = base + "/box_result.html?md5=" + md5 + "&mid=&path=" + FormEncodePath(path);
  address += "&classes=" + std::to_string(kLookupClasses) + "&fm=" + std::to_string(kLookupForm);
  address += "&CurTime=" + std::to_string(static_cast<int32_t>(tick));
  return address;
}

int IsOnline() {
  auto& network = platform::Get().Network();
  uint32_t flags = 0;
  if (network.GetConnectedState(&flags) && (flags & kConnectedMask)) return 1;
  std::vector<std::string> gateways;
  if (network.GetAdapterGateways(&gateways) != platform::kErrorSuccess) return 0;
  for (const std::string& gateway : gateways)
    if (!gateway.empty()) return 1;
  return 0;
}

int LookupFileOnline(const char* path, uint32_t* level) {
  if (!path || !level || !IsOnline()) return 0;
  std::string md5;
  // Files of 20 MiB or more have no MD5 here and are never looked up.
  if (!FileMd5Hex(path, &md5, 33, kMd5LimitStartup) || md5.size() != 32) return 0;
  const std::string address = LookupRequestAddress(md5, path, platform::Get().System().GetTickCount());
  if (address.empty()) return 0;
  std::string answer;
  if (!platform::Get().Network().FetchPageHead(address, kLookupAnswerBytes, kLookupTimeoutSeconds, &answer))
    return 0;
  uint32_t found = 0;
  if (!ReadLookupAnswer(answer, &found)) return 0;
  *level = found;
  return 1;
}

}  // namespace talvor

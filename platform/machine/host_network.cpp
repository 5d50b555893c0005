/*
 * Reads the connection state from the host's interface list and fetches the start of a page
 * through platform::HttpExchange, two independent calls without shared state.
 */
#include "platform/machine/host_network.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

#include "platform/http.h"

namespace talvor::machine {

bool HostConnectedState(uint32_t* flags) {
  *flags = 0;
  ifaddrs* interfaces = nullptr;
  if (getifaddrs(&interfaces) != 0) return false;
  // Both flags are required: an interface that is enabled but not running does not count.
  constexpr unsigned kWorking = IFF_UP | IFF_RUNNING;
  for (const ifaddrs* at = interfaces; at; at = at->ifa_next)
    if (at->ifa_addr && (at->ifa_addr->sa_family == AF_INET || at->ifa_addr->sa_family == AF_INET6) &&
        (at->ifa_flags & kWorking) == kWorking)
      *flags = kConnectionLan;
  freeifaddrs(interfaces);
  return true;
}

bool HostFetchPageHead(const std::string& url, size_t maxBytes, unsigned timeoutSeconds, std::string* head) {
  head->clear();
  platform::HttpRequest request;
  request.url = url;
  request.timeoutSeconds = timeoutSeconds;
  // A longer page is cut at this limit by the transport and still counts as answered.
  request.maxAnswerBytes = maxBytes;
  platform::HttpAnswer answer = platform::HttpExchange(request);
  // An error page (404, 500 ...) or a redirect is no answer, whatever its text.
  if (!answer.answered || answer.status < 200 || answer.status > 299) return false;
  *head = std::move(answer.body);
  if (head->size() > maxBytes) head->resize(maxBytes);
  return true;
}

}  // namespace talvor::machine

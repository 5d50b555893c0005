// The online part of a machine's network: the connection state and the page
// fetch of the online file-result lookup. The lookup's request leaves from
// this host, not from the machine being scanned (a machine directory only
// describes another computer, an offline installation has no network at
// all), so both answer for this host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/network.h"

namespace talvor::machine {

// InternetGetConnectedState's LAN flag.
constexpr uint32_t kConnectionLan = 2;

// This host's connection state: true when its interfaces could be listed,
// with *flags = kConnectionLan when one of them is up and running (the
// loopback counts: the service may be on this host), else 0.
bool HostConnectedState(uint32_t* flags);

// One GET from this host over HTTP(S); the first `maxBytes` bytes of a 2xx
// answer in *head. Nothing is written to the machine.
bool HostFetchPageHead(const std::string& url, size_t maxBytes, unsigned timeoutSeconds, std::string* head);

// The network of a machine without endpoints of its own (an offline
// installation): empty tables, and the lookup asks from this host.
class HostOnlyNetwork final : public platform::INetwork {
 public:
  bool TcpTable(std::vector<platform::TcpRow>* rows) override {
    rows->clear();
    return true;
  }
  bool UdpTable(std::vector<platform::UdpRow>* rows) override {
    rows->clear();
    return true;
  }
  bool GetConnectedState(uint32_t* flags) override { return HostConnectedState(flags); }
  bool FetchPageHead(const std::string& url, size_t maxBytes, unsigned timeoutSeconds,
                     std::string* head) override {
    return HostFetchPageHead(url, maxBytes, timeoutSeconds, head);
  }
};

}  // namespace talvor::machine

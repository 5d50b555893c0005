// The IPv4 TCP connection and UDP endpoint tables with their owning processes;
// the connection state and the page fetch of the online file-result lookup.
#pragma once

#include <cstddef>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32_types.h"

namespace talvor::platform {

// TCP states of the connection table (MIB_TCP_STATE).
constexpr uint32_t kTcpClosed = 1;
constexpr uint32_t kTcpListen = 2;
constexpr uint32_t kTcpEstablished = 5;

// An IPv4 address, first octet first.
struct Ipv4Address {
  uint8_t octets[4] = {0, 0, 0, 0};
};

struct TcpRow {
  uint32_t state = 0;
  Ipv4Address localAddress;
  uint16_t localPort = 0;  // host byte order
  Ipv4Address remoteAddress;
  uint16_t remotePort = 0;
  uint32_t pid = 0;
};

struct UdpRow {
  Ipv4Address localAddress;
  uint16_t localPort = 0;
  uint32_t pid = 0;
};

class INetwork {
 public:
  virtual ~INetwork() = default;
  // The tables, sorted as the system keeps them; false when a table cannot be
  // read (the listing then shows nothing).
  virtual bool TcpTable(std::vector<TcpRow>* rows) = 0;
  virtual bool UdpTable(std::vector<UdpRow>* rows) = 0;
  // The shell's icon of a file (SHGetFileInfoA), small or large, for the
  // host to draw beside a connection; 0 when there is none or the system has
  // no shell. The caller destroys each icon it got.
  virtual uintptr_t FileIcon(const std::string& path, bool small) { return 0; }
  virtual void DestroyIcon(uintptr_t icon) {}

  // InternetGetConnectedState: true when the call succeeds, with its flags
  // (1 modem, 2 LAN, 4 proxy ...) in *flags. A system that cannot tell: false.
  virtual bool GetConnectedState(uint32_t* flags) {
    *flags = 0;
    return false;
  }
  // GetAdaptersInfo: the first gateway address text of each adapter in the
  // system's order ("" for an adapter without one); kErrorSuccess or the
  // call's error.
  virtual long GetAdapterGateways(std::vector<std::string>* gateways) {
    gateways->clear();
    return kErrorNotSupported;
  }
  // Fetches the page at `url` (one GET, no redirect followed, bounded by
  // `timeoutSeconds`) and gives the first `maxBytes` bytes of its answer in
  // *head; more is not read. True only when the server answered with success
  // (2xx) and the answer could be read; false with *head empty otherwise.
  virtual bool FetchPageHead(const std::string& url, size_t maxBytes, unsigned timeoutSeconds,
                             std::string* head) {
    head->clear();
    return false;
  }
};

// A system without network endpoints.
class NoNetwork final : public INetwork {
 public:
  bool TcpTable(std::vector<TcpRow>* rows) override {
    rows->clear();
    return true;
  }
  bool UdpTable(std::vector<UdpRow>* rows) override {
    rows->clear();
    return true;
  }
};

}  // namespace talvor::platform

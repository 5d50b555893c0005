// The IPv4 TCP and UDP tables with owning processes from the IP Helper
// library: the Windows XP calls AllocateAndGet*ExTableFromStack, and from
// Windows Vista on (which no longer has them) GetExtended*Table.
#include <vector>

#include "platform/win32/backend.h"

namespace talvor::platform::win32 {
namespace {

// The rows of both table kinds share one layout.
struct TcpRowEx {
  // Both system calls fill rows of exactly these six DWORDs, so order and widths must stay.
  // Addresses and ports are still in network order here.
  DWORD state, localAddress, localPort, remoteAddress, remotePort, pid;
};
struct UdpRowEx {
  DWORD localAddress, localPort, pid;
};

using AllocateTableFn = DWORD(WINAPI*)(void**, BOOL, HANDLE, DWORD, DWORD);
using GetExtendedTableFn = DWORD(WINAPI*)(void*, DWORD*, BOOL, ULONG, int, ULONG);

constexpr ULONG kFamilyIpv4 = 2;
// The TCP and UDP table classes are numbered separately, so each value fits only its own
// GetExtended call.
constexpr int kTcpTableOwnerPidAll = 5;
constexpr int kUdpTableOwnerPid = 1;

// Loaded at the first call and kept for the life of the process, so entry points taken from it
// stay valid. A failed load is remembered too and not tried again.
HMODULE IpHelper() {
  static HMODULE module = ::LoadLibraryA("iphlpapi.dll");
  return module;
}

// The lowest byte is the first octet: 0x0100007F gives 127.0.0.1.
Ipv4Address Address(DWORD networkOrder) {
  Ipv4Address out;
  for (int i = 0; i < 4; ++i) out.octets[i] = static_cast<uint8_t>(networkOrder >> (8 * i));
  return out;
}

// Swaps the two low bytes and ignores the upper half of the word. Port 80 arrives as 0x5000 and
// comes out as 0x0050.
uint16_t Port(DWORD networkOrder) {
  return static_cast<uint16_t>(((networkOrder & 0xFF) << 8) | ((networkOrder >> 8) & 0xFF));
}

// The table as bytes: its row count word, then the rows.
template <typename Row>
bool ReadTable(const char* allocateName, const char* extendedName, int tableClass, std::vector<Row>* rows) {
  rows->clear();
  HMODULE module = IpHelper();
  if (!module) return false;
  // The presence of the older entry point decides the path. Once it is found, its failure is final
  // and the newer call is not tried.
  if (auto allocate = reinterpret_cast<AllocateTableFn>(::GetProcAddress(module, allocateName))) {
    void* table = nullptr;
    // The call allocates the table on the heap passed to it, so the block must go back to that
    // same heap after the rows are copied.
    if (allocate(&table, TRUE, ::GetProcessHeap(), 2, kFamilyIpv4) != NO_ERROR || !table) return false;
    const DWORD count = *static_cast<const DWORD*>(table);
    const Row* first = reinterpret_cast<const Row*>(static_cast<const char*>(table) + sizeof(DWORD));
    rows->assign(first, first + count);
    ::HeapFree(::GetProcessHeap(), 0, table);
    return true;
  }
  auto extended = reinterpret_cast<GetExtendedTableFn>(::GetProcAddress(module, extendedName));
  if (!extended) return false;
  DWORD size = 0;
  std::vector<char> buffer;
  DWORD rc = ERROR_INSUFFICIENT_BUFFER;
  // The first pass offers only the count word and learns the needed size; the next allocates it.
  // The table can grow between two calls, hence up to four attempts before giving up.
  for (int attempt = 0; attempt < 4 && rc == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
    buffer.assign(size ? size : sizeof(DWORD), 0);
    size = static_cast<DWORD>(buffer.size());
    rc = extended(buffer.data(), &size, TRUE, kFamilyIpv4, tableClass, 0);
  }
  if (rc != NO_ERROR) return false;
  const DWORD count = *reinterpret_cast<const DWORD*>(buffer.data());
  // The row count must fit the bytes held before any row is read: ten TCP rows of 24 bytes need 4
  // + 240 = 244.
  if (sizeof(DWORD) + static_cast<size_t>(count) * sizeof(Row) > buffer.size()) return false;
  const Row* first = reinterpret_cast<const Row*>(buffer.data() + sizeof(DWORD));
  rows->assign(first, first + count);
  return true;
}

}  // namespace

// Clears the output first, so a failed read leaves an empty list rather than rows from an earlier
// call.
bool Win32Network::TcpTable(std::vector<TcpRow>* rows) {
  rows->clear();
  std::vector<TcpRowEx> table;
  if (!ReadTable("AllocateAndGetTcpExTableFromStack", "GetExtendedTcpTable", kTcpTableOwnerPidAll, &table))
    return false;
  for (const TcpRowEx& row : table) {
    TcpRow out;
    out.state = row.state;
    out.localAddress = Address(row.localAddress);
    out.localPort = Port(row.localPort);
    out.remoteAddress = Address(row.remoteAddress);
    out.remotePort = Port(row.remotePort);
    out.pid = row.pid;
    rows->push_back(out);
  }
  return true;
}

bool Win32Network::UdpTable(std::vector<UdpRow>* rows) {
  rows->clear();
  std::vector<UdpRowEx> table;
  if (!ReadTable("AllocateAndGetUdpExTableFromStack", "GetExtendedUdpTable", kUdpTableOwnerPid, &table))
    return false;
  for (const UdpRowEx& row : table) {
    UdpRow out;
    out.localAddress = Address(row.localAddress);
    out.localPort = Port(row.localPort);
    out.pid = row.pid;
    rows->push_back(out);
  }
  return true;
}

// The icon belongs to the caller, who hands it back through DestroyIcon. Zero means that no icon
// was found.
uintptr_t Win32Network::FileIcon(const std::string& path, bool small) {
  SHFILEINFOA info = {};
  const UINT flags = SHGFI_ICON | (small ? SHGFI_SMALLICON : 0);
  if (!::SHGetFileInfoA(path.c_str(), 0, &info, sizeof info, flags)) return 0;
  return reinterpret_cast<uintptr_t>(info.hIcon);
}

void Win32Network::DestroyIcon(uintptr_t icon) {
  if (icon) ::DestroyIcon(reinterpret_cast<HICON>(icon));
}

}  // namespace talvor::platform::win32

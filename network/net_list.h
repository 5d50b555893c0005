// The connection listing behind EngNetOpen ... EngNetClose: the IPv4 TCP
// connections and UDP endpoints with the process behind each, described and
// rated by "LibTask.dat" (by process path), the cloud (NetQueryMode) and the
// trust library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "library/lib_file.h"
#include "online/cloud_query.h"
#include "talvor/talvor.h"

namespace talvor {

// The state text of a TCP state number; empty for 13 and above.
const char* TcpStateText(uint32_t state);

class CNetList : public CCloudQueryOf<NET_CONN_INFO> {
 public:
  CNetList() = default;
  // Destroys the records' icons.
  ~CNetList() override;

  // Sets the path of the system's rundll32.exe; 1.
  int Init();
  // Rebuilds and rates the records.
  void Refresh();
  size_t Size() const { return m_records.size(); }
  NET_CONN_INFO* At(size_t position) const {
    return position < m_records.size() ? m_records[position] : nullptr;
  }

  // The result belongs to the record whose file has the result's digest.
  int MatchResult(NET_CONN_INFO* record, const SMART_QUERY_RESULT& result) override;

 private:
  void Enumerate();
  void TakeIcons();
  void FreeRecords();
  void NameFromSnapshot();
  void ApplyLibrary();
  void AskCloud();
  void Trust();

  std::vector<std::unique_ptr<NET_CONN_INFO>> m_owned;
  std::vector<NET_CONN_INFO*> m_records;
  std::string m_rundll32;
  CLibFile m_library;
  std::unordered_map<const NET_CONN_INFO*, std::string> m_digests;  // during a cloud query
};

}  // namespace talvor

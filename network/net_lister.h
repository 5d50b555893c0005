// The network-connection lister behind EngNetOpen ... EngNetClose.
#pragma once

#include <cstdint>
#include <vector>

#include "talvor/talvor.h"

namespace talvor {

class CNetConnLister {
 public:
  // Collects the connections; 1 when the tables could be read. This build
  // reads no connection tables yet, so the list stays empty.
  int Init() { return 1; }
  void Refresh() {}
  size_t Size() const { return m_entries.size(); }
  NET_CONN_INFO* At(size_t position) const {
    return position < m_entries.size() ? m_entries[position] : nullptr;
  }

 private:
  std::vector<NET_CONN_INFO*> m_entries;
};

}  // namespace talvor

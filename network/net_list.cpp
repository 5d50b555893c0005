/*
 * Rebuilds one list of network records in successive passes over the same heap objects: m_owned
 * keeps them alive, while m_records holds raw pointers for the passes and for callers of At.
 * Enumerate fills in addresses and process paths, then icons and missing names are added. The
 * local library, the cloud and the trust check follow, and each works on the level the one before
 * it left, so their order decides the final rating. Init has to run before Refresh, and a Refresh
 * invalidates the pointers At returned earlier.
 */
#include "network/net_list.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "engine/settings.h"
#include "platform/platform.h"
#include "scanners/system/task_module.h"
#include "system/file_facts.h"
#include "system/paths.h"
#include "system/trust.h"

namespace talvor {

namespace {

// These limits must not exceed the arrays in NET_CONN_INFO, because CopyField can write its
// terminator as far as index 259 or 999.
constexpr size_t kPathField = 260;
constexpr size_t kDescriptionField = 1000;

// Cuts the text to size - 1 bytes so that the terminator fits; `size` must not be 0, or size - 1
// would wrap round.
void CopyField(char* field, size_t size, const std::string& text) {
  const size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

std::string AddressText(const platform::Ipv4Address& address) {
  char text[32];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", address.octets[0], address.octets[1], address.octets[2],
                address.octets[3]);
  return text;
}

}  // namespace

// The position in the table is the state number, so entries cannot be moved: 5 gives "连接" and 12,
// the last, gives "DELETE_TCB".
const char* TcpStateText(uint32_t state) {
  static const char* const kStates[] = {"???",      "CLOSED", "监听",     "同步发送", "同步接收",
                                        "连接",     "监听",   "监听",     "监听",     "CLOSING",
                                        "LAST_ACK", "监听",   "DELETE_TCB"};
  return state < sizeof kStates / sizeof kStates[0] ? kStates[state] : "";
}

// Destructors are noexcept by default, so an exception leaving this one would end the program.
CNetList::~CNetList() {
  try {
    FreeRecords();
  } catch (...) {
  }
}

// The icon handles are stored inside the records, so they are destroyed before m_owned.clear()
// frees that memory.
void CNetList::FreeRecords() {
  for (NET_CONN_INFO* record : m_records) {
    for (void* icon : {record->smallIcon, record->largeIcon})
      if (icon) platform::Get().Network().DestroyIcon(reinterpret_cast<uintptr_t>(icon));
  }
  m_records.clear();
  m_owned.clear();
}

// The icons of the records whose process path is known (those named from
// the snapshot later get none).
void CNetList::TakeIcons() {
  auto& network = platform::Get().Network();
  for (NET_CONN_INFO* record : m_records) {
    if (!record->path[0]) continue;
    record->smallIcon = reinterpret_cast<void*>(network.FileIcon(record->path, true));
    record->largeIcon = reinterpret_cast<void*>(network.FileIcon(record->path, false));
  }
}

int CNetList::Init() {
  m_rundll32 = platform::Get().System().GetSystemDirectory() + "\\rundll32.exe";
  return 1;
}

void CNetList::Refresh() {
  FreeRecords();
  Enumerate();
  // The stored index equals the position that At takes.
  for (size_t i = 0; i < m_records.size(); ++i) m_records[i]->index = static_cast<uint32_t>(i);
  TakeIcons();
  NameFromSnapshot();
  // The two tests are independent. The library goes first because the cloud verdict is combined
  // with the level already in the record.
  const uint32_t mode = Settings().netQueryMode;
  if (UsesLocalLibrary(mode)) ApplyLibrary();
  if (UsesCloud(mode)) AskCloud();
  Trust();
}

// If either table cannot be read, no record is added at all, not even from the one that succeeded.
void CNetList::Enumerate() {
  auto& platform = platform::Get();
  std::vector<platform::TcpRow> tcp;
  std::vector<platform::UdpRow> udp;
  if (!platform.Network().TcpTable(&tcp) || !platform.Network().UdpTable(&udp)) return;
  auto& processes = platform.Processes();
  std::unordered_map<uint32_t, std::string> paths;  // one look-up per process
  auto pathOf = [&](uint32_t pid) -> std::string {
    // Processes below the limit are not opened; their path stays empty until NameFromSnapshot.
    if (pid < kTaskSystemPidLimit) return std::string();
    auto found = paths.find(pid);
    if (found != paths.end()) return found->second;
    std::string path;
    platform::ScopedProcess process(processes, pid,
                                    platform::kProcessQueryInformation | platform::kProcessVmRead);
    // A failed look-up is cached as an empty path too, so a process that cannot be opened is tried
    // once per listing, however many connections it has.
    if (!process || !processes.ModuleFileName(process.Get(), &path)) path.clear();
    paths[pid] = path;
    return path;
  };
  auto add = [&](uint32_t protocol, const platform::Ipv4Address& local, uint16_t localPort,
                 const platform::Ipv4Address& remote, uint16_t remotePort, const char* state, uint32_t pid) {
    auto record = std::make_unique<NET_CONN_INFO>();
    // Later passes read zero as "not set": no icon, an empty path or description, level 0.
    std::memset(record.get(), 0, sizeof(NET_CONN_INFO));
    record->protocol = protocol;
    CopyField(record->localAddress, sizeof record->localAddress, AddressText(local));
    record->localPort = localPort;
    CopyField(record->remoteAddress, sizeof record->remoteAddress, AddressText(remote));
    record->remotePort = remotePort;
    CopyField(record->state, sizeof record->state, state);
    record->processId = pid;
    CopyField(record->path, kPathField, pathOf(pid));
    // The raw pointer is taken before the move, which leaves `record` empty.
    m_records.push_back(record.get());
    m_owned.push_back(std::move(record));
  };
  for (const platform::TcpRow& row : tcp)
    add(0, row.localAddress, row.localPort, row.remoteAddress, row.remotePort, TcpStateText(row.state),
        row.pid);
  // A UDP endpoint has no peer or state, so those fields get a default address, port 0 and an
  // empty text.
  for (const platform::UdpRow& row : udp)
    add(1, row.localAddress, row.localPort, platform::Ipv4Address(), 0, "", row.pid);
}

// Fills in only records whose path is still empty, and with a bare file name rather than a full
// path. If a pid appears twice in the snapshot, emplace keeps the first entry.
void CNetList::NameFromSnapshot() {
  std::vector<platform::ProcessEntry> entries;
  if (m_records.empty() || !platform::Get().Processes().Snapshot(&entries)) return;
  std::unordered_map<uint32_t, std::string> names;
  for (const platform::ProcessEntry& entry : entries) names.emplace(entry.pid, FileNameOfPath(entry.exeFile));
  for (NET_CONN_INFO* record : m_records) {
    if (record->path[0]) continue;
    auto found = names.find(record->processId);
    if (found != names.end()) CopyField(record->path, kPathField, found->second);
  }
}

void CNetList::ApplyLibrary() {
  if (!m_library.Load(CLibFile::PathInEngineFolder(kTaskLibraryFile), Coding::kInverted)) return;
  struct Entry {
    std::string description;
    std::string level;
  };
  // Records in file order by lower-cased path; a later one overrides. A
  // record without a path names a program, not a file: it rates no
  // connection, so a connection whose process is unknown is not rated by it.
  std::unordered_map<std::string, std::vector<Entry>> byPath;
  // Field 1 is the path, field 2 the description and field 3 the level; the last two may be absent
  // and then count as empty.
  m_library.ForEachRecord([&byPath](const TextRecordView& fields) {
    if (fields.size() < 2 || fields[1].empty()) return true;
    std::string path(fields[1]);
    ExpandLibraryPath(path);
    byPath[ToLower(path)].push_back({fields.size() > 2 ? std::string(fields[2]) : std::string(),
                                     fields.size() > 3 ? std::string(fields[3]) : std::string()});
    return true;
  });
  for (NET_CONN_INFO* record : m_records) {
    if (!record->path[0]) continue;
    auto found = byPath.find(ToLower(record->path));
    if (found == byPath.end()) continue;
    // Entries for one path are applied in file order. The description is replaced even by an empty
    // one, but an empty level keeps the earlier value: levels "2" and then "" leave 2 with the
    // second description.
    for (const Entry& entry : found->second) {
      CopyField(record->description, kDescriptionField, entry.description);
      if (!entry.level.empty()) record->level = static_cast<uint32_t>(std::atol(entry.level.c_str()));
      // rundll32.exe runs code from other DLLs, so a level of 1 for the program itself is raised
      // to 3. Without Init, m_rundll32 is empty and equals no path here.
      if (record->level == 1 && EqualsNoCase(record->path, m_rundll32)) record->level = 3;
    }
  }
}

void CNetList::AskCloud() {
  Open();
  ResetBatch();
  m_digests.clear();
  for (NET_CONN_INFO* record : m_records) {
    const std::string path = record->path;
    if (path.empty() || !FileExists(path)) continue;
    const uint32_t size = FileSize(path);
    std::string md5;
    if (size == 0 || !FileMd5Hex(path, &md5, 33, kMd5LimitStartup) || md5.empty()) continue;
    // Stored before Add, so that MatchResult can find the digest if results arrive during that
    // call.
    m_digests[record] = md5;
    Add(m_records, path.c_str(), md5.c_str(), size);
  }
  // Flush needs the open query and the digests, so both are given up only after it. The map is
  // keyed by record address and must not outlive the records.
  Flush(m_records);
  Close();
  m_digests.clear();
}

// Returns 1 when the result was applied and 0 when it belongs to another file. Connections of the
// same program share a digest, so one result can fit several records.
int CNetList::MatchResult(NET_CONN_INFO* record, const SMART_QUERY_RESULT& result) {
  auto digest = m_digests.find(record);
  if (digest == m_digests.end() || !CloudResultMatches(digest->second.c_str(), result)) return 0;
  const std::string description = CloudResultDescription(result);
  if (!description.empty()) CopyField(record->description, kDescriptionField, description);
  record->level = static_cast<uint32_t>(VerdictToLevel(static_cast<int32_t>(record->level), result));
  return 1;
}

void CNetList::Trust() {
  CTrustQuery trust;
  for (NET_CONN_INFO* record : m_records) {
    // Levels 0 and 1 are left as they are; only a higher one can be lowered, to 1.
    if (record->level <= 1 || !record->path[0]) continue;
    if (trust.OwnOrTrusted(record->path)) record->level = 1;
  }
}

}  // namespace talvor

#include "platform/machine/machine_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <functional>
#include <iterator>

#include "platform/codepage.h"
#include "platform/machine/unicode_text.h"

namespace talvor::machine {

using platform::kErrorAccessDenied;
using platform::kErrorSuccess;

namespace {

constexpr long kErrorInvalidName = 123;
constexpr long kErrorDirectory = 267;  // not a directory
constexpr long kErrorNotSameDevice = 17;
constexpr uint64_t kEpochDifference = 11644473600ull;  // 1601 -> 1970 in seconds
constexpr uint32_t kSettableAttributes = 0x1 | 0x2 | 0x4 | 0x20 | 0x80 | 0x100 | 0x2000;

bool IsLeadByte(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

std::string HostName(const std::string& gbk) { return platform::GbkToUtf8(gbk); }
std::string EngineName(const std::string& utf8) {
  return IsValidUtf8(utf8) ? platform::Utf8ToGbk(utf8) : utf8;
}

uint64_t FileTime(const struct stat& st) {
  return (static_cast<uint64_t>(st.st_mtim.tv_sec) + kEpochDifference) * 10000000ull +
         static_cast<uint64_t>(st.st_mtim.tv_nsec) / 100;
}

// The host file's birth time as a FILETIME where its file system records one
// (statx), else 0: the machine then keeps no creation time for it.
uint64_t CreationTime(const std::string& host) {
  struct statx sx {};
  if (statx(AT_FDCWD, host.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) != 0 ||
      !(sx.stx_mask & STATX_BTIME))
    return 0;
  const int64_t seconds = static_cast<int64_t>(sx.stx_btime.tv_sec) + static_cast<int64_t>(kEpochDifference);
  if (seconds < 0) return 0;
  return static_cast<uint64_t>(seconds) * 10000000ull + sx.stx_btime.tv_nsec / 100;
}

bool Within(const std::string& root, const std::string& path) {
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                          (root.back() == '/' || path[root.size()] == '/'));
}

bool CoversPath(const std::string& ancestor, const std::string& key) {
  return key.size() >= ancestor.size() && key.compare(0, ancestor.size(), ancestor) == 0 &&
         (key.size() == ancestor.size() || key[ancestor.size()] == '\\' || ancestor.back() == '\\');
}

std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  if (!realpath(path.c_str(), buf)) return std::string();
  return buf;
}

bool ValidShortChar(unsigned char c) {
  if (c >= 0x80) return true;
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string("!#$%&'()-@^_`{}~").find(static_cast<char>(c)) != std::string::npos;
}

bool IsValidShortName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return name.size() > 0;
  size_t dot = name.find('.');
  if (dot != std::string::npos && name.find('.', dot + 1) != std::string::npos) return false;
  std::string base = name.substr(0, dot);
  std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  if (dot != std::string::npos && ext.empty()) return false;
  for (unsigned char c : base + ext)
    if (!ValidShortChar(c)) return false;
  return true;
}

// Up to `count` bytes of text, never cutting a double-byte character.
std::string TakeChars(const std::string& text, size_t count) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    size_t len = IsLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size() ? 2 : 1;
    if (out.size() + len > count) break;
    out += text.substr(i, len);
    i += len;
  }
  return out;
}

std::string ShortCharsOf(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == ' ' || c == '.') continue;
    if (IsLeadByte(c) && i + 1 < text.size()) {
      out += text.substr(i, 2);
      ++i;
      continue;
    }
    out.push_back(ValidShortChar(c) ? static_cast<char>(c) : '_');
  }
  return UpperAscii(out);
}

bool GlobMatch(const char* p, const char* n) {
  // Iterative '*' matching with one back-track point.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*n) {
    char pc = *p, nc = *n;
    if (pc >= 'A' && pc <= 'Z') pc = static_cast<char>(pc - 'A' + 'a');
    if (nc >= 'A' && nc <= 'Z') nc = static_cast<char>(nc - 'A' + 'a');
    if (*p == '*') {
      star = p++;
      resume = n;
    } else if (*p == '?' || (pc == nc && *p)) {
      ++p;
      ++n;
    } else if (star) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (*p == '*') ++p;
  return *p == 0;
}

}  // namespace

bool MatchesPattern(const std::string& pattern, const std::string& name) {
  if (pattern == "*" || pattern == "*.*") return true;
  if (GlobMatch(pattern.c_str(), name.c_str())) return true;
  // "name.*" also matches "name", and "*." matches names without extension.
  if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0 &&
      name.find('.') == std::string::npos)
    return GlobMatch(pattern.substr(0, pattern.size() - 2).c_str(), name.c_str());
  if (pattern.size() >= 2 && pattern.back() == '.' && name.find('.') == std::string::npos)
    return GlobMatch(pattern.substr(0, pattern.size() - 1).c_str(), name.c_str());
  return false;
}

std::vector<std::string> ShortNamesOf(const std::vector<std::string>& names) {
  std::vector<std::string> out(names.size());
  std::unordered_map<std::string, bool> taken;
  for (size_t i = 0; i < names.size(); ++i)
    if (IsValidShortName(names[i])) {
      out[i] = names[i];
      taken[UpperAscii(names[i])] = true;
    }
  std::unordered_map<std::string, int> counters;
  for (size_t i = 0; i < names.size(); ++i) {
    if (!out[i].empty()) continue;
    const std::string& name = names[i];
    size_t dot = name.find_last_of('.');
    std::string base = ShortCharsOf(dot == std::string::npos || dot == 0 ? name : name.substr(0, dot));
    std::string ext = dot == std::string::npos || dot == 0 ? std::string()
                                                           : TakeChars(ShortCharsOf(name.substr(dot + 1)), 3);
    if (base.empty()) base = "_";
    std::string key = TakeChars(base, 6) + "." + ext;
    for (;;) {
      int n = ++counters[key];
      std::string tail = "~" + std::to_string(n);
      std::string candidate = TakeChars(base, 8 - tail.size()) + tail + (ext.empty() ? "" : "." + ext);
      if (!taken[candidate]) {
        taken[candidate] = true;
        out[i] = candidate;
        break;
      }
    }
  }
  return out;
}

// The walk through the folders of a path below its mount: where it ended on
// the host, the key so far (real names) and, by folder, its real name, the
// host folder holding it and its index there; or the error that stopped it.
struct MachineFiles::FolderWalk {
  long rc = kErrorSuccess;
  std::string host;
  std::string key;
  std::vector<std::string> real;
  std::vector<std::string> parents;
  std::vector<size_t> indexes;
};

// A normalised, resolved path.
struct MachineFiles::Resolved {
  std::string full;   // the Windows form, given case ("C:\\windows\\x.exe")
  std::string key;    // lower-case Windows form with the real names (attribute/denial maps)
  std::string host;   // host path (symbolic links inside the mount already followed)
  std::vector<std::string> given;  // components after the mount root, as given
  // The folders on the way to the last component, as walked (shared by the
  // resolutions of one scan below the same folder), and the last component
  // as its folder names it with its index in that folder's listing.
  std::shared_ptr<const FolderWalk> folders;
  std::string lastReal;
  size_t lastIndex = SIZE_MAX;
  std::string entryDir;   // host folder holding the last component (no link on the way)
  std::string entryName;  // the last component's own host name (a link: the link)
  const Mount* mount = nullptr;
  bool exists = false;
  bool isDir = false;
  bool isLink = false;    // the last component is a link inside the mount
  struct stat st {};
  // The birth time, read on the first GetInfo of this resolution: a scan
  // keeps a resolution for many questions about one file, and asks its
  // times each time.
  mutable bool creationRead = false;
  mutable uint64_t creationTime = 0;

  // Component `i` as the folder names it, the host folder holding it, and
  // its index in that folder's listing.
  const std::string& Real(size_t i) const { return i < folders->real.size() ? folders->real[i] : lastReal; }
  const std::string& Parent(size_t i) const { return i < folders->parents.size() ? folders->parents[i] : entryDir; }
  size_t Index(size_t i) const { return i < folders->indexes.size() ? folders->indexes[i] : lastIndex; }
};


// What one entry of a listing is on the host: its own stat, where it leads
// when it is a link inside its mount, and what that is.
struct MachineFiles::EntryFacts {
  uint64_t scan = 0;  // the scan the facts were read in; 0: not read
  long error = kErrorSuccess;  // the entry cannot be resolved (gone, a link out)
  bool isLink = false;
  std::string target;  // the host path it stands for (a link: where it leads)
  struct stat st {};   // of the target
};

struct MachineFiles::Listing {
  struct timespec mtime {};
  struct timespec ctime {};
  uint64_t checkedInScan = 0;           // the scan that last compared the folder's times
  std::vector<std::string> names;       // GBK, sorted as Windows lists them
  std::vector<std::string> hostNames;   // the same entries on the host
  std::unordered_map<std::string, size_t> byLower;
  std::vector<std::string> shortNames;  // made on first use
  std::unordered_map<std::string, size_t> byShort;
  std::vector<EntryFacts> facts;        // by entry, kept for the scan they were read in
  bool hasLinks = false;                // an entry was found to be a link
};

MachineFiles::MachineFiles(std::vector<DriveMount> mounts, FileSystemSettings settings,
                           MachineState* state, platform::IRegistry* registry)
    : m_settings(std::move(settings)), m_state(state), m_registry(registry) {
  for (const auto& m : mounts) {
    Mount mount;
    std::string root = m.windowsRoot;
    size_t start = 0;
    while (start <= root.size()) {
      size_t at = root.find('\\', start);
      std::string part = root.substr(start, at == std::string::npos ? std::string::npos : at - start);
      if (!part.empty()) mount.parts.push_back(part);
      if (at == std::string::npos) break;
      start = at + 1;
    }
    if (mount.parts.empty() || mount.parts[0].size() != 2 || mount.parts[0][1] != ':') continue;
    mount.parts[0] = UpperAscii(mount.parts[0]);
    mount.isDrive = mount.parts.size() == 1;
    mount.engineOnly = m.engineFolder;
    mount.hostReal = RealPath(m.hostDir);
    if (mount.hostReal.empty()) continue;
    m_mounts.push_back(mount);
  }
  // Longest mounts first, so "Z:\\Talvor" wins over a drive "Z:".
  std::stable_sort(m_mounts.begin(), m_mounts.end(),
                   [](const Mount& a, const Mount& b) { return a.parts.size() > b.parts.size(); });
  for (const auto& [path, attributes] : m_settings.declaredAttributes) {
    std::string full;
    if (FullPath(path, &full) == kErrorSuccess) m_declared[LowerAscii(full)] = attributes;
  }
  for (const auto& path : m_settings.deniedFiles) {
    std::string full;
    if (FullPath(path, &full) == kErrorSuccess) m_denied.push_back(LowerAscii(full));
  }
}

MachineFiles::~MachineFiles() = default;

long MachineFiles::Normalize(const std::string& input, bool allowWildcards, std::string* drive,
                             std::vector<std::string>* parts) {
  if (input.empty()) return platform::kErrorPathNotFound;
  if (input.find('\0') != std::string::npos) return kErrorInvalidName;
  std::string slashes;
  if (input.find('/') != std::string::npos) {
    slashes = input;
    for (size_t i = 0; i < slashes.size(); ++i) {
      if (IsLeadByte(static_cast<unsigned char>(slashes[i])) && i + 1 < slashes.size()) {
        ++i;  // a trail byte may be 0x5C and is not a separator
        continue;
      }
      if (slashes[i] == '/') slashes[i] = '\\';
    }
  }
  const std::string& path = slashes.empty() ? input : slashes;
  // UNC shares, device and "\\?\" forms never reach the machine's drives.
  if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') return platform::kErrorBadPathname;
  if (path.compare(0, 4, "\\??\\") == 0) return platform::kErrorBadPathname;
  const std::string& cur = m_settings.currentDirectory;
  std::string full;
  if (path.size() >= 2 && path[1] == ':') {
    char letter = path[0];
    if (!((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z'))) return kErrorInvalidName;
    if (path.size() > 2 && path[2] == '\\')
      full = path;
    else if (!cur.empty() && (cur[0] | 0x20) == (letter | 0x20))
      full = cur + "\\" + path.substr(2);
    else
      full = path.substr(0, 2) + "\\" + path.substr(2);
  } else if (!path.empty() && path[0] == '\\') {
    full = cur.substr(0, 2) + path;
  } else {
    full = cur + "\\" + path;
  }
  *drive = full.substr(0, 2);  // as given; mounts are matched without case
  parts->clear();
  size_t start = 3;
  while (start <= full.size()) {
    size_t at = start;
    while (at < full.size() && full[at] != '\\') {
      if (IsLeadByte(static_cast<unsigned char>(full[at])) && at + 1 < full.size()) ++at;
      ++at;
    }
    std::string part = full.substr(start, at - start);
    start = at + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts->empty()) return platform::kErrorBadPathname;  // above the drive root
      parts->pop_back();
      continue;
    }
    // Windows drops trailing dots and spaces of a component.
    while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.pop_back();
    if (part.empty()) return kErrorInvalidName;
    for (size_t i = 0; i < part.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(part[i]);
      if (IsLeadByte(c) && i + 1 < part.size()) {
        ++i;
        continue;
      }
      if (c < 0x20 || c == '<' || c == '>' || c == ':' || c == '"' || c == '|') return kErrorInvalidName;
      if ((c == '*' || c == '?') && !(allowWildcards && start > full.size())) return kErrorInvalidName;
    }
    parts->push_back(std::move(part));
  }
  return kErrorSuccess;
}

long MachineFiles::FullPath(const std::string& path, std::string* full) {
  std::string drive;
  std::vector<std::string> parts;
  long rc = Normalize(path, false, &drive, &parts);
  if (rc != kErrorSuccess) return rc;
  *full = drive + "\\";
  for (size_t i = 0; i < parts.size(); ++i) *full += (i ? "\\" : "") + parts[i];
  return kErrorSuccess;
}

void MachineFiles::SetScanning(bool scanning) {
  // A new scan reads the host again, once, for what it looks at. Its view
  // stays for the reads of its results that follow (a host asking for each
  // item's facts) until the next change made outside a scan.
  if (scanning) {
    if (m_scanDepth++ == 0) {
      m_scan = ++m_scanCounter;
      DropResolved();
    }
  } else if (m_scanDepth > 0) {
    --m_scanDepth;
  }
}

void MachineFiles::DropResolved() {
  for (auto& resolved : m_resolved) resolved.clear();
  for (auto& absent : m_absent) absent.clear();
  m_walks.clear();
  for (Mount& mount : m_mounts) mount.rootScan = 0;  // a drive root's own times change with what it holds
}

void MachineFiles::BeginChange() {
  // A change outside a scan (a repair) sees the host as it is now, and so
  // does every look-up after it until the next scan.
  if (m_scanDepth == 0) {
    m_scan = 0;
    DropResolved();
  }
}

MachineFiles::Listing* MachineFiles::List(const std::string& hostDir) {
  // Within a scan a folder is read from the host once; the changes this
  // object makes drop what they touch (Invalidate).
  if (m_scan) {
    auto found = m_listings.find(hostDir);
    if (found != m_listings.end() && found->second && found->second->checkedInScan == m_scan)
      return found->second.get();
  }
  struct stat st;
  if (stat(hostDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
  auto& slot = m_listings[hostDir];
  if (slot && slot->mtime.tv_sec == st.st_mtim.tv_sec && slot->mtime.tv_nsec == st.st_mtim.tv_nsec &&
      slot->ctime.tv_sec == st.st_ctim.tv_sec && slot->ctime.tv_nsec == st.st_ctim.tv_nsec) {
    slot->checkedInScan = m_scan;
    return slot.get();
  }
  auto listing = std::make_unique<Listing>();
  listing->mtime = st.st_mtim;
  listing->ctime = st.st_ctim;
  listing->checkedInScan = m_scan;
  std::vector<std::pair<std::string, std::string>> entries;
  if (DIR* d = opendir(hostDir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      if (name.find(".tmp-") != std::string::npos) continue;  // an atomic write in progress
      entries.emplace_back(EngineName(name), name);
    }
    closedir(d);
  }
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return UpperAscii(a.first) < UpperAscii(b.first);
  });
  for (const auto& [engine, host] : entries) {
    listing->byLower.emplace(LowerAscii(engine), listing->names.size());
    listing->names.push_back(engine);
    listing->hostNames.push_back(host);
  }
  listing->facts.resize(listing->names.size());
  slot = std::move(listing);
  return slot.get();
}

const MachineFiles::EntryFacts& MachineFiles::Facts(Listing* listing, const std::string& hostDir,
                                                    size_t index, const Mount& mount) {
  EntryFacts& facts = listing->facts[index];
  if (m_scan && facts.scan == m_scan) return facts;
  facts = EntryFacts();
  facts.scan = m_scan;
  facts.target = hostDir + (hostDir.back() == '/' ? "" : "/") + listing->hostNames[index];
  struct stat lst;
  if (lstat(facts.target.c_str(), &lst) != 0) {
    facts.error = platform::kErrorPathNotFound;
    return facts;
  }
  facts.isLink = S_ISLNK(lst.st_mode);
  if (facts.isLink) {
    listing->hasLinks = true;
    // A link is followed only while it stays inside its mount.
    std::string target = RealPath(facts.target);
    if (target.empty() || !Within(mount.hostReal, target)) {
      facts.error = kErrorAccessDenied;
      return facts;
    }
    facts.target = target;
    if (stat(facts.target.c_str(), &facts.st) != 0) facts.error = platform::kErrorPathNotFound;
  } else {
    facts.st = lst;
  }
  return facts;
}

void MachineFiles::Invalidate(const std::string& hostDir) {
  DropResolved();
  // A change in a folder changes the times of the folders above it as they
  // list it, and of every link that leads into it.
  for (auto it = m_listings.begin(); it != m_listings.end();) {
    const std::string& folder = it->first;
    if (Within(folder, hostDir) || Within(hostDir, folder) || (it->second && it->second->hasLinks))
      it = m_listings.erase(it);
    else
      ++it;
  }
}

long MachineFiles::ResolveNow(const std::string& path, Resolved* out) {
  std::string drive;
  std::vector<std::string> parts;
  long rc = Normalize(path, false, &drive, &parts);
  if (rc != kErrorSuccess) return rc;
  Mount* mount = nullptr;
  for (auto& m : m_mounts) {
    if (!EqualsNoCase(m.parts[0], drive) || m.parts.size() - 1 > parts.size()) continue;
    bool match = true;
    for (size_t i = 1; i < m.parts.size(); ++i)
      if (!EqualsNoCase(m.parts[i], parts[i - 1])) match = false;
    if (match) {
      mount = &m;
      break;
    }
  }
  if (!mount) return platform::kErrorPathNotFound;
  // The engine's folder is the engine's own: a path the machine names
  // there is not on the machine.
  if (mount->engineOnly && !platform::EngineFolderAccess::Active()) return platform::kErrorPathNotFound;
  Resolved r;
  r.mount = mount;
  r.full = drive + "\\";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) r.full += '\\';
    r.full += parts[i];
  }
  r.given.assign(std::make_move_iterator(parts.begin() + static_cast<long>(mount->parts.size() - 1)),
                 std::make_move_iterator(parts.end()));
  r.folders = WalkFolders(*mount, drive, r.given);
  if (r.folders->rc != kErrorSuccess) return r.folders->rc;
  std::string host = r.folders->host;
  std::string key = r.folders->key;
  bool exists = true;
  if (!r.given.empty()) {
    const std::string& part = r.given.back();
    Listing* listing = List(host);
    size_t index = listing ? FindEntry(listing, part) : SIZE_MAX;
    r.lastIndex = index;
    r.entryDir = host;
    if (index == SIZE_MAX) {
      if (!listing) return platform::kErrorPathNotFound;
      // A name the host cannot hold as given (bytes that are no GBK text
      // become '?', and a '/' after a broken lead byte would be a host
      // separator reaching past every checked folder) is refused.
      std::string hostName = HostName(part);
      if (hostName.find('/') != std::string::npos || EngineName(hostName) != part) return kErrorInvalidName;
      r.entryName = hostName;
      host += "/" + hostName;
      r.lastReal = part;
      key += "\\" + part;
      exists = false;
    } else {
      const EntryFacts& facts = Facts(listing, host, index, *mount);
      r.entryName = listing->hostNames[index];
      r.isLink = facts.isLink;
      if (facts.error != kErrorSuccess) return facts.error;
      host = facts.target;
      r.lastReal = listing->names[index];
      key += "\\" + listing->names[index];
      r.st = facts.st;
      r.isDir = S_ISDIR(facts.st.st_mode);
    }
  } else {
    if (!m_scan || mount->rootScan != m_scan) {
      stat(host.c_str(), &mount->rootStat);
      mount->rootScan = m_scan;
    }
    r.st = mount->rootStat;
    r.isDir = true;
  }
  r.exists = exists;
  r.host = host;
  r.key = LowerAscii(key.size() == 2 ? key + "\\" : key);
  *out = std::move(r);
  return kErrorSuccess;
}

size_t MachineFiles::FindEntry(Listing* listing, const std::string& part) {
  auto it = listing->byLower.find(LowerAscii(part));
  if (it != listing->byLower.end()) return it->second;
  if (part.find('~') == std::string::npos) return SIZE_MAX;
  if (listing->shortNames.empty() && !listing->names.empty()) {
    listing->shortNames = ShortNamesOf(listing->names);
    for (size_t k = 0; k < listing->shortNames.size(); ++k)
      listing->byShort.emplace(UpperAscii(listing->shortNames[k]), k);
  }
  auto sit = listing->byShort.find(UpperAscii(part));
  return sit == listing->byShort.end() ? SIZE_MAX : sit->second;
}

std::shared_ptr<const MachineFiles::FolderWalk> MachineFiles::WalkFolders(Mount& mount, const std::string& drive,
                                                                          const std::vector<std::string>& given) {
  // Within a scan the walk to a folder reads what the scan's listings and
  // facts already hold, so the walks of the paths below one folder are one
  // walk; the changes that drop those drop the walks as well.
  std::string cacheKey;
  if (m_scan) {
    cacheKey = drive;
    cacheKey += static_cast<char>('0' + (&mount - m_mounts.data()));
    for (size_t i = 0; i + 1 < given.size(); ++i) {
      cacheKey += '\\';
      cacheKey += LowerAscii(given[i]);
    }
    auto found = m_walks.find(cacheKey);
    if (found != m_walks.end()) return found->second;
  }
  auto walk = std::make_shared<FolderWalk>();
  walk->host = mount.hostReal;
  walk->key = drive;
  for (size_t i = 1; i < mount.parts.size(); ++i) walk->key += "\\" + mount.parts[i];
  for (size_t i = 0; i + 1 < given.size(); ++i) {
    const std::string& part = given[i];
    Listing* listing = List(walk->host);
    const size_t index = listing ? FindEntry(listing, part) : SIZE_MAX;
    if (index == SIZE_MAX) {
      walk->rc = platform::kErrorPathNotFound;
      break;
    }
    const EntryFacts& facts = Facts(listing, walk->host, index, mount);
    if (facts.error != kErrorSuccess) {
      walk->rc = facts.error;
      break;
    }
    if (!S_ISDIR(facts.st.st_mode)) {
      walk->rc = platform::kErrorPathNotFound;
      break;
    }
    walk->parents.push_back(walk->host);
    walk->indexes.push_back(index);
    walk->real.push_back(listing->names[index]);
    walk->key += "\\" + listing->names[index];
    walk->host = facts.target;
  }
  if (m_scan) {
    if (m_walks.size() >= kResolvedPaths) m_walks.clear();
    m_walks.emplace(std::move(cacheKey), walk);
  }
  return walk;
}

long MachineFiles::Lookup(const std::string& path, std::shared_ptr<const Resolved>* out) {
  if (!m_scan) return LookupFull(path, out);
  static const std::shared_ptr<const Resolved> nothingThere = std::make_shared<Resolved>();
  auto& absent = m_absent[platform::EngineFolderAccess::Active() ? 1 : 0];
  auto known = absent.find(path);
  if (known != absent.end()) {
    if (known->second == kErrorSuccess) *out = nothingThere;
    return known->second;
  }
  const long rc = LookupFull(path, out);
  if (rc != kErrorSuccess || !(*out)->exists) {
    if (absent.size() >= kAbsentPaths) absent.clear();
    absent.emplace(path, rc);
  }
  return rc;
}

long MachineFiles::LookupFull(const std::string& path, std::shared_ptr<const Resolved>* out) {
  if (!m_scan) {
    auto r = std::make_shared<Resolved>();
    const long rc = ResolveNow(path, r.get());
    if (rc == kErrorSuccess) *out = std::move(r);
    return rc;
  }
  // A scan asks for the same few paths again and again (exists, size,
  // version, digest, trust of one file): their resolutions are kept until
  // a change, a new scan or the cache is full.
  auto& resolved = m_resolved[platform::EngineFolderAccess::Active() ? 1 : 0];
  auto found = resolved.find(path);
  if (found == resolved.end()) {
    if (resolved.size() >= kResolvedPaths) resolved.clear();
    ResolvedPath entry;
    auto r = std::make_shared<Resolved>();
    entry.rc = ResolveNow(path, r.get());
    if (entry.rc == kErrorSuccess) entry.resolved = std::move(r);
    found = resolved.emplace(path, std::move(entry)).first;
  }
  if (found->second.rc == kErrorSuccess) *out = found->second.resolved;
  return found->second.rc;
}

long MachineFiles::Resolve(const std::string& path, Resolved* out) {
  std::shared_ptr<const Resolved> r;
  const long rc = LookupFull(path, &r);
  if (rc == kErrorSuccess) *out = *r;
  return rc;
}

long MachineFiles::HostPath(const std::string& path, std::string* host) {
  Resolved r;
  long rc = Resolve(path, &r);
  if (rc == kErrorSuccess) *host = r.host;
  return rc;
}

bool MachineFiles::IsDenied(const std::string& key) {
  for (const auto& denied : m_denied) {
    if (!CoversPath(denied, key)) continue;
    bool granted = false;
    for (const auto& grant : m_state->GrantedFiles())
      if (CoversPath(grant, key)) granted = true;
    if (!granted) return true;
  }
  return false;
}

uint32_t MachineFiles::AttributesOf(const Resolved& r) {
  uint32_t attributes;
  bool stored = m_state->GetAttributes(r.key, &attributes);
  if (!stored) {
    auto it = m_declared.find(r.key);
    stored = it != m_declared.end();
    if (stored) attributes = it->second;
  }
  if (!stored) return r.isDir ? platform::kFileAttributeDirectory : platform::kFileAttributeArchive;
  attributes &= ~platform::kFileAttributeDirectory;
  if (r.isDir) {
    attributes &= ~platform::kFileAttributeNormal;
    return attributes | platform::kFileAttributeDirectory;
  }
  if (attributes & ~platform::kFileAttributeNormal) attributes &= ~platform::kFileAttributeNormal;
  return attributes ? attributes : platform::kFileAttributeNormal;
}

bool MachineFiles::Exists(const std::string& path) {
  std::shared_ptr<const Resolved> r;
  return Lookup(path, &r) == kErrorSuccess && r->exists;
}

long MachineFiles::GetInfo(const std::string& path, platform::FileInfo* info) {
  std::shared_ptr<const Resolved> found;
  long rc = Lookup(path, &found);
  if (rc != kErrorSuccess) return rc;
  const Resolved& r = *found;
  if (!r.exists) return platform::kErrorFileNotFound;
  info->attributes = AttributesOf(r);
  info->size = r.isDir ? 0 : static_cast<uint64_t>(r.st.st_size);
  info->lastWriteTime = FileTime(r.st);
  if (!r.creationRead) {
    r.creationTime = CreationTime(r.host);
    r.creationRead = true;
  }
  info->creationTime = r.creationTime;
  return kErrorSuccess;
}

long MachineFiles::SetAttributes(const std::string& path, uint32_t attributes) {
  Resolved r;
  long rc = Resolve(path, &r);
  if (rc != kErrorSuccess) return rc;
  if (!r.exists) return platform::kErrorFileNotFound;
  if (IsDenied(r.key)) return kErrorAccessDenied;
  if (!m_state->SetAttributes(r.key, attributes & kSettableAttributes)) return kErrorAccessDenied;
  return kErrorSuccess;
}

struct MachineFiles::Pinned {
  int dir = -1;
  std::string name;
  std::string hostDir;
  Pinned() = default;
  Pinned(const Pinned&) = delete;
  Pinned& operator=(const Pinned&) = delete;
  ~Pinned() {
    if (dir >= 0) close(dir);
  }
};

namespace {

long ErrorOf(int error) {
  switch (error) {
    case ENOENT:
      return platform::kErrorFileNotFound;
    case ENOTEMPTY:
    case EEXIST:
      return platform::kErrorAlreadyExists;
    default:
      return kErrorAccessDenied;
  }
}

// Opens `dir`, a folder at or below the mount's real folder `root`, by
// walking from `root` one component at a time, refusing every link on the
// way. -1 (errno set) when a component is missing, not a folder or a link.
#ifdef O_PATH
constexpr int kFolderOpen = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;  // no read right needed
#else
constexpr int kFolderOpen = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif

int OpenFolderNoLinks(const std::string& root, const std::string& dir) {
  if (!Within(root, dir)) {
    errno = EACCES;
    return -1;
  }
  int fd = open(root.c_str(), kFolderOpen);
  size_t at = root.size();
  while (fd >= 0 && at < dir.size()) {
    if (dir[at] == '/') {
      ++at;
      continue;
    }
    size_t end = dir.find('/', at);
    if (end == std::string::npos) end = dir.size();
    int next = openat(fd, dir.substr(at, end - at).c_str(), kFolderOpen);
    int saved = errno;
    close(fd);
    errno = saved;
    fd = next;
    at = end;
  }
  return fd;
}

bool WriteAll(int fd, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Copies what is left of `in` to `out` in pieces.
bool CopyStream(int in, int out) {
  char buffer[65536];
  for (;;) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (!WriteAll(out, buffer, static_cast<size_t>(n))) return false;
  }
}

// Makes `name` in the folder `dir` anew: `fill` writes a fresh temporary
// file (never an existing name, never through a link), which is flushed and
// then renamed over `name`, so readers see the old or the new file, never a part.
bool ReplaceIn(int dir, const std::string& name, const std::function<bool(int)>& fill) {
  std::string temp;
  int fd = -1;
  for (unsigned attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = name + ".tmp-" + std::to_string(getpid()) + (attempt ? "-" + std::to_string(attempt) : "");
    fd = openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  bool ok = fill(fd);
  ok = fsync(fd) == 0 && ok;
  ok = close(fd) == 0 && ok;
  if (ok && renameat(dir, temp.c_str(), dir, name.c_str()) == 0) return true;
  unlinkat(dir, temp.c_str(), 0);
  return false;
}

class HostFileReader final : public platform::IFileReader {
 public:
  HostFileReader(int fd, uint64_t size) : m_fd(fd), m_size(size) {}
  ~HostFileReader() override { close(m_fd); }
  uint64_t Size() const override { return m_size; }
  long ReadAt(uint64_t offset, size_t count, std::string* bytes) override {
    bytes->clear();
    std::string piece(count, '\0');
    size_t done = 0;
    while (done < count) {
      ssize_t n = pread(m_fd, &piece[done], count - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return kErrorAccessDenied;
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    piece.resize(done);
    bytes->swap(piece);
    return kErrorSuccess;
  }

 private:
  int m_fd;
  uint64_t m_size;
};

}  // namespace

long MachineFiles::Pin(const Resolved& r, bool followLink, Pinned* out) {
  std::string dir = r.entryDir;
  std::string name = r.entryName;
  if (followLink && r.isLink) {
    size_t cut = r.host.find_last_of('/');
    dir = cut == 0 ? std::string("/") : r.host.substr(0, cut);
    name = r.host.substr(cut + 1);
  }
  if (name.empty() || dir.empty()) return kErrorAccessDenied;
  if (m_beforeChange) m_beforeChange(r.host);
  int fd = OpenFolderNoLinks(r.mount->hostReal, dir);
  // A folder that is gone or became a link since it was checked: the change
  // does not happen.
  if (fd < 0) return errno == ENOENT ? platform::kErrorPathNotFound : kErrorAccessDenied;
  out->dir = fd;
  out->name = name;
  out->hostDir = dir;
  return kErrorSuccess;
}

long MachineFiles::OpenRegular(const Resolved& r, int* fd, uint64_t* size) {
  Pinned pin;
  long rc = Pin(r, true, &pin);
  if (rc != kErrorSuccess) return rc;
  // Non-blocking, so that opening a pipe never waits for a writer.
  int file = openat(pin.dir, pin.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (file < 0) return ErrorOf(errno);
  struct stat st;
  if (fstat(file, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(file);
    return kErrorAccessDenied;
  }
  *fd = file;
  *size = static_cast<uint64_t>(st.st_size);
  return kErrorSuccess;
}

long MachineFiles::ReadFile(const std::string& path, std::string* bytes) {
  std::shared_ptr<const Resolved> found;
  long rc = Lookup(path, &found);
  if (rc != kErrorSuccess) return rc;
  const Resolved& r = *found;
  if (!r.exists) return platform::kErrorFileNotFound;
  if (r.isDir || IsDenied(r.key)) return kErrorAccessDenied;
  int fd = -1;
  uint64_t size = 0;
  rc = OpenRegular(r, &fd, &size);
  if (rc != kErrorSuccess) return rc;
  if (size > platform::kReadFileLimit) {
    close(fd);
    return platform::kErrorFileTooLarge;
  }
  std::string content;
  content.reserve(static_cast<size_t>(size));
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      rc = kErrorAccessDenied;
      break;
    }
    if (n == 0) break;
    // A file that grows while it is read is still held to the limit.
    if (content.size() + static_cast<size_t>(n) > platform::kReadFileLimit) {
      rc = platform::kErrorFileTooLarge;
      break;
    }
    content.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  if (rc == kErrorSuccess) bytes->swap(content);
  return rc;
}

long MachineFiles::OpenForReading(const std::string& path, std::unique_ptr<platform::IFileReader>* reader) {
  std::shared_ptr<const Resolved> found;
  long rc = Lookup(path, &found);
  if (rc != kErrorSuccess) return rc;
  const Resolved& r = *found;
  if (!r.exists) return platform::kErrorFileNotFound;
  if (r.isDir || IsDenied(r.key)) return kErrorAccessDenied;
  int fd = -1;
  uint64_t size = 0;
  rc = OpenRegular(r, &fd, &size);
  if (rc != kErrorSuccess) return rc;
  *reader = std::make_unique<HostFileReader>(fd, size);
  return kErrorSuccess;
}

long MachineFiles::WriteFile(const std::string& path, const std::string& bytes,
                             platform::WriteMode mode) {
  BeginChange();
  Resolved r;
  long rc = Resolve(path, &r);
  if (rc != kErrorSuccess) return rc;
  if (r.given.empty() || (r.exists && r.isDir) || IsDenied(r.key)) return kErrorAccessDenied;
  if (r.exists && (AttributesOf(r) & platform::kFileAttributeReadonly)) return kErrorAccessDenied;
  Pinned pin;
  rc = Pin(r, true, &pin);
  if (rc != kErrorSuccess) return rc;
  if (mode == platform::WriteMode::kCreateAlways || !r.exists) {
    if (!ReplaceIn(pin.dir, pin.name, [&](int fd) { return WriteAll(fd, bytes.data(), bytes.size()); }))
      return kErrorAccessDenied;
  } else {
    int fd = openat(pin.dir, pin.name.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return kErrorAccessDenied;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && WriteAll(fd, bytes.data(), bytes.size());
    if (close(fd) != 0 || !ok) return kErrorAccessDenied;
  }
  Invalidate(pin.hostDir);
  return kErrorSuccess;
}

long MachineFiles::CopyFile(const std::string& from, const std::string& to, bool failIfExists) {
  BeginChange();
  Resolved src, dst;
  long rc = Resolve(from, &src);
  if (rc != kErrorSuccess) return rc;
  if (!src.exists) return platform::kErrorFileNotFound;
  if (src.isDir || IsDenied(src.key)) return kErrorAccessDenied;
  rc = Resolve(to, &dst);
  if (rc != kErrorSuccess) return rc;
  if (dst.exists && failIfExists) return platform::kErrorFileExists;
  if (dst.given.empty() || (dst.exists && dst.isDir) || IsDenied(dst.key)) return kErrorAccessDenied;
  if (dst.exists && (AttributesOf(dst) & platform::kFileAttributeReadonly)) return kErrorAccessDenied;
  if (dst.exists && dst.host == src.host) return platform::kErrorSharingViolation;
  int in = -1;
  uint64_t size = 0;
  rc = OpenRegular(src, &in, &size);
  if (rc != kErrorSuccess) return rc;
  Pinned pin;
  rc = Pin(dst, true, &pin);
  bool copied = rc == kErrorSuccess && ReplaceIn(pin.dir, pin.name, [&](int out) { return CopyStream(in, out); });
  close(in);
  if (rc != kErrorSuccess) return rc;
  if (!copied) return kErrorAccessDenied;
  Invalidate(pin.hostDir);
  // The copy carries the source's attributes, as CopyFile does.
  Resolved made;
  if (Resolve(to, &made) == kErrorSuccess) {
    uint32_t attributes = AttributesOf(src);
    if (attributes != platform::kFileAttributeArchive) m_state->SetAttributes(made.key, attributes);
    else m_state->ForgetFile(made.key);
  }
  return kErrorSuccess;
}

long MachineFiles::DeleteFile(const std::string& path) {
  BeginChange();
  Resolved r;
  long rc = Resolve(path, &r);
  if (rc != kErrorSuccess) return rc;
  if (!r.exists) return platform::kErrorFileNotFound;
  if (r.isDir || IsDenied(r.key)) return kErrorAccessDenied;
  if (AttributesOf(r) & platform::kFileAttributeReadonly) return kErrorAccessDenied;
  // The name itself goes: a link is removed, never what it leads to.
  Pinned pin;
  rc = Pin(r, false, &pin);
  if (rc != kErrorSuccess) return rc;
  if (unlinkat(pin.dir, pin.name.c_str(), 0) != 0) return kErrorAccessDenied;
  Invalidate(pin.hostDir);
  m_state->ForgetFile(r.key);
  return kErrorSuccess;
}

long MachineFiles::MoveFile(const std::string& from, const std::string& to, bool replaceExisting) {
  BeginChange();
  Resolved src, dst;
  long rc = Resolve(from, &src);
  if (rc != kErrorSuccess) return rc;
  if (!src.exists) return platform::kErrorFileNotFound;
  if (src.given.empty() || IsDenied(src.key)) return kErrorAccessDenied;
  rc = Resolve(to, &dst);
  if (rc != kErrorSuccess) return rc;
  if (dst.given.empty() || IsDenied(dst.key)) return kErrorAccessDenied;
  std::string targetName = dst.entryName;
  if (dst.exists && dst.key == src.key) {
    // The same file: a change of letter case renames it within the folder;
    // its 8.3 alias names the file as it is and changes nothing.
    if (!EqualsNoCase(dst.given.back(), dst.Real(dst.given.size() - 1))) return kErrorSuccess;
    targetName = HostName(dst.given.back());
  } else if (dst.exists) {
    if (!replaceExisting) return platform::kErrorAlreadyExists;
    if (dst.isDir || src.isDir) return kErrorAccessDenied;
    if (AttributesOf(dst) & platform::kFileAttributeReadonly) return kErrorAccessDenied;
  }
  // A folder cannot move into itself (a link to it can).
  std::string srcPath = src.entryDir + "/" + src.entryName;
  std::string dstPath = dst.entryDir + "/" + dst.entryName;
  if (!src.isLink && Within(srcPath, dstPath) && srcPath != dstPath) return platform::kErrorInvalidParameter;
  // Both names as they are: moving a link moves the link.
  Pinned from_, to_;
  rc = Pin(src, false, &from_);
  if (rc != kErrorSuccess) return rc;
  rc = Pin(dst, false, &to_);
  if (rc != kErrorSuccess) return rc;
  if (renameat(from_.dir, from_.name.c_str(), to_.dir, targetName.c_str()) != 0) {
    if (errno != EXDEV) return kErrorAccessDenied;
    if (src.isDir || src.isLink) return kErrorNotSameDevice;
    // Another device: copy, then remove the original.
    int in = openat(from_.dir, from_.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0) return kErrorAccessDenied;
    struct stat st;
    bool copied = fstat(in, &st) == 0 && S_ISREG(st.st_mode) &&
                  ReplaceIn(to_.dir, targetName, [&](int out) { return CopyStream(in, out); });
    close(in);
    if (!copied) return kErrorAccessDenied;
    if (unlinkat(from_.dir, from_.name.c_str(), 0) != 0) {
      unlinkat(to_.dir, targetName.c_str(), 0);
      return kErrorAccessDenied;
    }
  }
  Invalidate(from_.hostDir);
  Invalidate(to_.hostDir);
  if (src.isDir) m_listings.clear();
  Resolved moved;
  if (Resolve(to, &moved) == kErrorSuccess) m_state->MoveFile(src.key, moved.key);
  return kErrorSuccess;
}

long MachineFiles::MoveFileAtBoot(const std::string& from, const std::string& to,
                                  bool replaceExisting) {
  if (!m_registry) return platform::kErrorNotSupported;
  // Both names must be paths of this machine; the files need not exist yet.
  Resolved src;
  long rc = Resolve(from, &src);
  if (rc != kErrorSuccess) return rc;
  std::string target;
  if (!to.empty()) {
    Resolved dst;
    rc = Resolve(to, &dst);
    if (rc != kErrorSuccess) return rc;
    target = (replaceExisting ? "!\\??\\" : "\\??\\") + dst.full;
  }
  const char kKey[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
  platform::KeyHandle key;
  bool created;
  rc = m_registry->CreateKey(platform::kHkeyLocalMachine, kKey, &key, &created);
  if (rc != kErrorSuccess) return rc;
  uint32_t type = 0;
  std::string data;
  if (m_registry->QueryValue(key, "PendingFileRenameOperations", &type, &data) != kErrorSuccess ||
      type != platform::kRegMultiSz)
    data.clear();
  // Drop the list's closing NUL, keep every string (empty ones included).
  if (data.size() >= 2 && data[data.size() - 1] == '\0' && data[data.size() - 2] == '\0') data.pop_back();
  else if (!data.empty() && data.back() != '\0') data.push_back('\0');
  if (data.size() == 1 && data[0] == '\0') data.clear();
  data += "\\??\\" + src.full;
  data.push_back('\0');
  data += target;
  data.push_back('\0');
  data.push_back('\0');
  rc = m_registry->SetValue(key, "PendingFileRenameOperations", platform::kRegMultiSz, data);
  m_registry->CloseKey(key);
  return rc;
}

long MachineFiles::CreateDirectory(const std::string& path) {
  BeginChange();
  Resolved r;
  long rc = Resolve(path, &r);
  if (rc != kErrorSuccess) return rc;
  if (r.exists) return platform::kErrorAlreadyExists;
  std::string parentKey = r.key.substr(0, r.key.find_last_of('\\'));
  if (IsDenied(parentKey)) return kErrorAccessDenied;
  Pinned pin;
  rc = Pin(r, false, &pin);
  if (rc != kErrorSuccess) return rc;
  if (mkdirat(pin.dir, pin.name.c_str(), 0755) != 0)
    return errno == EEXIST ? platform::kErrorAlreadyExists : kErrorAccessDenied;
  Invalidate(pin.hostDir);
  return kErrorSuccess;
}

long MachineFiles::RemoveDirectory(const std::string& path) {
  BeginChange();
  Resolved r;
  long rc = Resolve(path, &r);
  if (rc != kErrorSuccess) return rc;
  if (!r.exists) return platform::kErrorFileNotFound;
  if (!r.isDir) return kErrorDirectory;
  if (r.given.empty() || IsDenied(r.key)) return kErrorAccessDenied;
  if (AttributesOf(r) & platform::kFileAttributeReadonly) return kErrorAccessDenied;
  Pinned pin;
  rc = Pin(r, false, &pin);
  if (rc != kErrorSuccess) return rc;
  // A link to a folder is removed as the link, the folder stays.
  if (unlinkat(pin.dir, pin.name.c_str(), r.isLink ? 0 : AT_REMOVEDIR) != 0)
    return errno == ENOTEMPTY || errno == EEXIST ? platform::kErrorDirNotEmpty : kErrorAccessDenied;
  Invalidate(r.host);
  Invalidate(pin.hostDir);
  m_state->ForgetFile(r.key);
  return kErrorSuccess;
}

long MachineFiles::FindFiles(const std::string& pattern, std::vector<platform::FindEntry>* entries) {
  entries->clear();
  std::string normalizedInput = pattern;
  for (char& c : normalizedInput)
    if (c == '/') c = '\\';
  size_t cut = std::string::npos;
  for (size_t i = 0; i < normalizedInput.size(); ++i) {
    if (IsLeadByte(static_cast<unsigned char>(normalizedInput[i])) && i + 1 < normalizedInput.size()) {
      ++i;
      continue;
    }
    if (normalizedInput[i] == '\\' || (i == 1 && normalizedInput[i] == ':')) cut = i;
  }
  std::string folder = cut == std::string::npos ? std::string(".") : normalizedInput.substr(0, cut + 1);
  std::string mask = cut == std::string::npos ? normalizedInput : normalizedInput.substr(cut + 1);
  if (mask.empty()) return platform::kErrorFileNotFound;
  if (mask.find_first_of("<>|\"") != std::string::npos) return kErrorInvalidName;
  if (folder.size() == 2 && folder[1] == ':') folder += ".";
  Resolved dir;
  long rc = Resolve(folder, &dir);
  if (rc != kErrorSuccess) return rc;
  if (!dir.exists || !dir.isDir) return platform::kErrorPathNotFound;
  if (IsDenied(dir.key)) return kErrorAccessDenied;
  bool isRoot = dir.given.empty() && dir.mount->isDrive;
  if (!isRoot) {
    for (const char* dot : {".", ".."}) {
      if (!MatchesPattern(mask, dot)) continue;
      platform::FindEntry e;
      e.name = dot;
      e.attributes = platform::kFileAttributeDirectory;
      e.lastWriteTime = FileTime(dir.st);
      entries->push_back(e);
    }
  }
  Listing* listing = List(dir.host);
  if (!listing) return platform::kErrorPathNotFound;
  if (listing->shortNames.empty() && !listing->names.empty()) {
    listing->shortNames = ShortNamesOf(listing->names);
    for (size_t k = 0; k < listing->shortNames.size(); ++k)
      listing->byShort.emplace(UpperAscii(listing->shortNames[k]), k);
  }
  std::string folderPrefix = dir.full.back() == '\\' ? dir.full : dir.full + "\\";
  // The names are copied: resolving an entry may read the folder again
  // (outside a scan, when it changed meanwhile) and replace this listing.
  const std::vector<std::string> names = listing->names;
  const std::vector<std::string> shortNames = listing->shortNames;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    if (!MatchesPattern(mask, name) && !MatchesPattern(mask, shortNames[i])) continue;
    std::shared_ptr<const Resolved> found;
    if (Lookup(folderPrefix + name, &found) != kErrorSuccess || !found->exists) continue;  // links out stay hidden
    const Resolved& r = *found;
    platform::FindEntry e;
    e.name = name;
    e.attributes = AttributesOf(r);
    e.size = r.isDir ? 0 : static_cast<uint64_t>(r.st.st_size);
    e.lastWriteTime = FileTime(r.st);
    entries->push_back(e);
  }
  return entries->empty() ? platform::kErrorFileNotFound : kErrorSuccess;
}

bool MachineFiles::SearchPath(const std::string& name, const std::string& extension,
                              std::string* found) {
  if (name.empty()) return false;
  std::string file = name;
  size_t lastSep = file.find_last_of("\\/");
  std::string base = lastSep == std::string::npos ? file : file.substr(lastSep + 1);
  if (base.find('.') == std::string::npos) file += extension;
  if (file.find_first_of("\\/:") != std::string::npos) {
    std::string full;
    if (FullPath(file, &full) != kErrorSuccess || !Exists(full)) return false;
    *found = full;
    return true;
  }
  std::vector<std::string> folders = {m_settings.hostProgramFolder, m_settings.currentDirectory,
                                      m_settings.systemDirectory,
                                      m_settings.windowsDirectory + "\\system",
                                      m_settings.windowsDirectory};
  const std::string& path = m_settings.searchPath;
  size_t start = 0;
  while (start <= path.size()) {
    size_t at = FindOutsideEscapes(path, ';', start);
    std::string entry = path.substr(start, at == std::string::npos ? std::string::npos : at - start);
    entry.erase(std::remove(entry.begin(), entry.end(), '"'), entry.end());
    while (!entry.empty() && entry.back() == ' ') entry.pop_back();
    while (!entry.empty() && entry.front() == ' ') entry.erase(0, 1);
    if (!entry.empty()) folders.push_back(entry);
    if (at == std::string::npos) break;
    start = at + 1;
  }
  for (std::string folder : folders) {
    if (folder.empty()) continue;
    while (folder.size() > 3 && folder.back() == '\\') folder.pop_back();
    std::string candidate = folder + (folder.back() == '\\' ? "" : "\\") + file;
    std::string full;
    if (FullPath(candidate, &full) != kErrorSuccess) continue;
    if (Exists(full)) {
      *found = full;
      return true;
    }
  }
  return false;
}

long MachineFiles::ConvertPathName(const std::string& path, std::string* out,
                                   bool (MachineFiles::*component)(const Resolved&, size_t,
                                                                   std::string*)) {
  std::shared_ptr<const Resolved> found;
  long rc = Lookup(path, &found);
  if (rc != kErrorSuccess) return rc;
  const Resolved& r = *found;
  if (!r.exists) return platform::kErrorFileNotFound;
  std::string drive;
  std::vector<std::string> parts;
  Normalize(path, false, &drive, &parts);
  std::string result = r.full.substr(0, 2);
  size_t mountParts = r.mount->parts.size() - 1;
  for (size_t i = 0; i < mountParts; ++i) result += "\\" + parts[i];
  for (size_t i = 0; i < r.given.size(); ++i) {
    std::string converted;
    if (!(this->*component)(r, i, &converted)) return platform::kErrorPathNotFound;
    result += "\\" + converted;
  }
  if (parts.size() == mountParts || ((path.back() == '\\' || path.back() == '/') && result.back() != '\\'))
    result += "\\";
  *out = result;
  return kErrorSuccess;
}

// Components already in 8.3 form stay as given; others take the folder's short name.
bool MachineFiles::ShortComponent(const Resolved& r, size_t i, std::string* component) {
  *component = r.given[i];
  if (IsValidShortName(*component)) return true;
  Listing* listing = List(r.Parent(i));
  if (!listing || r.Index(i) >= listing->names.size()) return false;
  if (listing->shortNames.empty()) {
    listing->shortNames = ShortNamesOf(listing->names);
    for (size_t k = 0; k < listing->shortNames.size(); ++k)
      listing->byShort.emplace(UpperAscii(listing->shortNames[k]), k);
  }
  *component = listing->shortNames[r.Index(i)];
  return true;
}

// Long components stay as given; short aliases become the folder's own name.
bool MachineFiles::LongComponent(const Resolved& r, size_t i, std::string* component) {
  *component = EqualsNoCase(r.given[i], r.Real(i)) ? r.given[i] : r.Real(i);
  return true;
}

long MachineFiles::GetShortPathName(const std::string& path, std::string* out) {
  return ConvertPathName(path, out, &MachineFiles::ShortComponent);
}

long MachineFiles::GetLongPathName(const std::string& path, std::string* out) {
  return ConvertPathName(path, out, &MachineFiles::LongComponent);
}

uint32_t MachineFiles::GetDriveType(const std::string& root) {
  std::string r = root.empty() ? m_settings.currentDirectory.substr(0, 3) : root;
  if (r.size() < 2 || r[1] != ':' || r.size() > 3 || (r.size() == 3 && r[2] != '\\' && r[2] != '/'))
    return platform::kDriveNoRootDir;
  std::string drive = UpperAscii(r.substr(0, 2));
  for (const auto& m : m_mounts)
    if (m.parts[0] == drive && (!m.engineOnly || platform::EngineFolderAccess::Active()))
      return platform::kDriveFixed;
  return platform::kDriveNoRootDir;
}

bool MachineFiles::SameFile(const std::string& a, const std::string& b) {
  std::shared_ptr<const Resolved> x, y;
  if (Lookup(a, &x) != kErrorSuccess || !x->exists || Lookup(b, &y) != kErrorSuccess || !y->exists)
    return false;
  return x->st.st_dev == y->st.st_dev && x->st.st_ino == y->st.st_ino;
}

int MachineFiles::GrantAccess(const std::string& path) {
  Resolved r;
  if (Resolve(path, &r) != kErrorSuccess || !r.exists) return 0;
  return m_state->GrantFile(r.key) ? 1 : 0;
}

}  // namespace talvor::machine

// Shortcut files, the shortcut writer and the folder walker of the
// browser-shortcut scans.
#include "scanners/shortcuts/shell_links.h"

#include <utility>

#include "platform/platform.h"
#include "system/paths.h"

namespace talvor {
namespace {

constexpr uint32_t kFolderAppData = 26;
const char kQuickLaunch[] = "Microsoft\\Internet Explorer\\Quick Launch\\";

// Works on its own by-value copy, so a caller's string, such as a member of the loaded link, keeps
// its full length.
std::string Cut(std::string text) {
  TruncateToBuffer(text);
  return text;
}

// Lets callers append exactly one backslash of their own: "C:\Links\" becomes "C:\Links" and "C:\"
// becomes "C:". A path of backslashes alone ends up empty, which the callers treat as no folder.
std::string WithoutTrailingBackslashes(std::string path) {
  while (!path.empty() && path.back() == '\\') path.pop_back();
  return path;
}

// The folder part of a path (before its last backslash); empty when it has none.
std::string ParentOf(const std::string& path) {
  const size_t at = path.rfind('\\');
  return at == std::string::npos ? std::string() : path.substr(0, at);
}

}  // namespace

// An empty path is never handed to the loader. When loading fails the object still exists, but
// Save refuses to write, so a file that could not be read is not overwritten.
CShellLinkFile::CShellLinkFile(const std::string& path) : m_path(path) {
  m_loaded = !path.empty() && platform::Get().ShellLinks().Load(path, &m_link);
}

std::string CShellLinkFile::Target() const { return Cut(m_link.targetPath); }

std::string CShellLinkFile::Arguments() const { return Cut(m_link.arguments); }

// Writes back the whole link as it was loaded, with only the fields changed through the setters
// differing.
bool CShellLinkFile::Save() { return m_loaded && platform::Get().ShellLinks().Save(m_path, m_link); }

int CreateShortcut(const LINK_DESC& desc, const std::string& folder, const std::string& explicitPath) {
  std::string appData = GetFolder(kFolderAppData);
  if (appData.empty()) return 0;
  if (!EndsWithBackslash(appData)) appData += '\\';
  std::string path;
  // The explicit path wins over the folder, and the folder over Quick Launch. Only the two built
  // paths get the name and the ".lnk" ending; an explicit path must already carry its own.
  if (!explicitPath.empty()) path = explicitPath;
  else if (!folder.empty()) path = WithoutTrailingBackslashes(folder) + "\\" + desc.name + ".lnk";
  else path = appData + kQuickLaunch + desc.name + ".lnk";
  // A shortcut without a target starts nothing: not written.
  if (desc.targetPath.empty()) return 0;
  platform::ShellLink link;
  link.targetPath = desc.targetPath;
  link.arguments = desc.arguments;
  // Path and index are set together, so an index never ends up beside an icon file that is
  // missing.
  if (!desc.iconPath.empty() && FileExists(desc.iconPath)) {
    link.iconPath = desc.iconPath;
    link.iconIndex = static_cast<int>(desc.iconIndex);
  }
  link.workingDirectory = desc.workingFolder;
  link.description = desc.description;
  // Only the low 16 bits are kept: 0x10041 is stored as 0x0041.
  link.hotkey = static_cast<uint16_t>(desc.hotkey);
  // Zero would mean a hidden window, so it leaves the link's own initial show command in place.
  if (desc.showCommand != 0) link.showCommand = static_cast<int>(desc.showCommand);
  return platform::Get().ShellLinks().Save(path, link) ? 1 : 0;
}

std::string NormaliseLinkArguments(const std::string& arguments) {
  std::string text = arguments;
  Squeeze(text);
  return text;
}

std::string InternetShortcutAddress(const std::string& path, size_t size) {
  std::string bytes;
  if (platform::Get().Files().ReadFile(path, &bytes) != platform::kErrorSuccess) return std::string();
  bool inSection = false;
  size_t at = 0;
  while (at < bytes.size()) {
    size_t end = bytes.find_first_of("\r\n", at);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(at, end - at);
    // Steps over one separator only. The second half of a CR LF pair then yields an empty line,
    // which is skipped below.
    at = end + 1;
    Trim(line);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      // For "[InternetShortcut]" the bracket is found at 17, and the 16 characters from 1 are
      // compared. A header without a closing bracket ends the current section.
      inSection = close != std::string::npos && EqualsNoCase(line.substr(1, close - 1), "InternetShortcut");
      continue;
    }
    if (!inSection) continue;
    // Splits at the first equals sign only, so further ones stay in the address: "URL=x?a=b" gives
    // "x?a=b".
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string key = line.substr(0, equals);
    Trim(key);
    if (!EqualsNoCase(key, "URL")) continue;
    std::string value = line.substr(equals + 1);
    Trim(value);
    // Two characters are required, so a lone quote is not taken for both ends of a pair.
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
      value = value.substr(1, value.size() - 2);
    // A size of 5 keeps at most 4 bytes; a size of 0 sets no limit. The first URL key found
    // decides the result, even when its value is empty.
    if (size > 0 && value.size() >= size) value.resize(size - 1);
    return value;
  }
  return std::string();
}

CFolderWalker::CFolderWalker(const std::string& root, const std::string& pattern, uint32_t flags,
                             uint32_t maxLevels)
    : m_pattern(pattern), m_flags(flags), m_maxLevels(maxLevels) {
  // A walk must report something: flags naming neither files nor folders, such as kWalkDescend
  // alone, report files.
  if (!(m_flags & (kWalkFiles | kWalkFolders))) m_flags |= kWalkFiles;
  const std::string folder = WithoutTrailingBackslashes(root);
  if (!folder.empty()) m_queue.push_back({folder, 0});
}

// Lists the folder at the front of the queue, which must not be empty. A folder that cannot be
// listed counts as one without entries, so the walk continues with the next.
bool CFolderWalker::LoadFolder() {
  m_entries.clear();
  m_next = 0;
  if (platform::Get().Files().FindFiles(m_queue.front().path + "\\" + m_pattern, &m_entries) !=
      platform::kErrorSuccess)
    m_entries.clear();
  m_loaded = true;
  return true;
}

bool CFolderWalker::Next(std::string* name, std::string* fullPath, platform::FindEntry* entry) {
  while (!m_queue.empty()) {
    if (!m_loaded) LoadFolder();
    // The reference holds only until pop_front below; nothing may use it after that.
    const Folder& current = m_queue.front();
    while (m_next < m_entries.size()) {
      const platform::FindEntry& found = m_entries[m_next++];
      if (found.name == "." || found.name == "..") continue;
      const bool isFolder = (found.attributes & platform::kFileAttributeDirectory) != 0;
      if (isFolder ? !(m_flags & kWalkFolders) : !(m_flags & kWalkFiles)) continue;
      *name = found.name;
      *fullPath = current.path + "\\" + found.name;
      if (entry) *entry = found;
      return true;
    }
    // This folder is done: its subfolders join the queue, then the next one.
    Folder done = std::move(m_queue.front());
    // The path was moved out before this pop because the subfolder listing still needs it.
    m_queue.pop_front();
    m_loaded = false;
    // The root is level 0. With a maximum of 1 its subfolders are queued at level 1, but theirs
    // are not.
    if ((m_flags & kWalkDescend) && done.level < m_maxLevels) {
      std::vector<platform::FindEntry> all;
      // Needs a second listing with its own pattern, since one like "*.lnk" would miss ordinary
      // folder names.
      if (platform::Get().Files().FindFiles(done.path + "\\*.*", &all) == platform::kErrorSuccess)
        for (const platform::FindEntry& sub : all)
          if ((sub.attributes & platform::kFileAttributeDirectory) && sub.name != "." && sub.name != "..")
            m_queue.push_back({done.path + "\\" + sub.name, done.level + 1});
    }
  }
  return false;
}

bool WithinDepth(const std::string& filePath, const std::string& folder, uint32_t depth) {
  const std::string root = WithoutTrailingBackslashes(folder);
  const std::string parent = WithoutTrailingBackslashes(ParentOf(filePath));
  if (root.empty() || parent.empty()) return false;
  if (parent == root) return true;
  if (depth == 0) return false;
  const std::string grandparent = WithoutTrailingBackslashes(ParentOf(parent));
  // Looks no further up than the grandparent, so a depth above 1 acts like 1. For folder "C:\D",
  // the file "C:\D\s\a.lnk" passes at depth 1 and fails at depth 0.
  return !grandparent.empty() && grandparent == root;
}

void WalkLinks(const std::string& folder, const std::string& pattern, uint32_t depth,
               const std::function<void(const FoundLink&)>& visit) {
  // One level deeper than the depth allows: the first file found there ends
  // the walk, as every file of the allowed levels came before it.
  CFolderWalker walker(folder, pattern, kWalkFiles | kWalkDescend, depth + 1);
  std::string name, fullPath;
  while (walker.Next(&name, &fullPath)) {
    FoundLink link;
    link.name = Cut(name);
    link.fullPath = Cut(fullPath);
    // Leaving the loop altogether relies on the level-by-level order of the walker. The
    // byte-for-byte comparison works because the walker builds its paths from this same folder
    // text.
    if (!WithinDepth(link.fullPath, folder, depth)) return;
    link.shortPath = ShortPath(link.fullPath);
    if (!FileExists(link.shortPath)) continue;
    visit(link);
  }
}

}  // namespace talvor

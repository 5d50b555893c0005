// Shortcut files as the browser-shortcut scans see them: a link loaded from
// one file and saved back under the same path, the writer of new shortcuts,
// the breadth-first folder walker and the depth test of the scans.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/shell_link.h"

namespace talvor {

// One shortcut file, loaded when the object is made.
class CShellLinkFile {
 public:
  explicit CShellLinkFile(const std::string& path);
  bool Loaded() const { return m_loaded; }
  // The target as stored (not resolved) and the arguments, each cut to 259 bytes.
  std::string Target() const;
  std::string Arguments() const;
  void SetTarget(const std::string& target) { m_link.targetPath = target; }
  void SetArguments(const std::string& arguments) { m_link.arguments = arguments; }
  // Saves the link under the path it was loaded from; false when it was not
  // loaded or the save failed.
  bool Save();

 private:
  std::string m_path;
  platform::ShellLink m_link;
  bool m_loaded = false;
};

// What a new shortcut holds. A new one has empty texts, icon index 0, hotkey 0
// and show command 1 (a normal window).
struct LINK_DESC {
  std::string name;
  std::string text2;
  std::string targetPath;
  std::string arguments;
  std::string iconPath;
  uint32_t iconIndex = 0;
  std::string workingFolder;
  std::string description;
  uint32_t hotkey = 0;
  uint32_t showCommand = 1;
};

// Writes a shortcut: at `explicitPath` when given, else `folder` + "\" +
// name + ".lnk" when `folder` is not empty, else in the user's Quick Launch
// folder. The icon is kept only when its file exists. Nonzero on success; 0
// when the application-data folder is unknown, there is no target or the
// save failed.
int CreateShortcut(const LINK_DESC& desc, const std::string& folder, const std::string& explicitPath);

// Link arguments as the scans compare them: control characters become blanks,
// runs of blanks become one, leading and trailing blanks go.
std::string NormaliseLinkArguments(const std::string& arguments);

// The "URL" key of the "InternetShortcut" section of an Internet-shortcut
// file, as the private-profile reader gives it (section and key ignoring
// case, blanks around the value and one pair of enclosing quotes removed),
// cut to `size` - 1 bytes. Empty when the file, the section or the key is
// missing.
std::string InternetShortcutAddress(const std::string& path, size_t size);

// Walker flags.
constexpr uint32_t kWalkFiles = 1;
constexpr uint32_t kWalkFolders = 2;
constexpr uint32_t kWalkDescend = 4;

// Breadth-first walk of a folder: the root's matching entries in the order
// the folder lists them, then those of each subfolder, level by level. A
// walk goes at most `maxLevels` levels below the root: the scans look no
// deeper (every file of a level comes before those of the next), and a
// folder that links back to one of its parents cannot make the walk endless.
class CFolderWalker {
 public:
  CFolderWalker(const std::string& root, const std::string& pattern, uint32_t flags, uint32_t maxLevels);
  // The next entry: its name and full path (root + "\" + ...). False at the end.
  bool Next(std::string* name, std::string* fullPath, platform::FindEntry* entry = nullptr);

 private:
  struct Folder {
    std::string path;
    uint32_t level;
  };
  bool LoadFolder();

  std::string m_pattern;
  uint32_t m_flags;
  uint32_t m_maxLevels;
  std::deque<Folder> m_queue;
  std::vector<platform::FindEntry> m_entries;
  size_t m_next = 0;
  bool m_loaded = false;
};

// Depth 0: the file lies in `folder` itself; depth 1: in `folder` or one of
// its direct subfolders. Paths compare byte for byte after trailing
// backslashes are removed; an empty path never passes.
bool WithinDepth(const std::string& filePath, const std::string& folder, uint32_t depth);

// One shortcut of a walk as the scans read it.
struct FoundLink {
  std::string name;       // the file's name, cut to 259 bytes
  std::string fullPath;   // cut to 259 bytes
  std::string shortPath;  // GetShortPathName of the full path
};

// Walks `folder` for `pattern` (files, descending) and hands each file
// within `depth` whose short path exists to `visit`; the first file deeper
// than `depth` ends the walk.
void WalkLinks(const std::string& folder, const std::string& pattern, uint32_t depth,
               const std::function<void(const FoundLink&)>& visit);

}  // namespace talvor

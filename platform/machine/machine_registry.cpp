/*
 * Keeps a registry as .reg files plus an in-memory tree built from them, and changes both
 * together. Load parses the files in name order and replays them, so later files override earlier
 * ones. Reads use the tree; HKEY_CLASSES_ROOT has none and is merged from the user's and the
 * machine's classes keys. A write runs in Apply: BeginBatch takes the lock and rereads changed
 * files, the change edits text and tree, and CommitBatch replaces the files or rolls back. Node
 * pointers do not survive a reread or rollback, so look them up inside the batch.
 */
#include "platform/machine/machine_registry.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <unordered_set>

#include "platform/machine/machine_options.h"
#include "platform/machine/machine_warnings.h"
#include "platform/machine/unicode_text.h"
#include "talvor/talvor.h"

namespace talvor::machine {

using platform::KeyHandle;
using platform::RootKey;

namespace {

// Returned when a handle is valid but the key it names is gone from the tree, to tell this from a
// subkey or value that was not found.
constexpr long kErrorKeyDeleted = 1018;
// Files load in byte order of their names, so the "zz-" prefix puts this one after most others and
// lets its contents override theirs.
const char kChangesFile[] = "zz-changes.reg";

// The machine directory, whose locks guard the registry folder inside it.
std::string LockFolder(const std::string& registryDir) {
  // "/machine/registry" gives "/machine", "/registry" gives "/", and a bare "registry" gives ".".
  size_t slash = registryDir.rfind('/');
  return slash == std::string::npos ? std::string(".") : registryDir.substr(0, slash ? slash : 1);
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// These short tags start every canonical key. A root outside the list gives an empty tag.
const char* RootTag(RootKey root) {
  switch (root) {
    case platform::kHkeyLocalMachine: return "hklm";
    case platform::kHkeyCurrentUser: return "hkcu";
    case platform::kHkeyUsers: return "hku";
    case platform::kHkeyCurrentConfig: return "hkcc";
    case platform::kHkeyClassesRoot: return "hkcr";
    default: return "";
  }
}

bool IsPredefined(KeyHandle key) {
  return key == platform::kHkeyClassesRoot || key == platform::kHkeyCurrentUser ||
         key == platform::kHkeyLocalMachine || key == platform::kHkeyUsers ||
         key == platform::kHkeyCurrentConfig;
}

// Avoids a stray backslash when either side is empty, as for a path directly under a root.
std::string Join(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return a + "\\" + b;
}

// Subkey text as callers pass it: leading and trailing backslashes dropped.
bool CleanSubkey(const std::string& subkey, std::string* out) {
  // "\A\B\" becomes "A\B". A doubled backslash inside the text would mean a key with an empty
  // name, so it makes the function return false; each caller picks its own error code for that.
  size_t begin = 0, end = subkey.size();
  while (begin < end && subkey[begin] == '\\') ++begin;
  while (end > begin && subkey[end - 1] == '\\') --end;
  *out = subkey.substr(begin, end - begin);
  return out->find("\\\\") == std::string::npos;
}

std::vector<std::string> Split(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  // An empty path has no parts, which lets Ensure and CreatePath treat it as the root itself.
  // Without this line it would give one empty part.
  if (path.empty()) return parts;
  for (;;) {
    size_t at = path.find('\\', start);
    parts.push_back(path.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return parts;
}

// Keys of HKEY_CLASSES_ROOT live below these two keys.
const char kMachineClasses[] = "SOFTWARE\\Classes";
const char kUserClasses[] = "Software\\Classes";

// Classes paths are turned into ordinary keys here and in UserClasses, so everything below the
// public methods works on roots that have a tree.
RegKeyRef MachineClasses(const std::string& path) {
  return {platform::kHkeyLocalMachine, Join(kMachineClasses, path)};
}
RegKeyRef UserClasses(const std::string& path) {
  return {platform::kHkeyCurrentUser, Join(kUserClasses, path)};
}

// Where a block of a .reg file lands: classes-root blocks are machine classes.
RegKeyRef BlockKey(const RegFileBlock& block) {
  if (block.root == platform::kHkeyClassesRoot) return MachineClasses(block.path);
  return {block.root, block.path};
}

// Tests for the same key or one below it, on component borders: "hklm\a" covers "hklm\a\b" but not
// "hklm\ab". Both arguments must come from CanonicalKey, since the comparison is by exact bytes.
bool Covers(const std::string& ancestor, const std::string& key) {
  return key.size() >= ancestor.size() && key.compare(0, ancestor.size(), ancestor) == 0 &&
         (key.size() == ancestor.size() || key[ancestor.size()] == '\\');
}

// A last line without a line break would otherwise run together with the text appended after it.
void EnsureLineEnd(std::string* text, const std::string& newline) {
  if (!text->empty() && text->back() != '\n') *text += newline;
}

// The text that currently ends the file, so that appended text starts on a line of its own.
std::string* FileTail(RegFile* reg) {
  // A file without blocks ends in its preamble, and a block without items ends in its header.
  if (reg->blocks.empty()) return &reg->preamble;
  RegFileBlock& last = reg->blocks.back();
  if (last.items.empty()) return &last.header;
  return &last.items.back().text;
}

}  // namespace

// One key of the tree. Children are owned through a map by lower-case name, while `name` keeps the
// spelling for display. Values stay in the order they were first set, with valueIndex giving the
// position for a lower-case name. `file` is the index in m_files of the file that last had a block
// for the key, or that first implied it; -1 means no file did.
struct MachineRegistry::Node {
  struct Value {
    std::string name;
    uint32_t type;
    std::string data;
    int file;
  };
  std::string name;
  Node* parent = nullptr;
  std::unordered_map<std::string, std::unique_ptr<Node>> children;
  std::vector<Value> values;
  std::unordered_map<std::string, size_t> valueIndex;
  std::vector<Node*> sorted;
  bool sortedValid = false;
  int file = -1;

  Node* Child(const std::string& childName) {
    auto it = children.find(LowerAscii(childName));
    return it == children.end() ? nullptr : it->second.get();
  }
  // Replaces and destroys a child of the same name, with everything under it, so callers look for
  // an existing child first.
  Node* AddChild(const std::string& childName) {
    auto node = std::make_unique<Node>();
    node->name = childName;
    node->parent = this;
    Node* raw = node.get();
    children[LowerAscii(childName)] = std::move(node);
    sortedValid = false;
    return raw;
  }
  // Destroys the whole subtree, so pointers to the child or to anything below it are dead
  // afterwards.
  void RemoveChild(const std::string& childName) {
    children.erase(LowerAscii(childName));
    sortedValid = false;
  }
  // The order is rebuilt only after a child was added or removed, so listing n subkeys by index
  // sorts once and not n times.
  const std::vector<Node*>& Sorted() {
    if (!sortedValid) {
      sorted.clear();
      for (auto& [key, child] : children) sorted.push_back(child.get());
      std::sort(sorted.begin(), sorted.end(), [](const Node* a, const Node* b) {
        // Comparing in upper case matters for characters between 'Z' and 'a': "A_B" sorts after
        // "AAB" here, while in lower case it would come before.
        return UpperAscii(a->name) < UpperAscii(b->name);
      });
      sortedValid = true;
    }
    return sorted;
  }
  const Value* FindValue(const std::string& valueName) const {
    auto it = valueIndex.find(LowerAscii(valueName));
    return it == valueIndex.end() ? nullptr : &values[it->second];
  }
  void SetValue(const std::string& valueName, uint32_t type, const std::string& data, int fromFile) {
    // try_emplace stores the next free position only if the name is new. A known value keeps its
    // position and the letter case of its name; only type, data and file change.
    auto [it, added] = valueIndex.try_emplace(LowerAscii(valueName), values.size());
    if (!added) {
      Value& v = values[it->second];
      v.type = type;
      v.data = data;
      v.file = fromFile;
      return;
    }
    values.push_back({valueName, type, data, fromFile});
  }
  bool EraseValue(const std::string& valueName) {
    auto it = valueIndex.find(LowerAscii(valueName));
    if (it == valueIndex.end()) return false;
    size_t at = it->second;
    values.erase(values.begin() + static_cast<long>(at));
    valueIndex.erase(it);
    // Closes the gap in the index: with a, b, c at 0, 1, 2, erasing b moves c to 1 in the vector,
    // so its index entry must drop from 2 to 1.
    for (auto& [key, index] : valueIndex)
      if (index > at) --index;
    return true;
  }
};

// Gives one spelling per key for comparisons, for example "hklm\software\talvor" for any letter
// case of that path; the root alone gives "hklm".
std::string CanonicalKey(RootKey root, const std::string& path) {
  std::string tag = RootTag(root);
  return path.empty() ? tag : tag + "\\" + LowerAscii(path);
}

MachineRegistry::MachineRegistry(std::string registryDir, MachineState* state)
    : m_dir(std::move(registryDir)), m_state(state) {
  for (RootKey root : {platform::kHkeyLocalMachine, platform::kHkeyCurrentUser,
                       platform::kHkeyUsers, platform::kHkeyCurrentConfig}) {
    // HKEY_CLASSES_ROOT gets no tree of its own, so Root and Find return null for it.
    m_roots[root] = std::make_unique<Node>();
    m_roots[root]->name = RootLongName(root);
  }
  // The predefined keys are entered as handles with an empty path, so Resolve treats them like
  // opened ones. CloseKey leaves them in place.
  for (RootKey root : {platform::kHkeyLocalMachine, platform::kHkeyCurrentUser,
                       platform::kHkeyUsers, platform::kHkeyCurrentConfig,
                       platform::kHkeyClassesRoot}) {
    Handle h;
    h.root = root;
    m_handles[root] = h;
  }
}

MachineRegistry::~MachineRegistry() = default;

std::vector<std::string> MachineRegistry::ListRegFiles() const {
  std::vector<std::string> names;
  if (DIR* d = opendir(m_dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      // The length test leaves out a file named just ".reg".
      if (name.size() > 4 && LowerAscii(name.substr(name.size() - 4)) == ".reg") names.push_back(name);
    }
    closedir(d);
  }
  // The directory gives names in no fixed order. Sorting makes the load order, and so the winner
  // among files, repeatable; Refresh also needs it for its binary search.
  std::sort(names.begin(), names.end());
  return names;
}

bool MachineRegistry::Load(std::string* error) {
  if (m_dir.empty()) return true;
  // A change that a killed run left half-done is completed, and what it left
  // behind removed, under the write lock: a live writer holds it while its
  // temporary files exist. A read-only open leaves the folder as it is.
  // A clean machine directory is left untouched: no lock file is made.
  const auto isTemporary = [](const std::string& name) { return IsTemporaryName(name); };
  if (!(MachineOpenFlags() & TALVOR_MACHINE_READ_ONLY) && IsDirectory(m_dir) &&
      HasInterruptedWrites(m_dir, {m_dir}, isTemporary)) {
    WriteGuard guard;
    std::string busy;
    // If the lock is held elsewhere, recovery is skipped and the files are loaded as they stand.
    if (guard.Take(LockFolder(m_dir), &busy)) {
      auto notes = RecoverInterruptedWrites(
          m_dir, {m_dir},
          [&](const std::string& target) {
            // Accepts only a .reg file directly in the registry folder, so recovery does not touch
            // a target in a subfolder or elsewhere.
            return target.compare(0, m_dir.size() + 1, m_dir + "/") == 0 &&
                   target.find('/', m_dir.size() + 1) == std::string::npos &&
                   target.size() > 4 && LowerAscii(target.substr(target.size() - 4)) == ".reg";
          },
          isTemporary);
      for (const auto& note : notes) AddMachineWarning(note);
    }
  }
  return LoadFiles(error);
}

// Collects all files in a local list and swaps it in at the end, so one unreadable or malformed
// file leaves the loaded files and the tree as they were.
bool MachineRegistry::LoadFiles(std::string* error) {
  std::vector<LoadedFile> files;
  for (const auto& name : ListRegFiles()) {
    LoadedFile file;
    file.path = m_dir + "/" + name;
    struct stat st;
    // lstat does not follow links, so a symbolic link is refused along with folders and devices.
    if (lstat(file.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      if (error) *error = file.path + ": not a regular file";
      return false;
    }
    // Taken before the bytes are read: if the file changes in between, the older stamp no longer
    // matches and the next Refresh reads it again.
    file.stamp = StampOf(file.path);
    std::string bytes;
    if (!ReadHostFile(file.path, &bytes)) {
      if (error) *error = file.path + ": cannot be read";
      return false;
    }
    if (!ParseRegFile(bytes, file.path, &file.reg, error)) return false;
    files.push_back(std::move(file));
  }
  m_files = std::move(files);
  RebuildTree();
  return true;
}

// Replaces the root nodes and replays the files over empty trees. This frees all nodes, but open
// handles go on working because they hold a root and a path, not a pointer.
void MachineRegistry::RebuildTree() {
  for (auto& [root, node] : m_roots) {
    auto fresh = std::make_unique<Node>();
    fresh->name = node->name;
    node = std::move(fresh);
  }
  std::string ignored;
  for (int f = 0; f < static_cast<int>(m_files.size()); ++f) ApplyFile(f, &ignored);
  // Makes the merged lists cached in classes-root handles out of date.
  ++m_generation;
}

// Reloads everything if one file was added, removed or altered. Files that exist only in memory
// have no path and are not compared.
bool MachineRegistry::Refresh(std::string* error) {
  if (m_dir.empty()) return true;
  std::vector<std::string> names = ListRegFiles();
  bool changed = false;
  size_t written = 0;
  for (const auto& file : m_files) {
    if (file.path.empty()) continue;
    ++written;
    std::string base = file.path.substr(file.path.rfind('/') + 1);
    if (!std::binary_search(names.begin(), names.end(), base) || StampOf(file.path) != file.stamp)
      changed = true;
  }
  // If each known file is still listed and the counts agree, no new file can be there: three known
  // and four listed means one was added.
  if (!changed && written == names.size()) return true;
  return LoadFiles(error);
}

std::string MachineRegistry::TargetPath(const LoadedFile& file) const {
  return file.path.empty() ? m_dir + "/" + kChangesFile : file.path;
}

// Replays blocks in file order, so a deletion takes away only what came before it and a later
// block can create the key again.
bool MachineRegistry::ApplyFile(int index, std::string* error) {
  for (const auto& block : m_files[index].reg.blocks) {
    RegKeyRef ref = BlockKey(block);
    if (block.deleteKey) {
      if (ref.path.empty()) continue;  // a root cannot be deleted
      Node* node = Find(ref.root, ref.path);
      if (node) node->parent->RemoveChild(node->name);
      continue;
    }
    Node* node = Ensure(ref.root, ref.path, index);
    // Set even if the key existed, so that `file` names the last file with a block for it;
    // WriteValue relies on this to put new values where nothing later overrides them.
    node->file = index;
    for (const auto& item : block.items) {
      if (!item.isValue) continue;
      if (item.value.deleted)
        node->EraseValue(item.value.name);
      else
        node->SetValue(item.value.name, item.value.type, item.value.data, index);
    }
  }
  ++m_generation;
  return true;
}

MachineRegistry::Node* MachineRegistry::Root(RootKey root) {
  auto it = m_roots.find(root);
  return it == m_roots.end() ? nullptr : it->second.get();
}

MachineRegistry::Node* MachineRegistry::Find(RootKey root, const std::string& path) {
  Node* node = Root(root);
  // An empty path means the root itself. Null comes back for a root without a tree.
  if (!node || path.empty()) return node;
  // Component by component, lower-cased into one buffer (every value read
  // of a key finds it again).
  std::string lower;
  for (size_t start = 0;;) {
    const size_t at = path.find('\\', start);
    const size_t end = at == std::string::npos ? path.size() : at;
    lower.assign(path, start, end - start);
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    auto it = node->children.find(lower);
    if (it == node->children.end()) return nullptr;
    node = it->second.get();
    if (at == std::string::npos) return node;
    start = at + 1;
  }
}

// Creates the missing keys along the path. Only new ones get `file`; those already there keep
// theirs.
MachineRegistry::Node* MachineRegistry::Ensure(RootKey root, const std::string& path, int file) {
  Node* node = Root(root);
  for (const auto& part : Split(path)) {
    Node* child = node->Child(part);
    if (!child) {
      child = node->AddChild(part);
      child->file = file;
    }
    node = child;
  }
  return node;
}

// Copies root and path out, so the result stays valid when m_handles changes or the handle is
// closed.
bool MachineRegistry::Resolve(KeyHandle key, RegKeyRef* ref) {
  auto it = m_handles.find(key);
  if (it == m_handles.end()) return false;
  ref->root = it->second.root;
  ref->path = it->second.path;
  return true;
}

// A classes write goes to the user's key if it exists there, since the merged view shows the
// user's values first; a write to the machine's key could stay hidden behind them.
RegKeyRef MachineRegistry::ConcreteForWrite(const RegKeyRef& ref) {
  if (ref.root != platform::kHkeyClassesRoot) return ref;
  RegKeyRef user = UserClasses(ref.path);
  if (Find(user.root, user.path)) return user;
  return MachineClasses(ref.path);
}

// A key is denied if a denied key covers it and no grant does. With "hklm\a" denied and "hklm\a\b"
// granted, "hklm\a\b" may be written but "hklm\a" may not. m_state must be set once there are
// denied keys.
bool MachineRegistry::IsDenied(const RegKeyRef& concrete) {
  if (m_denied.empty()) return false;
  std::string key = CanonicalKey(concrete.root, concrete.path);
  for (const auto& denied : m_denied) {
    if (!Covers(denied.path, key)) continue;
    bool granted = false;
    for (const auto& grant : m_state->GrantedKeys())
      if (Covers(grant, key)) granted = true;
    if (!granted) return true;
  }
  return false;
}

// Deleting a tree also needs access to all that lies below, so this looks for denied keys under
// the given one as well. A grant lifts such a denial only if it covers the denied key itself.
bool MachineRegistry::IsTreeDenied(const RegKeyRef& concrete) {
  if (IsDenied(concrete)) return true;
  std::string key = CanonicalKey(concrete.root, concrete.path);
  for (const auto& denied : m_denied) {
    if (!Covers(key, denied.path)) continue;
    bool granted = false;
    for (const auto& grant : m_state->GrantedKeys())
      if (Covers(grant, denied.path)) granted = true;
    if (!granted) return true;
  }
  return false;
}

// The `path` of an entry in m_denied holds the full canonical key with its root tag, not a plain
// path. A classes-root key is entered for both places it can live in.
void MachineRegistry::SetDeniedKeys(const std::vector<RegKeyRef>& keys) {
  m_denied.clear();
  for (const auto& k : keys) {
    if (k.root == platform::kHkeyClassesRoot) {
      for (const RegKeyRef& r : {MachineClasses(k.path), UserClasses(k.path)})
        m_denied.push_back({r.root, CanonicalKey(r.root, r.path)});
    } else {
      m_denied.push_back({k.root, CanonicalKey(k.root, k.path)});
    }
  }
}

// Climbs to the nearest key that a file mentions, so a new subkey or value is written near its
// relatives. -1 means that not even the root has a file.
int MachineRegistry::FileFor(Node* node) {
  for (; node; node = node->parent)
    if (node->file >= 0) return node->file;
  return -1;
}

// A write must land in a file loaded after every deletion that covers the key,
// or reloading would delete it again.
int MachineRegistry::AdjustForDeletions(int file, const std::string& canonical) {
  // Searches from the last file down, so the latest deletion decides. For a key from file 0 that
  // file 2 deletes, the write goes to file 2. A deletion in the same file is left to
  // WritableBlock.
  for (int g = static_cast<int>(m_files.size()) - 1; g > file; --g) {
    for (const auto& block : m_files[g].reg.blocks) {
      if (!block.deleteKey) continue;
      RegKeyRef ref = BlockKey(block);
      if (Covers(CanonicalKey(ref.root, ref.path), canonical)) return g;
    }
  }
  return file;
}

// Finds the changes file in any letter case, or one still without a path, before making a new one.
// The new entry may move m_files in memory, so references into it must be taken after this call.
int MachineRegistry::ChangesFile() {
  for (size_t i = 0; i < m_files.size(); ++i) {
    const std::string& p = m_files[i].path;
    std::string base = p.substr(p.find_last_of('/') + 1);
    if (p.empty() || EqualsNoCase(base, kChangesFile)) return static_cast<int>(i);
  }
  LoadedFile file;
  file.reg = NewRegFile(RegFormat::kVersion5, RegEncoding::kUtf16Le);
  m_files.push_back(std::move(file));
  return static_cast<int>(m_files.size() - 1);
}

// Changes are held in memory until the batch commits; the first change of a
// file keeps what it held before, for an undo.
bool MachineRegistry::SaveFile(int index, const RegFile& reg) {
  // Only the first save in a batch stores the old text; later saves of the same file must not
  // replace it with a half-changed one.
  if (index < static_cast<int>(m_batchFileCount) && !m_batchSaved.count(index))
    m_batchSaved[index] = m_files[index].reg;
  // A file added during the batch has no earlier text. The empty entry only marks it for writing
  // at commit; an abort drops the file.
  if (index >= static_cast<int>(m_batchFileCount)) m_batchSaved.emplace(index, RegFile());
  m_files[index].reg = reg;
  return true;
}

// A change spread over several files failed part-way: the files changed so
// far get their old text back.
void MachineRegistry::RestoreFiles(const std::vector<std::pair<int, RegFile>>& saved) {
  for (auto it = saved.rbegin(); it != saved.rend(); ++it) SaveFile(it->first, it->second);
}

void MachineRegistry::BeginBatch() {
  // A nested batch only raises the depth, so the outermost one owns the lock, the saved texts and
  // the commit.
  if (m_batchDepth++ > 0) return;
  m_batchSaved.clear();
  m_batchFileCount = m_files.size();
  m_batchRefusal.clear();
  if (m_dir.empty()) return;
  // The lock is held until the commit, and every file another process
  // changed meanwhile is read again first, so that no change of theirs is
  // written over.
  if (!m_guard.Take(LockFolder(m_dir), &m_batchRefusal)) return;
  std::string error;
  if (!Refresh(&error)) m_batchRefusal = "cannot read the registry again: " + error;
  // Counted again because Refresh may have loaded more or fewer files. SaveFile and AbortBatch use
  // this number to tell old files from those added in the batch.
  m_batchFileCount = m_files.size();
}

// Ends the batch at any depth, not just the innermost level. Changed files get their old text,
// added ones are cut off, and the tree is rebuilt from the result.
void MachineRegistry::AbortBatch() {
  if (m_batchDepth == 0) return;
  m_batchDepth = 0;
  if (!m_batchSaved.empty()) {
    for (auto& [index, reg] : m_batchSaved)
      if (index < static_cast<int>(m_batchFileCount)) m_files[index].reg = std::move(reg);
    m_files.resize(m_batchFileCount);
    RebuildTree();
  }
  m_batchSaved.clear();
  m_guard.Release();
}

long MachineRegistry::CommitBatch() {
  if (m_batchDepth == 0) return platform::kErrorSuccess;
  if (--m_batchDepth > 0) return platform::kErrorSuccess;
  // Nothing to write: either no file was changed, or the registry has no folder and the change
  // simply stays in memory.
  if (m_batchSaved.empty() || m_dir.empty()) {
    m_batchSaved.clear();
    m_guard.Release();
    return platform::kErrorSuccess;
  }
  auto refuse = [&](const std::string& message) {
    AddMachineWarning(message);
    // The depth is already down to 0 here and AbortBatch does nothing at 0, so it is raised again
    // for the rollback to run.
    m_batchDepth = 1;
    AbortBatch();
    return platform::kErrorAccessDenied;
  };
  if (!m_batchRefusal.empty()) return refuse("registry change refused: " + m_batchRefusal);
  mkdir(m_dir.c_str(), 0755);
  // All files are staged before the first is replaced, so a file that cannot be written stops the
  // batch while the others still have their old contents.
  std::vector<StagedFile> staged;
  for (const auto& [index, before] : m_batchSaved) {
    const LoadedFile& file = m_files[index];
    std::string target = TargetPath(file), reason;
    if (!MayReplace(target, &reason)) {
      DiscardStaged(staged);
      return refuse("cannot write registry file " + target + ": " + reason);
    }
    StagedFile one;
    if (!StageBytes(target, kRegTempTag, SerializeRegFile(file.reg), &one, &reason)) {
      DiscardStaged(staged);
      return refuse("cannot write registry file " + target + ": " + reason);
    }
    staged.push_back(one);
  }
  std::string reason;
  if (!CommitStaged(staged, m_dir, &reason)) return refuse("registry change not written: " + reason);
  // Files made in this batch get their path only now, after they exist. The new stamps keep the
  // next Refresh from taking these writes for another process's changes.
  for (const auto& [index, before] : m_batchSaved) {
    LoadedFile& file = m_files[index];
    file.path = TargetPath(file);
    file.stamp = StampOf(file.path);
  }
  m_batchSaved.clear();
  m_guard.Release();
  return platform::kErrorSuccess;
}

// Runs `change` as a batch, possibly within another. In SetValueAt the outer call has depth 1 and
// the inner ones depth 2: if the inner SetValue is denied, it only lowers the depth, and the outer
// call undoes the key that CreateKey had made.
template <typename Change>
long MachineRegistry::Apply(Change change) {
  BeginBatch();
  long rc = change();
  if (rc != platform::kErrorSuccess) {
    // Inside an outer batch the caller decides; a change of its own is undone.
    if (m_batchDepth == 1) AbortBatch(); else --m_batchDepth;
    return rc;
  }
  return CommitBatch();
}

namespace {

// The last block of `key` that a new value may join: no deletion of the key
// or an ancestor follows it in the file. -1 when there is none.
int WritableBlock(const RegFile& reg, const std::string& key) {
  for (int b = static_cast<int>(reg.blocks.size()) - 1; b >= 0; --b) {
    RegKeyRef ref = BlockKey(reg.blocks[b]);
    std::string canonical = CanonicalKey(ref.root, ref.path);
    if (reg.blocks[b].deleteKey) {
      if (Covers(canonical, key)) return -1;
      continue;
    }
    if (canonical == key) return b;
  }
  return -1;
}

bool IsBlank(const std::string& text) {
  return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

void AppendBlock(RegFile* reg, const RegKeyRef& ref) {
  EnsureLineEnd(FileTail(reg), reg->newline);
  // A blank line separates blocks, as exports write them.
  if (!reg->blocks.empty()) {
    RegFileBlock& last = reg->blocks.back();
    // Adds a blank line only if the last block does not already end in one, so repeated appends do
    // not pile up empty lines.
    if (last.items.empty() || last.items.back().isValue || !IsBlank(last.items.back().text)) {
      RegFileItem blank;
      blank.text = reg->newline;
      last.items.push_back(blank);
    }
  }
  RegFileBlock block;
  block.root = ref.root;
  block.path = ref.path;
  block.header = FormatRegKeyHeader(*reg, ref.root, ref.path, false);
  reg->blocks.push_back(block);
}

}  // namespace

// Edits a copy of one file's text, saves it, then makes the same change in the tree, so that a
// reload gives the same value. It must run inside a batch, because SaveFile relies on the batch's
// saved texts.
long MachineRegistry::WriteValue(const RegKeyRef& concrete, const std::string& name, uint32_t type,
                                 const std::string& data) {
  Node* node = Find(concrete.root, concrete.path);
  if (!node) return kErrorKeyDeleted;
  if (IsDenied(concrete)) return platform::kErrorAccessDenied;
  std::string key = CanonicalKey(concrete.root, concrete.path);
  const Node::Value* existing = node->FindValue(name);
  // An existing value is rewritten in the file whose setting is in force; changing an earlier file
  // would have no effect after a reload. A new value goes to the last file that mentions the key,
  // or to an ancestor's.
  int f = existing ? existing->file : FileFor(node);
  if (f < 0) f = ChangesFile();
  f = AdjustForDeletions(f, key);

  RegFile reg = m_files[f].reg;
  RegFileValue value;
  value.name = name;
  value.type = type;
  value.data = data;
  int b = WritableBlock(reg, key);
  if (b < 0) {
    AppendBlock(&reg, concrete);
    b = static_cast<int>(reg.blocks.size() - 1);
  }
  RegFileBlock& block = reg.blocks[b];
  RegFileItem item;
  item.isValue = true;
  item.value = value;
  item.text = FormatRegValue(reg, value);
  int replaced = -1;
  int lastValue = -1;
  for (int i = 0; i < static_cast<int>(block.items.size()); ++i) {
    if (!block.items[i].isValue) continue;
    lastValue = i;
    // Keeps the last match, because with duplicate entries in a block the last one counts.
    if (EqualsNoCase(block.items[i].value.name, name)) replaced = i;
  }
  if (replaced >= 0 && !block.items[replaced].value.deleted) {
    // An existing value keeps the letter case of its name, as Windows keeps it.
    item.value.name = block.items[replaced].value.name;
    item.text = FormatRegValue(reg, item.value);
    block.items[replaced] = item;
  } else {
    // Inserts after the last value and before trailing blank lines or comments: for two values and
    // a blank line, lastValue is 1 and the new item goes to 2. With no values it goes to 0, right
    // after the header. A deletion entry of the same name stays in front, so the new value wins on
    // reload.
    int at = lastValue + 1;
    if (at > 0)
      EnsureLineEnd(&block.items[at - 1].text, reg.newline);
    else
      EnsureLineEnd(&block.header, reg.newline);
    block.items.insert(block.items.begin() + at, item);
  }
  if (!SaveFile(f, reg)) return platform::kErrorAccessDenied;
  node->SetValue(name, type, data, f);
  // A root has -1 until a file writes to it; from now on FileFor finds this file.
  if (node->file < 0) node->file = f;
  ++m_generation;
  return platform::kErrorSuccess;
}

// Takes the value out of every file that sets it. If a.reg sets it to 1 and b.reg to 2, removing
// only the second would bring 1 back on the next load.
long MachineRegistry::RemoveValue(const RegKeyRef& concrete, const std::string& name) {
  Node* node = Find(concrete.root, concrete.path);
  if (!node) return kErrorKeyDeleted;
  if (!node->FindValue(name)) return platform::kErrorFileNotFound;
  if (IsDenied(concrete)) return platform::kErrorAccessDenied;
  std::string key = CanonicalKey(concrete.root, concrete.path);
  std::vector<std::pair<int, RegFile>> saved;  // files already written, as they were
  for (int f = 0; f < static_cast<int>(m_files.size()); ++f) {
    RegFile reg = m_files[f].reg;
    bool changed = false;
    for (auto& block : reg.blocks) {
      if (block.deleteKey) continue;
      RegKeyRef ref = BlockKey(block);
      if (CanonicalKey(ref.root, ref.path) != key) continue;
      auto& items = block.items;
      auto end = std::remove_if(items.begin(), items.end(), [&](const RegFileItem& item) {
        // Entries that delete the value are kept, as they cannot bring it back.
        return item.isValue && !item.value.deleted && EqualsNoCase(item.value.name, name);
      });
      if (end != items.end()) {
        items.erase(end, items.end());
        changed = true;
      }
    }
    if (!changed) continue;
    RegFile before = m_files[f].reg;
    if (!SaveFile(f, reg)) {
      RestoreFiles(saved);
      return platform::kErrorAccessDenied;
    }
    saved.emplace_back(f, std::move(before));
  }
  node->EraseValue(name);
  ++m_generation;
  return platform::kErrorSuccess;
}

// Drops each block of the key or below it from all files. Blocks that delete keys stay. A root is
// refused, which also means node->parent is set when the node is removed at the end.
long MachineRegistry::RemoveTree(const RegKeyRef& concrete) {
  if (concrete.path.empty()) return platform::kErrorAccessDenied;
  Node* node = Find(concrete.root, concrete.path);
  if (!node) return platform::kErrorFileNotFound;
  if (IsTreeDenied(concrete)) return platform::kErrorAccessDenied;
  std::string key = CanonicalKey(concrete.root, concrete.path);
  size_t cut = concrete.path.find_last_of('\\');
  RegKeyRef parent{concrete.root, cut == std::string::npos ? std::string() : concrete.path.substr(0, cut)};
  std::string parentKey = CanonicalKey(parent.root, parent.path);

  // Is the parent written as a block of its own anywhere? If not, it existed
  // only through the blocks being removed and gets a block of its own.
  bool parentHasBlock = parent.path.empty();
  for (const auto& file : m_files)
    for (const auto& block : file.reg.blocks) {
      RegKeyRef ref = BlockKey(block);
      if (!block.deleteKey && CanonicalKey(ref.root, ref.path) == parentKey) parentHasBlock = true;
    }

  std::vector<std::pair<int, RegFile>> saved;  // files already written, as they were
  for (int f = 0; f < static_cast<int>(m_files.size()); ++f) {
    RegFile reg = m_files[f].reg;
    int firstRemoved = -1;
    std::vector<RegFileBlock> kept;
    for (size_t b = 0; b < reg.blocks.size(); ++b) {
      RegKeyRef ref = BlockKey(reg.blocks[b]);
      if (!reg.blocks[b].deleteKey && Covers(key, CanonicalKey(ref.root, ref.path))) {
        // Remembers the position among the kept blocks. With A, X, X\Y, B and X removed, A and B
        // remain and the position is 1, so a block for the parent goes between them, where X was.
        if (firstRemoved < 0) firstRemoved = static_cast<int>(kept.size());
        continue;
      }
      kept.push_back(reg.blocks[b]);
    }
    if (firstRemoved < 0) continue;
    if (!parentHasBlock) {
      RegFileBlock block;
      block.root = parent.root;
      block.path = parent.path;
      block.header = FormatRegKeyHeader(reg, parent.root, parent.path, false);
      RegFileItem blank;
      blank.text = reg.newline;
      block.items.push_back(blank);
      kept.insert(kept.begin() + firstRemoved, block);
      // One block is enough to keep the parent, so later files get none.
      parentHasBlock = true;
    }
    reg.blocks = std::move(kept);
    EnsureLineEnd(FileTail(&reg), reg.newline);
    RegFile before = m_files[f].reg;
    if (!SaveFile(f, reg)) {
      RestoreFiles(saved);
      return platform::kErrorAccessDenied;
    }
    saved.emplace_back(f, std::move(before));
  }
  // Done after the files are saved; `node` is destroyed by this call.
  node->parent->RemoveChild(node->name);
  ++m_generation;
  return platform::kErrorSuccess;
}

// Walks down as far as keys exist, then writes a single block for the full path. Creating A\B\C
// when only A exists needs no block for A\B, because loading creates the keys on the way. An empty
// path is the root and counts as existing.
long MachineRegistry::CreatePath(const RegKeyRef& concrete, bool* created) {
  Node* node = Root(concrete.root);
  if (!node) return platform::kErrorInvalidHandle;
  std::vector<std::string> parts = Split(concrete.path);
  size_t existing = 0;
  std::string existingPath;
  while (existing < parts.size()) {
    Node* child = node->Child(parts[existing]);
    if (!child) break;
    node = child;
    existingPath = Join(existingPath, parts[existing]);
    ++existing;
  }
  if (existing == parts.size()) {
    if (created) *created = false;
    return platform::kErrorSuccess;
  }
  // The right to create is that of the deepest existing key, whose subkey list is about to change.
  if (IsDenied({concrete.root, existingPath})) return platform::kErrorAccessDenied;
  std::string key = CanonicalKey(concrete.root, concrete.path);
  int f = FileFor(node);
  if (f < 0) f = ChangesFile();
  f = AdjustForDeletions(f, key);
  RegFile reg = m_files[f].reg;
  AppendBlock(&reg, concrete);
  RegFileItem blank;
  blank.text = reg.newline;
  reg.blocks.back().items.push_back(blank);
  if (!SaveFile(f, reg)) return platform::kErrorAccessDenied;
  // Keys made on the way get file f, too, so later writes to them go to the same file.
  Node* made = Ensure(concrete.root, concrete.path, f);
  made->file = f;
  if (created) *created = true;
  ++m_generation;
  return platform::kErrorSuccess;
}

// ---------------------------------------------------------------------------

long MachineRegistry::OpenKey(KeyHandle parent, const std::string& subkey, uint32_t access,
                              KeyHandle* out) {
  RegKeyRef ref;
  if (!Resolve(parent, &ref)) return platform::kErrorInvalidHandle;
  std::string clean;
  if (!CleanSubkey(subkey, &clean)) return platform::kErrorFileNotFound;
  // A predefined key opened with an empty subkey gives the same handle back. Closing it is
  // harmless, since CloseKey ignores predefined keys.
  if (clean.empty() && IsPredefined(parent)) {
    *out = parent;
    return platform::kErrorSuccess;
  }
  std::string path = Join(ref.path, clean);
  bool exists;
  if (ref.root == platform::kHkeyClassesRoot) {
    RegKeyRef user = UserClasses(path), machine = MachineClasses(path);
    exists = Find(user.root, user.path) || Find(machine.root, machine.path);
  } else {
    exists = Find(ref.root, path) != nullptr;
  }
  // An empty subkey asks for the handle's own key again, so its absence means the key was deleted
  // and not that a name was wrong.
  if (!exists) return clean.empty() ? kErrorKeyDeleted : platform::kErrorFileNotFound;
  Handle h;
  h.root = ref.root;
  h.path = path;
  KeyHandle id = m_nextHandle++;
  m_handles[id] = h;
  *out = id;
  return platform::kErrorSuccess;
}

long MachineRegistry::CreateKey(KeyHandle parent, const std::string& subkey, KeyHandle* out,
                                bool* created) {
  RegKeyRef ref;
  if (!Resolve(parent, &ref)) return platform::kErrorInvalidHandle;
  std::string clean;
  if (!CleanSubkey(subkey, &clean)) return platform::kErrorInvalidParameter;
  std::string path = Join(ref.path, clean);
  if (path.empty() && IsPredefined(parent)) {
    if (created) *created = false;
    *out = parent;
    return platform::kErrorSuccess;
  }
  // Opening a key that is there changes nothing: no batch, no write lock.
  const bool exists = ref.root != platform::kHkeyClassesRoot
                          ? Find(ref.root, path) != nullptr
                          : Find(UserClasses(path).root, UserClasses(path).path) ||
                                Find(MachineClasses(path).root, MachineClasses(path).path);
  if (exists && created) *created = false;
  // The lookup is repeated inside the batch because BeginBatch may have reread the files, and
  // another process may have created the key meanwhile.
  long rc = exists ? platform::kErrorSuccess : Apply([&]() -> long {
    if (ref.root != platform::kHkeyClassesRoot) return CreatePath({ref.root, path}, created);
    RegKeyRef user = UserClasses(path), machine = MachineClasses(path);
    if (Find(user.root, user.path) || Find(machine.root, machine.path)) {
      if (created) *created = false;
      return platform::kErrorSuccess;
    }
    // New classes go where the parent lives: the user's classes when only
    // the user has the parent, the machine's otherwise.
    RegKeyRef parentUser = UserClasses(ref.path), parentMachine = MachineClasses(ref.path);
    // Directly under the classes root there is no parent to go by, so new keys there go to the
    // machine's classes.
    bool userOnly = !ref.path.empty() && Find(parentUser.root, parentUser.path) &&
                    !Find(parentMachine.root, parentMachine.path);
    return CreatePath(userOnly ? user : machine, created);
  });
  if (rc != platform::kErrorSuccess) return rc;
  Handle h;
  h.root = ref.root;
  h.path = path;
  KeyHandle id = m_nextHandle++;
  m_handles[id] = h;
  *out = id;
  return platform::kErrorSuccess;
}

void MachineRegistry::CloseKey(KeyHandle key) {
  if (!IsPredefined(key)) m_handles.erase(key);
}

// Builds the subkey list of a classes key and keeps it in the handle until the tree changes. The
// user's keys are taken first, so for a name in both places the user's spelling is shown, once;
// the joined list then has to be sorted again.
void MachineRegistry::MergedKeys(Handle* h) {
  if (h->keysGeneration == m_generation) return;
  h->keys.clear();
  std::unordered_set<std::string> seen;
  for (const RegKeyRef& r : {UserClasses(h->path), MachineClasses(h->path)}) {
    Node* node = Find(r.root, r.path);
    if (!node) continue;
    for (Node* child : node->Sorted())
      if (seen.insert(LowerAscii(child->name)).second) h->keys.push_back(child->name);
  }
  std::sort(h->keys.begin(), h->keys.end(),
            [](const std::string& a, const std::string& b) { return UpperAscii(a) < UpperAscii(b); });
  h->keysGeneration = m_generation;
}

// As with keys, the user's value hides a machine value of the same name. Values are not sorted:
// the user's come first, then the machine's remaining ones.
void MachineRegistry::MergedValues(Handle* h) {
  if (h->valuesGeneration == m_generation) return;
  h->values.clear();
  std::unordered_set<std::string> seen;
  for (const RegKeyRef& r : {UserClasses(h->path), MachineClasses(h->path)}) {
    Node* node = Find(r.root, r.path);
    if (!node) continue;
    for (const auto& v : node->values)
      if (seen.insert(LowerAscii(v.name)).second) h->values.push_back({v.name, v.type, v.data});
  }
  h->valuesGeneration = m_generation;
}

// The index refers to the list as it is at the call. After subkey 0 is deleted, the former subkey
// 1 answers to index 0, so a caller that deletes as it goes must not advance.
long MachineRegistry::EnumKey(KeyHandle key, uint32_t index, std::string* name) {
  auto it = m_handles.find(key);
  if (it == m_handles.end()) return platform::kErrorInvalidHandle;
  Handle& h = it->second;
  if (h.root == platform::kHkeyClassesRoot) {
    RegKeyRef user = UserClasses(h.path), machine = MachineClasses(h.path);
    if (!Find(user.root, user.path) && !Find(machine.root, machine.path)) return kErrorKeyDeleted;
    MergedKeys(&h);
    if (index >= h.keys.size()) return platform::kErrorNoMoreItems;
    *name = h.keys[index];
    return platform::kErrorSuccess;
  }
  Node* node = Find(h.root, h.path);
  if (!node) return kErrorKeyDeleted;
  const auto& sorted = node->Sorted();
  if (index >= sorted.size()) return platform::kErrorNoMoreItems;
  *name = sorted[index]->name;
  return platform::kErrorSuccess;
}

// Each output may be null, unlike the name in EnumKey.
long MachineRegistry::EnumValue(KeyHandle key, uint32_t index, std::string* name, uint32_t* type,
                                std::string* data) {
  auto it = m_handles.find(key);
  if (it == m_handles.end()) return platform::kErrorInvalidHandle;
  Handle& h = it->second;
  if (h.root == platform::kHkeyClassesRoot) {
    RegKeyRef user = UserClasses(h.path), machine = MachineClasses(h.path);
    if (!Find(user.root, user.path) && !Find(machine.root, machine.path)) return kErrorKeyDeleted;
    MergedValues(&h);
    if (index >= h.values.size()) return platform::kErrorNoMoreItems;
    const auto& v = h.values[index];
    if (name) *name = v.name;
    if (type) *type = v.type;
    if (data) *data = v.data;
    return platform::kErrorSuccess;
  }
  Node* node = Find(h.root, h.path);
  if (!node) return kErrorKeyDeleted;
  if (index >= node->values.size()) return platform::kErrorNoMoreItems;
  const auto& v = node->values[index];
  if (name) *name = v.name;
  if (type) *type = v.type;
  if (data) *data = v.data;
  return platform::kErrorSuccess;
}

long MachineRegistry::QueryValue(KeyHandle key, const std::string& name, uint32_t* type,
                                 std::string* data) {
  RegKeyRef ref;
  if (!Resolve(key, &ref)) return platform::kErrorInvalidHandle;
  // The user's classes are asked first and the machine's only if the value is missing there, so
  // the lookup falls back value by value and not key by key.
  std::vector<RegKeyRef> places;
  if (ref.root == platform::kHkeyClassesRoot)
    places = {UserClasses(ref.path), MachineClasses(ref.path)};
  else
    places = {ref};
  bool anyKey = false;
  for (const auto& r : places) {
    Node* node = Find(r.root, r.path);
    if (!node) continue;
    anyKey = true;
    if (const Node::Value* v = node->FindValue(name)) {
      if (type) *type = v->type;
      if (data) *data = v->data;
      return platform::kErrorSuccess;
    }
  }
  // Tells a key without this value from a handle whose key no longer exists in any place.
  return anyKey ? platform::kErrorFileNotFound : kErrorKeyDeleted;
}

long MachineRegistry::SetValue(KeyHandle key, const std::string& name, uint32_t type,
                               const std::string& data) {
  RegKeyRef ref;
  if (!Resolve(key, &ref)) return platform::kErrorInvalidHandle;
  // ConcreteForWrite runs inside the batch, after the files were reread, so it chooses by the
  // current keys.
  return Apply([&] { return WriteValue(ConcreteForWrite(ref), name, type, data); });
}

// Within a classes key a place without the value is skipped, so not found is returned only if
// neither place has it.
long MachineRegistry::DeleteValue(KeyHandle key, const std::string& name) {
  RegKeyRef ref;
  if (!Resolve(key, &ref)) return platform::kErrorInvalidHandle;
  return Apply([&]() -> long {
    if (ref.root != platform::kHkeyClassesRoot) return RemoveValue(ref, name);
    // A classes value goes from both places, so the merged view no longer shows it.
    long result = platform::kErrorFileNotFound;
    for (const RegKeyRef& r : {UserClasses(ref.path), MachineClasses(ref.path)}) {
      Node* node = Find(r.root, r.path);
      if (!node || !node->FindValue(name)) continue;
      long rc = RemoveValue(r, name);
      if (rc != platform::kErrorSuccess) return rc;
      result = rc;
    }
    return result;
  });
}

long MachineRegistry::DeleteKeyTree(KeyHandle parent, const std::string& subkey) {
  RegKeyRef ref;
  if (!Resolve(parent, &ref)) return platform::kErrorInvalidHandle;
  std::string clean;
  if (!CleanSubkey(subkey, &clean)) return platform::kErrorFileNotFound;
  std::string path = Join(ref.path, clean);
  if (path.empty()) return platform::kErrorAccessDenied;
  return Apply([&]() -> long {
    if (ref.root != platform::kHkeyClassesRoot) return RemoveTree({ref.root, path});
    // A classes key goes from both places, so the merged view no longer shows it.
    std::vector<RegKeyRef> places;
    for (const RegKeyRef& r : {UserClasses(path), MachineClasses(path)})
      if (Find(r.root, r.path)) places.push_back(r);
    if (places.empty()) return platform::kErrorFileNotFound;
    // Both places are checked before either is removed. Within an outer batch a failure here is
    // not undone at once, so a denial must not leave half the key deleted.
    for (const auto& r : places)
      if (IsTreeDenied(r)) return platform::kErrorAccessDenied;
    for (const auto& r : places) {
      long rc = RemoveTree(r);
      if (rc != platform::kErrorSuccess) return rc;
    }
    return platform::kErrorSuccess;
  });
}

// Returns 1 if at least one existing key was granted, else 0. A classes-root key is granted in
// each place where it exists. Grants are recorded in m_state, which must be set, and not in the
// registry files.
int MachineRegistry::GrantAccess(RootKey root, const std::string& path) {
  std::string clean;
  if (!CleanSubkey(path, &clean)) return 0;
  std::vector<RegKeyRef> places;
  if (root == platform::kHkeyClassesRoot)
    places = {UserClasses(clean), MachineClasses(clean)};
  else if (Root(root))
    places = {{root, clean}};
  bool any = false;
  for (const auto& r : places) {
    if (!Find(r.root, r.path)) continue;
    if (!m_state->GrantKey(CanonicalKey(r.root, r.path))) return 0;
    any = true;
  }
  return any ? 1 : 0;
}

long MachineRegistry::SetValueAt(RootKey root, const std::string& path, const std::string& name,
                                 uint32_t type, const std::string& data) {
  // Both steps share one batch, so a refused value also undoes the new key, and the files are
  // written once. A root serves directly as the parent handle.
  return Apply([&] {
    KeyHandle key;
    bool created;
    long rc = CreateKey(root, path, &key, &created);
    if (rc != platform::kErrorSuccess) return rc;
    rc = SetValue(key, name, type, data);
    CloseKey(key);
    return rc;
  });
}

// False for a missing key as well as a missing value; the outputs are then not written.
bool MachineRegistry::QueryValueAt(RootKey root, const std::string& path, const std::string& name,
                                   uint32_t* type, std::string* data) {
  KeyHandle key;
  if (OpenKey(root, path, platform::kKeyRead, &key) != platform::kErrorSuccess) return false;
  long rc = QueryValue(key, name, type, data);
  CloseKey(key);
  return rc == platform::kErrorSuccess;
}

}  // namespace talvor::machine

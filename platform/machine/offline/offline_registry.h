// The registry of an offline installation, read from its hive files (through
// the hive image, else hivex), written through hivex, and shown as Windows shows it to a logged-on user:
// HKEY_LOCAL_MACHINE\SOFTWARE, SYSTEM (with CurrentControlSet), SAM and
// SECURITY; HKEY_USERS with .DEFAULT and every profile; HKEY_CURRENT_USER as
// the chosen profile; HKEY_CLASSES_ROOT as the user's classes over the
// machine's, the user's keys winning.
//
// Changes are made in the hive in memory and written at the commit of their
// batch (a change outside a batch is a batch of its own): every touched hive
// once, under the installation's write lock, after reading again a hive that
// another process changed since it was loaded. A failed commit leaves every
// hive file as it was.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/machine/machine_lock.h"
#include "platform/machine/offline/installation.h"
#include "platform/registry.h"

namespace talvor::machine::offline {

class OfflineRegistry : public platform::IRegistry {
 public:
  // `currentUser` indexes `users` (-1: no user, HKEY_CURRENT_USER is empty).
  OfflineRegistry(const Installation& installation, std::vector<UserHives> users, int currentUser,
                  std::shared_ptr<HiveSet> hives);
  ~OfflineRegistry() override;

  long OpenKey(platform::KeyHandle parent, const std::string& subkey, uint32_t access,
               platform::KeyHandle* out) override;
  long CreateKey(platform::KeyHandle parent, const std::string& subkey, platform::KeyHandle* out,
                 bool* created) override;
  void CloseKey(platform::KeyHandle key) override;
  long EnumKey(platform::KeyHandle key, uint32_t index, std::string* name) override;
  long EnumValue(platform::KeyHandle key, uint32_t index, std::string* name, uint32_t* type,
                 std::string* data) override;
  long QueryValue(platform::KeyHandle key, const std::string& name, uint32_t* type,
                  std::string* data) override;
  long SetValue(platform::KeyHandle key, const std::string& name, uint32_t type,
                const std::string& data) override;
  long DeleteValue(platform::KeyHandle key, const std::string& name) override;
  long DeleteKeyTree(platform::KeyHandle parent, const std::string& subkey) override;
  int GrantAccess(platform::RootKey root, const std::string& path) override;
  // The hive's own time stamp of the key (of the hive that wins for a merged
  // classes key), and the host path of that hive.
  long QueryKeyLastWrite(platform::KeyHandle key, uint64_t* fileTime) override;
  long QueryKeyHiveFile(platform::KeyHandle key, std::string* hostPath) override;
  void BeginBatch() override;
  long CommitBatch() override;
  void AbortBatch() override;

  // The name of the control set CurrentControlSet stands for ("ControlSet001").
  const std::string& CurrentControlSetName() const { return m_controlSet; }

 private:
  struct Layer {
    HiveFile* hive;
    hive_node_h node;
  };
  enum class Kind { kMachineRoot, kUsersRoot, kHiveKey };
  // The hives' keys that make up one key, kept inline: a key is at most the
  // user's classes over the machine's (two layers), so opening one
  // allocates nothing for them.
  class LayerList {
   public:
    static constexpr size_t kCapacity = 4;
    void push_back(const Layer& layer) {
      if (m_size < kCapacity) m_layers[m_size++] = layer;  // never more than two are made
    }
    void append(const LayerList& other) {
      for (const Layer& layer : other) push_back(layer);
    }
    const Layer* begin() const { return m_layers; }
    const Layer* end() const { return m_layers + m_size; }
    const Layer& front() const { return m_layers[0]; }
    const Layer& operator[](size_t i) const { return m_layers[i]; }
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }

   private:
    Layer m_layers[kCapacity] = {};
    size_t m_size = 0;
  };
  struct KeyRef {
    Kind kind = Kind::kHiveKey;
    LayerList layers;  // highest priority first; only keys that exist
  };
  // A subkey or value name. The lookup key is the hive's UTF-8 name with
  // ASCII letters folded; for an ASCII name (most) that is the engine name
  // itself compared without case, so it is kept only for the others.
  struct Child {
    std::string name;    // engine text (GBK)
    std::string folded;  // UTF-8, ASCII letters folded; empty for an ASCII name
    hive_node_h node;
    bool ascii;
    const std::string& Key() const { return ascii ? name : folded; }  // the lookup key up to case
  };
  struct ChildIndex {
    uint64_t generation = 0;
    std::vector<Child> children;  // in the hive's order
    // By folded name, first of equal names; made on the first look-up in a
    // key with many subkeys (a few are compared one by one).
    mutable std::unordered_map<std::string, size_t> byName;
    mutable bool indexed = false;
    mutable int sorted = -1;  // whether the children are in the merged order (-1: not known yet)
  };
  struct ValueEntry {
    std::string name;
    std::string folded;  // as Child::folded
    hive_value_h value;
    bool ascii;
    const std::string& Key() const { return ascii ? name : folded; }
  };
  struct ValueIndex {
    uint64_t generation = 0;
    std::vector<ValueEntry> values;
    mutable std::unordered_map<std::string, size_t> byName;  // as ChildIndex::byName
    mutable bool indexed = false;
  };
  struct NodeKey {
    HiveFile* hive;
    hive_node_h node;
    bool operator==(const NodeKey& other) const { return hive == other.hive && node == other.node; }
  };
  // The subkeys or values of the keys read last, in a fixed number of
  // slots (a key's slot follows from its place in the hive; a key in the
  // same slot takes it over). A walk of a whole hive reads each key once, a
  // scan comes back to the few it looks up often; a slot's storage is used
  // again, so reading a key allocates only for long names.
  template <typename Index>
  class NodeCache {
   public:
    static constexpr size_t kSlots = 2048;
    NodeCache() : m_slots(kSlots) {}
    // The slot of the key; `fresh` when it held another key (or none).
    Index& Slot(HiveFile* hive, hive_node_h node, bool* fresh) {
      const size_t at = ((node >> 3) ^ (node >> 14) ^ (reinterpret_cast<uintptr_t>(hive) >> 4)) & (kSlots - 1);
      Entry& entry = m_slots[at];
      *fresh = !(entry.key == NodeKey{hive, node});
      entry.key = {hive, node};
      return entry.index;
    }

   private:
    struct Entry {
      NodeKey key{nullptr, 0};
      Index index;
    };
    std::vector<Entry> m_slots;
  };
  struct OpenState {
    KeyRef ref;
    // Where the key is, so that it is found again after a hive was read
    // again (its nodes may then sit elsewhere).
    platform::RootKey root = 0;
    std::string path;
    uint64_t epoch = 0;
    uint64_t namesGeneration = ~0ull;
    // For EnumKey: one hive's key keeps the merged order as places in its
    // subkey index; others (merged classes, the SYSTEM root with its link)
    // keep the merged names.
    bool ordered = false;
    std::vector<uint32_t> order;
    size_t lastListed = SIZE_MAX;  // the place in `order` EnumKey gave last
    std::vector<std::string> names;
    // For EnumValue while the hive reads from its image: the key's values.
    uint64_t valuesGeneration = 0;  // the hive's generation + 1; 0: none
    HiveFile* valuesHive = nullptr;
    hive_node_h valuesNode = 0;
    std::vector<hive_value_h> valueList;
  };
  struct VirtualChild {
    std::string name;
    std::string hostPath;
  };

  bool Resolve(platform::KeyHandle key, KeyRef* out);
  KeyRef RootRef(platform::RootKey root);
  bool Descend(const KeyRef& from, const std::string& component, KeyRef* out);
  bool Walk(KeyRef ref, const std::string& subkey, KeyRef* out);
  // The key at `path` (components joined by single backslashes) below a
  // root, through the memo of keys found since the last change.
  bool FindFromRoot(platform::RootKey root, const std::string& path, KeyRef* out);
  std::vector<VirtualChild> VirtualChildren(Kind kind) const;
  const ChildIndex& Children(HiveFile* hive, hive_node_h node);
  const ValueIndex& Values(HiveFile* hive, hive_node_h node);
  // The entry of `folded` in an index (SIZE_MAX when there is none).
  size_t FindChild(const ChildIndex& index, const std::string& folded);
  size_t FindValue(const ValueIndex& index, const std::string& folded);
  // The key an open handle (or a root) stands for, without copying it; a
  // root's is made in `scratch`. Null for a handle that is not open.
  const KeyRef* Current(platform::KeyHandle key, KeyRef* scratch);
  std::vector<std::string> SubkeyNames(const KeyRef& ref);
  // The merged order of the subkeys of one hive's key, as places in its
  // index; false for any other key.
  bool SubkeyOrder(const KeyRef& ref, std::vector<uint32_t>* order);
  // Whether the index's children are in the merged order (found once).
  bool InOrder(const ChildIndex& index);
  const std::string& MapLinkName(const Layer& layer, const std::string& name) const;
  platform::KeyHandle NewHandle(KeyRef ref, platform::RootKey root, std::string path);
  bool PathOf(platform::KeyHandle key, platform::RootKey* root, std::string* path);
  // Checks and prepares `hive` for a change of the open batch.
  bool PrepareChange(HiveFile* hive, std::string* error);
  void ReloadHive(HiveFile* hive);
  template <typename Change>
  long Apply(Change change);
  OpenState* StateOf(platform::KeyHandle key);
  // The state of an open handle (not of a root); null for one not open.
  OpenState* Opened(platform::KeyHandle key);
  long Refuse(long code, const std::string& message);

  Installation m_installation;
  std::vector<UserHives> m_users;
  int m_currentUser;
  std::shared_ptr<HiveSet> m_hives;
  std::string m_controlSet;
  // A reference from Children or Values holds until the next call of either.
  NodeCache<ChildIndex> m_childCache;
  NodeCache<ValueIndex> m_valueCache;
  std::vector<hive_node_h> m_nodeScratch;    // a key's subkeys while its index is made
  std::vector<hive_value_h> m_valueScratch;  // likewise its values
  // Keys found from a root by path (and paths found missing), kept until
  // the next change or reload of a hive; bounded like the indexes.
  struct Found {
    bool found;
    KeyRef ref;
  };
  static constexpr size_t kFoundKeys = 4096;
  std::unordered_map<std::string, Found> m_found;
  std::unordered_map<platform::KeyHandle, std::unique_ptr<OpenState>> m_open;
  // The handle asked about last (a walk asks about one key many times in a row).
  struct LastOpened {
    platform::KeyHandle handle = 0;
    OpenState* state = nullptr;
  } m_lastOpened;
  static constexpr size_t kKeptClosedStates = 64;
  std::vector<std::unique_ptr<OpenState>> m_closed;  // states of closed keys, for NewHandle
  std::map<platform::RootKey, std::unique_ptr<OpenState>> m_rootStates;
  platform::KeyHandle m_nextHandle = 0x1000;

  uint64_t m_epoch = 0;  // bumped whenever a hive is read again
  int m_batchDepth = 0;
  std::set<HiveFile*> m_batchTouched;
  std::string m_batchRefusal;
  WriteGuard m_guard;
};

// Value data between the hive (UTF-16LE texts) and the engine (GBK texts);
// other types keep their bytes.
std::string HiveDataToEngine(uint32_t type, const char* bytes, size_t size);
void HiveDataToEngine(uint32_t type, const char* bytes, size_t size, std::string* out);
std::string EngineDataToHive(uint32_t type, const std::string& data);
bool IsTextType(uint32_t type);

}  // namespace talvor::machine::offline

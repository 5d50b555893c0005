/*
 * Presents separate hive files as one registry tree and writes changes back to them. A key is held
 * as a KeyRef, a kind plus layers of hive and node; Descend goes down one component, and Walk and
 * FindFromRoot repeat it. Open handles keep their root and path beside the KeyRef, so that a key
 * can be looked up again once a reloaded hive has raised m_epoch. Lists of subkeys and values are
 * cached and checked against the hive's generation. Changes run through Apply, which takes the
 * lock, lets the change prepare its hives, and then commits or reloads them.
 */
#include "platform/machine/offline/offline_registry.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/codepage.h"
#include "platform/machine/file_commit.h"
#include "platform/machine/offline/diagnostics.h"
#include "platform/machine/offline/host_paths.h"

namespace talvor::machine::offline {

using platform::KeyHandle;

namespace {

constexpr const char* kCurrentControlSet = "CurrentControlSet";

// Changes ASCII letters and no other byte. Comparing two results as strings gives the same order
// as UpperLess, which keeps merged listings and single-hive listings alike.
std::string UpperFolded(const std::string& folded) {
  std::string out = folded;
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Empty components are dropped, so "\A\\B\" gives A and B, and a path of backslashes alone gives
// an empty list.
std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : path) {
    if (c == '\\') {
      if (!current.empty()) parts.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) parts.push_back(current);
  return parts;
}

std::string ToEngineText(const char* utf8) { return platform::Utf8ToGbk(utf8); }

std::string ToHiveName(const std::string& engineText) { return platform::GbkToUtf8(engineText); }

// Converts before folding: the second byte of a GBK character can have the value of an ASCII
// letter, and folding the engine text directly would turn it into another character.
std::string LookupKey(const std::string& engineName) { return FoldCase(platform::GbkToUtf8(engineName)); }

// Brings the subkey into one spelling while joining: "A" with "\B\\C" gives "A\B\C", and an empty
// subkey gives the path itself. Handles keep this text and walk it again after a reload.
std::string JoinPath(const std::string& path, const std::string& subkey) {
  if (!subkey.empty() && subkey.find('\\') == std::string::npos)
    return path.empty() ? subkey : path + "\\" + subkey;
  std::string joined = path;
  for (const std::string& part : SplitPath(subkey)) joined += (joined.empty() ? "" : "\\") + part;
  return joined;
}

}  // namespace

bool IsTextType(uint32_t type) {
  return type == platform::kRegSz || type == platform::kRegExpandSz ||
         type == platform::kRegMultiSz;
}

std::string HiveDataToEngine(uint32_t type, const char* bytes, size_t size) {
  std::string out;
  HiveDataToEngine(type, bytes, size, &out);
  return out;
}

// Types other than text are copied byte for byte. Text is UTF-16LE in the hive and GBK for the
// engine, and its terminating zeros are kept: "AB" stored in 6 bytes gives 3 bytes, the last one
// zero.
void HiveDataToEngine(uint32_t type, const char* bytes, size_t size, std::string* out) {
  if (!IsTextType(type)) {
    out->assign(bytes, size);
    return;
  }
  // Most texts are ASCII: their units' low bytes are the engine text (taken
  // in one pass, which also tells whether every unit was ASCII).
  const size_t units = size / 2;
  // The halved size is rounded down, so an odd last byte is dropped: 5 bytes give 2 units. With no
  // units at all the loop does nothing and the empty result is returned.
  out->resize(units);
  char* to = &(*out)[0];
  const unsigned char* from = reinterpret_cast<const unsigned char*>(bytes);
  // Stays 0 as long as every unit is below 0x7F. The bytes 41 00 add nothing, while 2D 4E adds 4E
  // and forces the full conversion. 0x7F counts as foreign as well, since engine text uses it to
  // begin an escaped character.
  unsigned other = 0;
  for (size_t i = 0; i < units; ++i) {
    const unsigned char low = from[2 * i];
    to[i] = static_cast<char>(low);
    other |= from[2 * i + 1] | static_cast<unsigned>(low >= 0x7F);
  }
  if (!other) return;
  // The bytes written to `out` so far are useless now; the units are put together again from both
  // bytes and the converted text replaces them.
  std::u16string text(size / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                    static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
  *out = platform::Utf16ToGbk(text);
}

// The way back from HiveDataToEngine: text becomes UTF-16 with the low byte first, so U+4E2D is
// written as 2D 4E. No terminator is added; the hive gets the zeros that `data` carries.
std::string EngineDataToHive(uint32_t type, const std::string& data) {
  if (!IsTextType(type)) return data;
  std::u16string text = platform::GbkToUtf16(data);
  std::string bytes(text.size() * 2, '\0');
  for (size_t i = 0; i < text.size(); ++i) {
    bytes[2 * i] = static_cast<char>(text[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<char>(text[i] >> 8);
  }
  return bytes;
}

// Works out m_controlSet once, and MapLinkName uses it from then on. Without a SYSTEM hive it
// stays empty and no warning is given here.
OfflineRegistry::OfflineRegistry(const Installation& installation, std::vector<UserHives> users,
                                 int currentUser, std::shared_ptr<HiveSet> hives)
    : m_installation(installation),
      m_users(std::move(users)),
      m_currentUser(currentUser),
      m_hives(std::move(hives)) {
  // CurrentControlSet is a link Windows makes at boot to the control set
  // that Select\Current names.
  if (HiveFile* system = m_hives->Get(m_installation.system)) {
    hive_node_h select = system->ChildNamed(system->Root(), "Select");
    hive_value_h current = select ? system->ValueNamed(select, "Current") : 0;
    if (current) {
      uint32_t type = 0;
      const char* data = nullptr;
      size_t size = 0;
      // The size is checked before the number is read, because a damaged or odd value may hold
      // fewer than the 4 bytes of a DWORD.
      if (system->ValueData(current, &type, &data, &size) && size >= 4) {
        uint32_t number = static_cast<uint32_t>(system->ValueDword(current));
        char name[32];
        // The number is padded to three digits: 1 gives ControlSet001 and 12 gives ControlSet012.
        // The name is accepted only if the hive has such a key; otherwise ControlSet001 is tried
        // next.
        snprintf(name, sizeof name, "ControlSet%03u", number);
        if (system->ChildNamed(system->Root(), name)) m_controlSet = name;
      }
    }
    if (m_controlSet.empty() && system->ChildNamed(system->Root(), "ControlSet001"))
      m_controlSet = "ControlSet001";
    if (m_controlSet.empty())
      AddWarning("hive " + m_installation.system +
                 " names no control set: HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet is missing");
  }
}

OfflineRegistry::~OfflineRegistry() = default;

// Lists what stands directly under the two roots that no hive stores. Entries without a host path
// are removed at the end, so callers need not test for hives the installation lacks; for a hive
// key the list is empty.
std::vector<OfflineRegistry::VirtualChild> OfflineRegistry::VirtualChildren(Kind kind) const {
  std::vector<VirtualChild> children;
  if (kind == Kind::kMachineRoot) {
    children = {{"SAM", m_installation.sam},
                {"SECURITY", m_installation.security},
                {"SOFTWARE", m_installation.software},
                {"SYSTEM", m_installation.system}};
  } else if (kind == Kind::kUsersRoot) {
    children.push_back({".DEFAULT", m_installation.defaultHive});
    for (const auto& user : m_users) {
      children.push_back({user.keyName, user.userHive});
      if (!user.classesHive.empty()) children.push_back({user.keyName + "_Classes", user.classesHive});
    }
  }
  children.erase(std::remove_if(children.begin(), children.end(),
                                [](const VirtualChild& c) { return c.hostPath.empty(); }),
                 children.end());
  return children;
}

// Builds the starting point of a walk. The order of the layers matters: values are read from the
// first one, and new subkeys are made in it. A root for which no hive is at hand comes back
// without layers and reads as an empty key.
OfflineRegistry::KeyRef OfflineRegistry::RootRef(platform::RootKey root) {
  KeyRef ref;
  switch (root) {
    case platform::kHkeyLocalMachine:
      ref.kind = Kind::kMachineRoot;
      break;
    case platform::kHkeyUsers:
      ref.kind = Kind::kUsersRoot;
      break;
    case platform::kHkeyCurrentUser:
      if (m_currentUser >= 0) {
        if (HiveFile* hive = m_hives->Get(m_users[m_currentUser].userHive))
          ref.layers.push_back({hive, hive->Root()});
      }
      break;
    case platform::kHkeyClassesRoot: {
      // The user's classes go in before the machine's, so that where both hold a key the user's
      // values are the ones seen.
      if (m_currentUser >= 0) {
        if (HiveFile* hive = m_hives->Get(m_users[m_currentUser].classesHive))
          ref.layers.push_back({hive, hive->Root()});
      }
      KeyRef machine;
      KeyRef start;
      start.kind = Kind::kMachineRoot;
      // Walk leaves `machine` unused when SOFTWARE\Classes is missing, and the root then shows the
      // user's classes alone.
      if (Walk(start, "SOFTWARE\\Classes", &machine))
        ref.layers.append(machine.layers);
      break;
    }
    case platform::kHkeyCurrentConfig: {
      KeyRef start;
      start.kind = Kind::kMachineRoot;
      // Walk writes its result on success only, so a failed first attempt leaves `ref` clean for
      // the second. If both fail, the root has no layers.
      if (!Walk(start, "SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current", &ref))
        Walk(start, "SYSTEM\\CurrentControlSet\\Hardware Profiles\\0001", &ref);
      ref.kind = Kind::kHiveKey;
      break;
    }
    default:
      break;
  }
  return ref;
}

// Gives the caller its own copy of the KeyRef. The predefined roots are built anew at each call,
// while an opened key uses its stored KeyRef as long as the epoch is unchanged.
bool OfflineRegistry::Resolve(KeyHandle key, KeyRef* out) {
  switch (key) {
    case platform::kHkeyLocalMachine:
    case platform::kHkeyUsers:
    case platform::kHkeyCurrentUser:
    case platform::kHkeyClassesRoot:
    case platform::kHkeyCurrentConfig:
      *out = RootRef(static_cast<platform::RootKey>(key));
      return true;
    default:
      break;
  }
  OpenState* opened = Opened(key);
  if (!opened) return false;
  OpenState& state = *opened;
  if (state.epoch != m_epoch) {
    // A hive was read again: the key is looked up anew by its path (a key
    // that is gone has no layers, as a deleted key has none).
    KeyRef again;
    if (!Walk(RootRef(state.root), state.path, &again)) again = KeyRef();
    state.ref = std::move(again);
    state.epoch = m_epoch;
    // A value that stands for no listing, so that the next EnumKey makes its list from the nodes
    // just found.
    state.namesGeneration = ~0ull;
  }
  *out = state.ref;
  return true;
}

// Does the work of Resolve without copying the layers. For an opened key the result points into
// its state and lasts until the key is closed or refreshed; for a predefined root it points to
// `scratch`, which must therefore live as long as the result is used.
const OfflineRegistry::KeyRef* OfflineRegistry::Current(KeyHandle key, KeyRef* scratch) {
  OpenState* opened = Opened(key);
  if (!opened) return Resolve(key, scratch) ? scratch : nullptr;
  OpenState& state = *opened;
  if (state.epoch != m_epoch) {
    // The copy is thrown away. Resolve is called because it renews state.ref, which is what gets
    // returned.
    KeyRef refreshed;
    Resolve(key, &refreshed);
  }
  return &state.ref;
}

// Answers from the stored text without looking into a hive, so it also works for an opened key
// whose node has since been deleted.
bool OfflineRegistry::PathOf(KeyHandle key, platform::RootKey* root, std::string* path) {
  switch (key) {
    case platform::kHkeyLocalMachine:
    case platform::kHkeyUsers:
    case platform::kHkeyCurrentUser:
    case platform::kHkeyClassesRoot:
    case platform::kHkeyCurrentConfig:
      *root = static_cast<platform::RootKey>(key);
      path->clear();
      return true;
    default:
      break;
  }
  const OpenState* opened = Opened(key);
  if (!opened) return false;
  *root = opened->root;
  *path = opened->path;
  return true;
}

namespace {

// Up to this many subkeys or values a name is looked for one by one.
constexpr size_t kLinearLookup = 16;

// The merged order of subkey names: by their upper-case form, compared as
// unsigned bytes (the order of the upper-cased UTF-8 texts).
bool UpperLess(const std::string& a, const std::string& b) {
  // Folding up rather than down decides where the characters between Z and a fall: '_' (0x5F)
  // sorts after 'A' (0x41), but would sort before 'a' (0x61). If one name begins the other, the
  // shorter comes first.
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 'a' + 'A');
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

// A stored name as an index keeps it: the engine text, and for a name that
// is not ASCII its UTF-8 form with ASCII letters folded.
void SetName(const HiveName& stored, std::string* name, std::string* folded, bool* ascii) {
  *ascii = IsAsciiName(stored);
  if (*ascii) {
    AsciiNameTo(stored, name);
    folded->clear();
    return;
  }
  // Folded in its UTF-8 form because LookupKey produces folded UTF-8 as well, and the two are
  // compared with each other.
  const std::string utf8 = HiveNameToUtf8(stored);
  *name = platform::Utf8ToGbk(utf8);
  *folded = FoldCase(utf8);
}

}  // namespace

// The reference points into a cache whose slot may be given to another key later, so callers use
// it at once and ask again afterwards instead of keeping it.
const OfflineRegistry::ChildIndex& OfflineRegistry::Children(HiveFile* hive, hive_node_h node) {
  bool fresh = false;
  ChildIndex& index = m_childCache.Slot(hive, node, &fresh);
  if (!fresh && index.generation == hive->Generation() + 1) return index;
  index.byName.clear();
  index.indexed = false;
  // Holds three states: -1 for not yet tested, 0 for out of order and 1 for in order. InOrder
  // fills it in when a look-up or listing first needs it.
  index.sorted = -1;
  index.generation = hive->Generation() + 1;
  std::vector<hive_node_h>& nodes = m_nodeScratch;
  // Cleared so that the reason in the warning below does not come from some earlier call.
  errno = 0;
  // The generation is already noted, so an empty list after a failure is cached like a good one,
  // and the warning is not repeated while the slot stays current. A hive that is not readable at
  // all gives no warning here.
  if (!hive->Readable()) {
    index.children.clear();
    return index;
  }
  if (!hive->Children(node, &nodes)) {
    index.children.clear();
    AddWarning("hive " + hive->Path() + ": a key could not be read (" + std::strerror(errno) +
               "); its subkeys are left out");
    return index;
  }
  // The entries' strings are filled in place, so that their storage is used again.
  index.children.reserve(nodes.size());
  // Counts the entries filled so far, which falls behind the node count when a name cannot be
  // read: of three nodes with an unreadable second, places 0 and 1 are filled and the rest is cut
  // off below.
  size_t kept = 0;
  for (hive_node_h child : nodes) {
    HiveName stored;
    if (!hive->KeyName(child, &stored)) continue;
    if (kept == index.children.size()) index.children.emplace_back();
    Child& entry = index.children[kept++];
    entry.node = child;
    SetName(stored, &entry.name, &entry.folded, &entry.ascii);
  }
  index.children.resize(kept);
  return index;
}

// Works as Children does, but notes nothing about order: the entries stay as the hive lists them,
// and EnumValue's index counts in that order.
const OfflineRegistry::ValueIndex& OfflineRegistry::Values(HiveFile* hive, hive_node_h node) {
  bool fresh = false;
  ValueIndex& index = m_valueCache.Slot(hive, node, &fresh);
  if (!fresh && index.generation == hive->Generation() + 1) return index;
  index.byName.clear();
  index.indexed = false;
  index.generation = hive->Generation() + 1;
  std::vector<hive_value_h>& values = m_valueScratch;
  errno = 0;
  if (!hive->Readable()) {
    index.values.clear();
    return index;
  }
  if (!hive->Values(node, &values)) {
    index.values.clear();
    AddWarning("hive " + hive->Path() + ": the values of a key could not be read (" +
               std::strerror(errno) + ")");
    return index;
  }
  index.values.reserve(values.size());
  size_t kept = 0;
  for (hive_value_h value : values) {
    HiveName stored;
    if (!hive->ValueName(value, &stored)) continue;
    if (kept == index.values.size()) index.values.emplace_back();
    ValueEntry& entry = index.values[kept++];
    entry.value = value;
    SetName(stored, &entry.name, &entry.folded, &entry.ascii);
  }
  index.values.resize(kept);
  return index;
}

namespace {

// The place of the first entry named `folded` among a key's subkeys or
// values: one by one for a few, else through the by-name map, made on the
// first look-up.
template <typename Entry>
size_t FindByName(const std::vector<Entry>& entries, std::unordered_map<std::string, size_t>& byName,
                  bool& indexed, const std::string& folded, bool sorted = false) {
  // All three ways must agree on the first of several equal names, or the result would depend on
  // how many entries a key has. `folded` has to be folded already, because the map is searched
  // with it exactly as given.
  if (entries.size() <= kLinearLookup) {
    for (size_t i = 0; i < entries.size(); ++i)
      if (EqualsNoCase(entries[i].Key(), folded)) return i;
    return SIZE_MAX;
  }
  if (sorted) {
    // Names in their merged order (as hives keep subkeys): the first of
    // equal names is where a binary search lands.
    auto at = std::lower_bound(entries.begin(), entries.end(), folded,
                               [](const Entry& entry, const std::string& key) { return UpperLess(entry.Key(), key); });
    // The search lands on the first entry not less than the name, which may be a different one:
    // "beta" among "Alpha" and "Gamma" lands on "Gamma" and so counts as missing.
    return at != entries.end() && EqualsNoCase(at->Key(), folded) ? static_cast<size_t>(at - entries.begin())
                                                                 : SIZE_MAX;
  }
  if (!indexed) {
    byName.reserve(entries.size());
    // emplace leaves an existing entry alone, so the lowest place of a repeated name stays in the
    // map.
    for (size_t i = 0; i < entries.size(); ++i) byName.emplace(FoldCase(entries[i].Key()), i);
    indexed = true;
  }
  auto it = byName.find(folded);
  return it == byName.end() ? SIZE_MAX : it->second;
}

}  // namespace

// Equal neighbours still count as sorted, which is why SubkeyOrder has to drop repeated names even
// from a list in order. The answer is kept until the index is read again.
bool OfflineRegistry::InOrder(const ChildIndex& index) {
  if (index.sorted < 0)
    index.sorted = std::is_sorted(index.children.begin(), index.children.end(),
                                  [](const Child& a, const Child& b) { return UpperLess(a.Key(), b.Key()); });
  return index.sorted > 0;
}

// The order is tested for more than 16 subkeys only; shorter lists are searched one by one, where
// it would not help.
size_t OfflineRegistry::FindChild(const ChildIndex& index, const std::string& folded) {
  const bool sorted = index.children.size() > kLinearLookup && InOrder(index);
  return FindByName(index.children, index.byName, index.indexed, folded, sorted);
}

// Makes no claim that the values are sorted, so beyond 16 entries the look-up goes through the
// map.
size_t OfflineRegistry::FindValue(const ValueIndex& index, const std::string& folded) {
  return FindByName(index.values, index.byName, index.indexed, folded);
}

// Applies just to direct children of the SYSTEM hive's root: there "currentcontrolset" becomes,
// say, "ControlSet001", while a key of that name deeper down or in another hive keeps it. The
// result refers to a member or to the argument, so the argument must outlive it.
const std::string& OfflineRegistry::MapLinkName(const Layer& layer, const std::string& name) const {
  if (!m_controlSet.empty() && layer.node == layer.hive->Root() &&
      layer.hive->Path() == m_installation.system && EqualsNoCase(name, kCurrentControlSet))
    return m_controlSet;
  return name;
}

// Goes down exactly one component. `out` is written on success only, which Walk and RootRef rely
// on. Below a virtual root the result is the root node of one hive; below a hive key it is found
// separately in each layer.
bool OfflineRegistry::Descend(const KeyRef& from, const std::string& component, KeyRef* out) {
  KeyRef next;
  if (from.kind == Kind::kMachineRoot) {
    // The machine hives by name, as VirtualChildren lists them.
    const std::string* hostPath = nullptr;
    if (EqualsNoCase(component, "SAM")) hostPath = &m_installation.sam;
    else if (EqualsNoCase(component, "SECURITY")) hostPath = &m_installation.security;
    else if (EqualsNoCase(component, "SOFTWARE")) hostPath = &m_installation.software;
    else if (EqualsNoCase(component, "SYSTEM")) hostPath = &m_installation.system;
    if (!hostPath || hostPath->empty()) return false;
    HiveFile* hive = m_hives->Get(*hostPath);
    if (!hive) return false;
    next.layers.push_back({hive, hive->Root()});
    *out = std::move(next);
    return true;
  }
  if (from.kind != Kind::kHiveKey) {
    for (const auto& child : VirtualChildren(from.kind)) {
      if (!EqualsNoCase(child.name, component)) continue;
      HiveFile* hive = m_hives->Get(child.hostPath);
      if (!hive) return false;
      next.layers.push_back({hive, hive->Root()});
      *out = std::move(next);
      return true;
    }
    return false;
  }
  // Layers without the component drop out and the others keep their order. With the user's classes
  // and the machine's as layers, a key in both gives two layers, and one known to the machine
  // alone gives one. An empty result means the key does not exist.
  for (const Layer& layer : from.layers) {
    const ChildIndex& index = Children(layer.hive, layer.node);
    const size_t at = FindChild(index, LookupKey(MapLinkName(layer, component)));
    if (at != SIZE_MAX) next.layers.push_back({layer.hive, index.children[at].node});
  }
  if (next.layers.empty()) return false;
  *out = std::move(next);
  return true;
}

// An empty subkey, or one of backslashes alone, gives the starting key itself. When a component is
// missing, `out` keeps what it held.
bool OfflineRegistry::Walk(KeyRef ref, const std::string& subkey, KeyRef* out) {
  if (!subkey.empty() && subkey.find('\\') == std::string::npos) return Descend(ref, subkey, out);
  for (const std::string& part : SplitPath(subkey)) {
    KeyRef next;
    if (!Descend(ref, part, &next)) return false;
    ref = std::move(next);
  }
  *out = std::move(ref);
  return true;
}

// Returns places in the cached child list instead of copies of the names. False means that the
// names must come from SubkeyNames: for virtual roots, for merged keys, and for the root of the
// SYSTEM hive, where CurrentControlSet has to be added.
bool OfflineRegistry::SubkeyOrder(const KeyRef& ref, std::vector<uint32_t>* order) {
  order->clear();
  if (ref.kind != Kind::kHiveKey || ref.layers.size() != 1 ||
      (ref.layers[0].node == ref.layers[0].hive->Root() && ref.layers[0].hive->Path() == m_installation.system))
    return false;
  // One hive's key: its subkeys in the merged order, the first of equal
  // names kept; a hive keeps them in that order already.
  const ChildIndex& index = Children(ref.layers[0].hive, ref.layers[0].node);
  const std::vector<Child>& children = index.children;
  auto less = [&](uint32_t a, uint32_t b) { return UpperLess(children[a].Key(), children[b].Key()); };
  order->reserve(children.size());
  if (InOrder(index)) {
    // In a sorted list "not less than its neighbour" means equal, so such an entry is skipped: A,
    // B, b, C gives the places 0, 1, 3.
    for (uint32_t i = 0; i < children.size(); ++i)
      if (i == 0 || less(i - 1, i)) order->push_back(i);
    return true;
  }
  std::vector<uint32_t> all(children.size());
  for (uint32_t i = 0; i < all.size(); ++i) all[i] = i;
  // The sort must be stable so that of equal names the one stored first leads and is kept: C, a, A
  // is ordered as 1, 2, 0, and the result is 1, 0.
  std::stable_sort(all.begin(), all.end(), less);
  for (size_t i = 0; i < all.size(); ++i)
    if (i == 0 || less(all[i - 1], all[i])) order->push_back(all[i]);
  return true;
}

// Lists a virtual root by the hives that can be loaded, since Descend would fail for the others.
// For a hive key the names of its layers are merged and sorted.
std::vector<std::string> OfflineRegistry::SubkeyNames(const KeyRef& ref) {
  std::vector<std::string> names;
  if (ref.kind != Kind::kHiveKey) {
    for (const auto& child : VirtualChildren(ref.kind))
      if (m_hives->Get(child.hostPath)) names.push_back(child.name);
    return names;
  }
  std::vector<std::pair<std::string, std::string>> merged;  // (upper-case key, name)
  // Keyed by the folded name. The layers are visited from the first on, so where two hold a key
  // that differs in case, the first layer's spelling is shown.
  std::unordered_map<std::string, bool> seen;
  for (const Layer& layer : ref.layers) {
    for (const Child& child : Children(layer.hive, layer.node).children) {
      std::string folded = FoldCase(child.Key());
      if (seen.emplace(folded, true).second) merged.push_back({UpperFolded(folded), child.name});
    }
    // CurrentControlSet is not stored in the hive but made at boot, so it is added to the listing
    // here. Going through `seen` avoids a double entry should the hive hold a key of that name.
    if (layer.node == layer.hive->Root() && layer.hive->Path() == m_installation.system &&
        !m_controlSet.empty() && seen.emplace(FoldCase(kCurrentControlSet), true).second)
      merged.push_back({UpperFolded(FoldCase(kCurrentControlSet)), kCurrentControlSet});
  }
  if (ref.layers.size() > 1 || !merged.empty()) {
    std::stable_sort(merged.begin(), merged.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  for (auto& entry : merged) names.push_back(std::move(entry.second));
  return names;
}

// Handle numbers count upward and are not taken back on closing, so a handle used after CloseKey
// is not found instead of reaching a newer key.
KeyHandle OfflineRegistry::NewHandle(KeyRef ref, platform::RootKey root, std::string path) {
  KeyHandle handle = m_nextHandle++;
  // The state of a closed key is used again: opening and closing keys one
  // after the other, as a walk does, then allocates nothing for it.
  std::unique_ptr<OpenState> state;
  if (!m_closed.empty()) {
    state = std::move(m_closed.back());
    m_closed.pop_back();
    // What the former key left behind has to go: an old list of names, order or values would
    // otherwise be taken for the new key's. The fields not reset here are overwritten below or are
    // ignored while valuesGeneration is 0.
    state->names.clear();
    state->order.clear();
    state->ordered = false;
    state->lastListed = SIZE_MAX;
    state->valuesGeneration = 0;
    state->namesGeneration = ~0ull;
  } else {
    state = std::make_unique<OpenState>();
  }
  state->ref = std::move(ref);
  state->root = root;
  state->path = std::move(path);
  state->epoch = m_epoch;
  m_lastOpened = {handle, state.get()};  // the new key is asked about next
  m_open[handle] = std::move(state);
  return handle;
}

// Remembers the last handle found, which saves the map look-up when one key is used repeatedly.
// The predefined roots are not in m_open and give null here, so callers handle them separately.
OfflineRegistry::OpenState* OfflineRegistry::Opened(KeyHandle key) {
  if (key == m_lastOpened.handle && m_lastOpened.state) return m_lastOpened.state;
  auto it = m_open.find(key);
  if (it == m_open.end()) return nullptr;
  m_lastOpened = {key, it->second.get()};
  return m_lastOpened.state;
}

// Gives the predefined roots a state as well, because EnumKey needs somewhere to keep a listing
// between calls. A root's KeyRef is renewed each time, while its listing stays and is checked by
// generation.
OfflineRegistry::OpenState* OfflineRegistry::StateOf(KeyHandle key) {
  if (OpenState* opened = Opened(key)) return opened;
  KeyRef ref;
  if (!Resolve(key, &ref)) return nullptr;
  auto& state = m_rootStates[static_cast<platform::RootKey>(key)];
  if (!state) state = std::make_unique<OpenState>();
  state->ref = std::move(ref);
  return state.get();
}

// Stores the message and hands the code back, so that a refusal can be written as one return
// statement.
long OfflineRegistry::Refuse(long code, const std::string& message) {
  SetLastError(message);
  return code;
}

// The nodes in m_found and in open keys belong to the former load of the hive. The first are
// dropped here, the second are looked up again once the epoch differs. The epoch goes up even when
// the reload fails.
void OfflineRegistry::ReloadHive(HiveFile* hive) {
  m_found.clear();
  std::string error;
  if (!hive->Reload(&error)) AddWarning(error);
  ++m_epoch;
}

// Has to succeed before any hivex call that changes a hive. Once the batch is refused, further
// changes fail with the same reason. A hive enters m_batchTouched here, and that set is what
// CommitBatch writes and AbortBatch reloads.
bool OfflineRegistry::PrepareChange(HiveFile* hive, std::string* error) {
  if (!m_batchRefusal.empty()) {
    *error = m_batchRefusal;
    return false;
  }
  if (!hive->PrepareWrite(error)) return false;
  m_batchTouched.insert(hive);
  return true;
}

// Batches nest, and just the outermost one takes the lock. If that fails, the batch is open all
// the same with its refusal noted: PrepareChange then turns changes down, and the caller still has
// to end the batch.
void OfflineRegistry::BeginBatch() {
  m_found.clear();
  if (m_batchDepth++ > 0) return;
  m_batchTouched.clear();
  m_batchRefusal.clear();
  const std::string& lockFolder = m_installation.configDir;
  // The lock comes before the check for hives changed on disk. The other way round, another
  // process could write between the check and the lock, and its change would be overwritten.
  if (!m_guard.Take(lockFolder, &m_batchRefusal)) {
    m_batchRefusal = "cannot change the registry of " + m_installation.root + ": " + m_batchRefusal;
    return;
  }
  // Hives another process wrote since they were loaded are read again
  // first, so that their changes are kept.
  for (HiveFile* hive : m_hives->Loaded())
    if (hive->ChangedOnDisk()) ReloadHive(hive);
}

void OfflineRegistry::AbortBatch() {
  m_found.clear();
  if (m_batchDepth == 0) return;
  // Ends all nested levels together, from a depth of 3 straight to 0. CommitBatch calls still to
  // come from outer levels then find no batch and do nothing.
  m_batchDepth = 0;
  // Changes live in memory until a commit, so reading the files again is what undoes them.
  for (HiveFile* hive : m_batchTouched) ReloadHive(hive);
  m_batchTouched.clear();
  m_guard.Release();
}

// Only the call that closes the outermost batch writes. Every touched hive is staged first and
// then all are committed together, so that a hive that cannot be staged stops the batch before any
// other is replaced.
long OfflineRegistry::CommitBatch() {
  m_found.clear();
  if (m_batchDepth == 0) return platform::kErrorSuccess;
  if (--m_batchDepth > 0) return platform::kErrorSuccess;
  if (m_batchTouched.empty()) {
    m_guard.Release();
    return platform::kErrorSuccess;
  }
  auto fail = [&](const std::string& message) {
    // The depth has already been counted down to 0, at which AbortBatch would return at once
    // without reloading the hives or releasing the lock.
    m_batchDepth = 1;
    AbortBatch();
    return Refuse(platform::kErrorAccessDenied, message);
  };
  // Set when a hivex call failed halfway. The memory image can no longer be relied on then, so the
  // whole batch is given up, including changes that succeeded.
  if (!m_batchRefusal.empty()) return fail(m_batchRefusal);
  std::vector<StagedFile> staged;
  for (HiveFile* hive : m_batchTouched) {
    StagedFile one;
    std::string error;
    if (!hive->Stage(&one, &error)) {
      DiscardStaged(staged);
      return fail(error);
    }
    staged.push_back(one);
  }
  std::string reason;
  if (!CommitStaged(staged, m_installation.configDir, &reason)) return fail(reason);
  for (HiveFile* hive : m_batchTouched) hive->Committed();
  m_batchTouched.clear();
  m_guard.Release();
  return platform::kErrorSuccess;
}

// Wraps one change in a batch, which joins the caller's batch if there is one. Since BeginBatch
// may reload hives, `change` has to resolve its keys itself, after the batch has begun.
template <typename Change>
long OfflineRegistry::Apply(Change change) {
  BeginBatch();
  long rc = change();
  m_found.clear();  // the change may have made or removed keys
  if (rc != platform::kErrorSuccess) {
    // Inside an outer batch the caller decides; a change of its own is undone.
    if (m_batchDepth == 1) AbortBatch(); else --m_batchDepth;
    return rc;
  }
  return CommitBatch();
}

// Keeps both found and missing paths, so that repeated questions about an absent key cost no walk
// either. `path` must have the form JoinPath gives, without empty components. Entries hold hive
// nodes, which is why batches and reloads clear the memo.
bool OfflineRegistry::FindFromRoot(platform::RootKey root, const std::string& path, KeyRef* out) {
  // The memo's key: the root, then the path with its ASCII letters folded;
  // the second byte of a double-byte character and an escaped character
  // (0x7F to ';') are kept as they are, since they are no letters.
  std::string key = std::to_string(root);
  key.push_back(':');
  const size_t start = key.size();
  key += path;
  // Bytes are changed in place and none are added or removed, so position n in `path` is position
  // start + n in `key`. The prefix look-ups below depend on this.
  for (size_t i = start; i < key.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(key[i]);
    if (c == 0x7F) {
      while (i + 1 < key.size() && key[i + 1] != ';') ++i;
    } else if (c >= 0x81 && c <= 0xFE) {
      ++i;
    } else if (c >= 'A' && c <= 'Z') {
      key[i] = static_cast<char>(c - 'A' + 'a');
    }
  }
  auto hit = m_found.find(key);
  if (hit != m_found.end()) {
    if (hit->second.found) *out = hit->second.ref;
    return hit->second.found;
  }
  // The memo is emptied as a whole when full. The size is tested once per look-up, so the walk
  // below may exceed the limit by a few components.
  if (m_found.size() >= kFoundKeys) m_found.clear();
  // From the longest part of the path found before (else the root), one
  // component at a time, each part kept for the paths that share it.
  size_t done = 0;  // characters of `path` already walked
  KeyRef ref;
  bool known = false;
  // Tries the longest prefix first: for "SOFTWARE\Microsoft\Windows" that is "SOFTWARE\Microsoft",
  // then "SOFTWARE". The test for cut > 0 also keeps cut - 1 from wrapping round.
  for (size_t cut = path.rfind('\\'); cut != std::string::npos && cut > 0; cut = path.rfind('\\', cut - 1)) {
    auto prefix = m_found.find(key.substr(0, start + cut));
    if (prefix == m_found.end()) continue;
    // A missing parent settles the question for everything below it, and the full path is noted as
    // missing too.
    if (!prefix->second.found) {
      m_found[key] = Found{false, KeyRef()};
      return false;
    }
    ref = prefix->second.ref;
    // Continues behind the backslash: with "SOFTWARE" known, cut is 8 and the walk resumes at 9.
    done = cut + 1;
    known = true;
    break;
  }
  if (!known) ref = RootRef(root);
  while (done < path.size()) {
    size_t end = path.find('\\', done);
    if (end == std::string::npos) end = path.size();
    KeyRef next;
    const bool found = Descend(ref, path.substr(done, end - done), &next);
    // For the last component `end` is the length of the path, so this also stores the full path. A
    // missing component is stored before giving up.
    m_found[key.substr(0, start + end)] = Found{found, found ? next : KeyRef()};
    if (!found) return false;
    ref = std::move(next);
    done = end + 1;
  }
  // For the root itself the loop did not run and has stored nothing.
  if (path.empty()) m_found[key] = Found{true, ref};
  *out = std::move(ref);
  return true;
}

// Finds the key in one of three ways: through the memo for predefined roots, directly from the
// listing for the subkey EnumKey gave last, or else by walking from the parent. `out` is 0 unless
// the key was opened.
long OfflineRegistry::OpenKey(KeyHandle parent, const std::string& subkey, uint32_t access,
                              KeyHandle* out) {
  *out = 0;
  if (parent == platform::kHkeyLocalMachine || parent == platform::kHkeyUsers ||
      parent == platform::kHkeyCurrentUser || parent == platform::kHkeyClassesRoot ||
      parent == platform::kHkeyCurrentConfig) {
    // From a root: the keys of earlier paths are found again without a walk.
    const platform::RootKey root = static_cast<platform::RootKey>(parent);
    // Joining to an empty path tidies the subkey, so "\SOFTWARE\" and "SOFTWARE" share one memo
    // entry and one stored path.
    std::string path = JoinPath(std::string(), subkey);
    KeyRef target;
    if (!FindFromRoot(root, path, &target)) return platform::kErrorFileNotFound;
    *out = NewHandle(std::move(target), root, std::move(path));
    return platform::kErrorSuccess;
  }
  // The subkey EnumKey listed last (as a walk opens it): its node is known.
  OpenState* open = Opened(parent);
  if (open && subkey.find('\\') == std::string::npos) {
    OpenState& state = *open;
    // Together these prove that the place listed last still means the same node: no reload, an
    // ordered listing, and a hive unchanged since. Before anything is listed, lastListed is
    // SIZE_MAX and fails the size test.
    if (state.epoch == m_epoch && state.ordered && state.lastListed < state.order.size() &&
        state.ref.layers.size() == 1 && state.namesGeneration == state.ref.layers[0].hive->Generation()) {
      const Layer layer = state.ref.layers[0];
      const ChildIndex& index = Children(layer.hive, layer.node);
      const uint32_t at = state.order[state.lastListed];
      // An ASCII name is the first of its name in the key, as a look-up finds it.
      if (at < index.children.size() && index.children[at].ascii && index.children[at].name == subkey) {
        KeyRef target;
        target.layers.push_back({layer.hive, index.children[at].node});
        *out = NewHandle(std::move(target), state.root, JoinPath(state.path, subkey));
        return platform::kErrorSuccess;
      }
    }
  }
  KeyRef scratch;
  const KeyRef* ref = Current(parent, &scratch);
  if (!ref) return platform::kErrorInvalidHandle;
  KeyRef target;
  if (!Walk(*ref, subkey, &target)) return platform::kErrorFileNotFound;
  platform::RootKey root = 0;
  std::string path;
  // The new handle needs the full path from the root, since it is walked from there after a
  // reload.
  PathOf(parent, &root, &path);
  *out = NewHandle(std::move(target), root, JoinPath(path, subkey));
  return platform::kErrorSuccess;
}

// Unknown handles and predefined roots are ignored. The remembered last handle must be forgotten
// first, because its state is about to be destroyed or reused for another key.
void OfflineRegistry::CloseKey(KeyHandle key) {
  auto it = m_open.find(key);
  if (it == m_open.end()) return;
  if (m_lastOpened.handle == key) m_lastOpened = {};
  if (m_closed.size() < kKeptClosedStates) m_closed.push_back(std::move(it->second));
  m_open.erase(it);
}

// The listing is made once and then read by index, so a run through n subkeys does not sort n
// times. A change to a hive between two calls makes a new listing, and an index may then stand for
// another name.
long OfflineRegistry::EnumKey(KeyHandle key, uint32_t index, std::string* name) {
  OpenState* state = StateOf(key);
  if (!state) return platform::kErrorInvalidHandle;
  // The sum of the layers' generations tells whether a listing is still current. A virtual root
  // has no layers and its sum is 0 whatever happens to its hives, so it is listed anew at each
  // call.
  uint64_t signature = 0;
  for (const Layer& layer : state->ref.layers) signature += layer.hive->Generation();
  if (state->namesGeneration != signature || state->ref.kind != Kind::kHiveKey) {
    state->ordered = SubkeyOrder(state->ref, &state->order);
    state->lastListed = SIZE_MAX;
    state->names.clear();
    if (!state->ordered) state->names = SubkeyNames(state->ref);
    state->namesGeneration = signature;
  }
  if (state->ordered) {
    // The names stay in the key's index, read again should it have been
    // replaced meanwhile (the same hive generation reads the same).
    const Layer& layer = state->ref.layers[0];
    const ChildIndex& children = Children(layer.hive, layer.node);
    if (index >= state->order.size() || state->order[index] >= children.children.size())
      return platform::kErrorNoMoreItems;
    *name = children.children[state->order[index]].name;
    // Lets OpenKey reach this subkey without a look-up by name.
    state->lastListed = index;
    return platform::kErrorSuccess;
  }
  if (index >= state->names.size()) return platform::kErrorNoMoreItems;
  *name = state->names[index];
  return platform::kErrorSuccess;
}

// Reads the first layer only: where the user's classes and the machine's both hold a key, the
// machine's values do not appear. The direct read from the image and the one through the index
// must number the values alike, because a caller may be switched from one to the other midway.
long OfflineRegistry::EnumValue(KeyHandle key, uint32_t index, std::string* name, uint32_t* type,
                                std::string* data) {
  KeyRef scratch;
  const KeyRef* ref = Current(key, &scratch);
  if (!ref) return platform::kErrorInvalidHandle;
  if (ref->layers.empty()) return platform::kErrorNoMoreItems;
  const Layer layer = ref->layers.front();
  // A key read one value after the other (as a walk does) is read straight
  // from the hive image: every name there is readable, so the list of its
  // values is the index's, without the index's copies of the names.
  OpenState* open = Opened(key);
  if (open && layer.hive->ReadsFromImage()) {
    OpenState& state = *open;
    // One more than the hive's generation, so that 0 is free to mean that no list is held, even
    // for a hive at generation 0.
    const uint64_t generation = layer.hive->Generation() + 1;
    if (state.valuesGeneration != generation || state.valuesHive != layer.hive || state.valuesNode != layer.node) {
      // Marked as holding no list before reading, so that a failed read does not leave a
      // half-filled list looking valid.
      state.valuesGeneration = 0;
      if (layer.hive->Values(layer.node, &state.valueList) && layer.hive->ReadsFromImage()) {
        state.valuesGeneration = generation;
        state.valuesHive = layer.hive;
        state.valuesNode = layer.node;
      }
    }
    if (state.valuesGeneration == generation) {
      if (index >= state.valueList.size()) return platform::kErrorNoMoreItems;
      HiveName stored;
      uint32_t storedType = 0;
      const char* bytes = nullptr;
      size_t size = 0;
      // Name and data are used only when both came from the image: a read it
      // declines drops the bytes the other one points into.
      if (layer.hive->ValueName(state.valueList[index], &stored) &&
          layer.hive->ValueData(state.valueList[index], &storedType, &bytes, &size) &&
          layer.hive->ReadsFromImage()) {
        if (IsAsciiName(stored)) AsciiNameTo(stored, name);
        else *name = platform::Utf8ToGbk(HiveNameToUtf8(stored));
        *type = storedType;
        HiveDataToEngine(*type, bytes, size, data);
        return platform::kErrorSuccess;
      }
      // The image declined: hivex answers through the index below.
      state.valuesGeneration = 0;
    }
  }
  // The general way, used for predefined roots and whenever the image cannot answer.
  const ValueIndex& values = Values(layer.hive, layer.node);
  if (index >= values.values.size()) return platform::kErrorNoMoreItems;
  const ValueEntry& entry = values.values[index];
  uint32_t storedType = 0;
  const char* bytes = nullptr;
  size_t size = 0;
  if (!layer.hive->ValueData(entry.value, &storedType, &bytes, &size)) return platform::kErrorInvalidData;
  *name = entry.name;
  *type = storedType;
  HiveDataToEngine(*type, bytes, size, data);
  return platform::kErrorSuccess;
}

// Like EnumValue it asks the first layer alone, so a value that just a later layer holds is
// reported as not found. A value that exists but cannot be read gives a different code.
long OfflineRegistry::QueryValue(KeyHandle key, const std::string& name, uint32_t* type,
                                 std::string* data) {
  KeyRef scratch;
  const KeyRef* ref = Current(key, &scratch);
  if (!ref) return platform::kErrorInvalidHandle;
  if (ref->layers.empty()) return platform::kErrorFileNotFound;
  const Layer layer = ref->layers.front();
  const ValueIndex& values = Values(layer.hive, layer.node);
  const size_t at = FindValue(values, LookupKey(name));
  if (at == SIZE_MAX) return platform::kErrorFileNotFound;
  uint32_t storedType = 0;
  const char* bytes = nullptr;
  size_t size = 0;
  if (!layer.hive->ValueData(values.values[at].value, &storedType, &bytes, &size))
    return platform::kErrorInvalidData;
  *type = storedType;
  HiveDataToEngine(*type, bytes, size, data);
  return platform::kErrorSuccess;
}

long OfflineRegistry::SetValue(KeyHandle key, const std::string& name, uint32_t type,
                               const std::string& data) {
  ClearLastError();
  return Apply([&]() -> long {
    // Resolved inside the batch, because beginning it may have reloaded hives and made nodes found
    // earlier stale.
    KeyRef ref;
    if (!Resolve(key, &ref)) return platform::kErrorInvalidHandle;
    if (ref.layers.empty())
      return Refuse(platform::kErrorAccessDenied, "no hive holds this key, so it takes no values");
    const Layer& layer = ref.layers.front();
    std::string hiveName = ToHiveName(name);
    std::string bytes = EngineDataToHive(type, data);
    // Refused before anything changes: hivex cannot write data this large.
    if (bytes.size() > layer.hive->MaxValueSize())
      return Refuse(platform::kErrorInvalidParameter,
                    "cannot write hive " + layer.hive->Path() + ": value too large for the hive (" +
                        std::to_string(bytes.size()) + " bytes, at most " +
                        std::to_string(layer.hive->MaxValueSize()) + ")");
    std::string error;
    if (!PrepareChange(layer.hive, &error)) return Refuse(platform::kErrorAccessDenied, error);
    hive_set_value value;
    // hivex receives plain pointers into hiveName and bytes, so both strings must stay unchanged
    // until the call below has returned.
    value.key = &hiveName[0];
    value.t = static_cast<hive_type>(type);
    value.len = bytes.size();
    value.value = bytes.empty() ? nullptr : &bytes[0];
    // Stands in for the data of an empty value, so that hivex gets a valid pointer while the
    // length remains 0.
    std::string emptyData(1, '\0');
    if (!value.value) value.value = &emptyData[0];
    if (hivex_node_set_value(layer.hive->Handle(), layer.node, &value, 0) != 0) {
      // What hivex left in memory is unknown: the batch cannot be written.
      m_batchRefusal = "cannot change hive " + layer.hive->Path() + ": " + std::strerror(errno);
      return Refuse(platform::kErrorAccessDenied, m_batchRefusal);
    }
    // Cached lists are checked by the hive's generation, so each successful hivex change in this
    // class is followed by Touch.
    layer.hive->Touch();
    return platform::kErrorSuccess;
  });
}

// The value is looked up before the hive is prepared, so deleting one that does not exist leaves
// the hive out of the batch.
long OfflineRegistry::DeleteValue(KeyHandle key, const std::string& name) {
  ClearLastError();
  return Apply([&]() -> long {
    KeyRef ref;
    if (!Resolve(key, &ref)) return platform::kErrorInvalidHandle;
    if (ref.layers.empty()) return platform::kErrorFileNotFound;
    const Layer& layer = ref.layers.front();
    const ValueIndex& index = Values(layer.hive, layer.node);
    const size_t found = FindValue(index, LookupKey(name));
    if (found == SIZE_MAX) return platform::kErrorFileNotFound;
    std::string error;
    if (!PrepareChange(layer.hive, &error)) return Refuse(platform::kErrorAccessDenied, error);

    // hivex replaces a key's values as a whole: every other value is written
    // back with its stored name, type and bytes.
    hive_h* h = layer.hive->Handle();
    std::vector<std::string> names, datas;
    std::vector<hive_type> types;
    for (size_t i = 0; i < index.values.size(); ++i) {
      if (i == found) continue;
      // hivex hands out both the name and the data as allocated memory that the caller must free,
      // which is done on the failing path too.
      char* valueKey = hivex_value_key(h, index.values[i].value);
      hive_type storedType;
      size_t size = 0;
      char* bytes = hivex_value_value(h, index.values[i].value, &storedType, &size);
      if (!valueKey || !bytes) {
        free(valueKey);
        free(bytes);
        return Refuse(platform::kErrorInvalidData,
                      "cannot change hive " + layer.hive->Path() +
                          ": a value beside the one to delete cannot be read");
      }
      names.emplace_back(valueKey);
      datas.emplace_back(bytes, size);
      types.push_back(storedType);
      free(valueKey);
      free(bytes);
    }
    // Filled in a loop of its own, after names and datas have stopped growing: growth could move
    // the strings and leave the pointers dangling.
    std::vector<hive_set_value> values(names.size());
    char empty = '\0';
    for (size_t i = 0; i < names.size(); ++i) {
      values[i].key = &names[i][0];
      values[i].t = types[i];
      values[i].len = datas[i].size();
      values[i].value = datas[i].empty() ? &empty : &datas[i][0];
    }
    // Deleting a key's only value passes a count of 0, which leaves the key without values.
    if (hivex_node_set_values(h, layer.node, values.size(), values.data(), 0) != 0) {
      m_batchRefusal = "cannot change hive " + layer.hive->Path() + ": " + std::strerror(errno);
      return Refuse(platform::kErrorAccessDenied, m_batchRefusal);
    }
    layer.hive->Touch();
    return platform::kErrorSuccess;
  });
}

// Creates every missing component along the path and enters those that exist. `created` is true if
// at least one was made, and is set back to false when the call fails.
long OfflineRegistry::CreateKey(KeyHandle parent, const std::string& subkey, KeyHandle* out,
                                bool* created) {
  ClearLastError();
  *out = 0;
  if (created) *created = false;
  platform::RootKey root = 0;
  std::string parentPath;
  // Taken before the batch, which is possible because root and path are mere text that a reload
  // does not affect.
  if (!PathOf(parent, &root, &parentPath)) return platform::kErrorInvalidHandle;
  KeyRef ref;
  long rc = Apply([&]() -> long {
    if (!Resolve(parent, &ref)) return platform::kErrorInvalidHandle;
    for (const std::string& part : SplitPath(subkey)) {
      KeyRef next;
      if (Descend(ref, part, &next)) {
        ref = std::move(next);
        continue;
      }
      // Below a virtual root a subkey would be a whole hive, which cannot be made here, so
      // creating HKEY_LOCAL_MACHINE\NEW is refused.
      if (ref.kind != Kind::kHiveKey)
        return Refuse(platform::kErrorAccessDenied,
                      "cannot create " + part + ": no hive file of that name is loaded");
      if (ref.layers.empty())
        return Refuse(platform::kErrorAccessDenied, "no hive holds this key, so it takes no subkeys");
      // New keys go into the first layer. For a classes key that is the user's hive if it holds
      // the parent, otherwise the machine's.
      const Layer layer = ref.layers.front();
      std::string error;
      if (!PrepareChange(layer.hive, &error)) return Refuse(platform::kErrorAccessDenied, error);
      std::string hiveName = ToHiveName(MapLinkName(layer, part));
      hive_node_h node = hivex_node_add_child(layer.hive->Handle(), layer.node, hiveName.c_str());
      if (!node) {
        m_batchRefusal = "cannot change hive " + layer.hive->Path() + ": " + std::strerror(errno);
        return Refuse(platform::kErrorAccessDenied, m_batchRefusal);
      }
      layer.hive->Touch();
      if (created) *created = true;
      // From here on the walk stays with the new node alone, so the components that follow are
      // created in the same hive.
      ref = KeyRef();
      ref.layers.push_back({layer.hive, node});
    }
    return platform::kErrorSuccess;
  });
  if (rc != platform::kErrorSuccess) {
    if (created) *created = false;
    return rc;
  }
  std::string path = JoinPath(parentPath, subkey);
  // After a commit the hive may have been read again; the key is found anew.
  KeyRef found;
  if (Walk(RootRef(root), path, &found)) ref = std::move(found);
  *out = NewHandle(std::move(ref), root, path);
  return platform::kErrorSuccess;
}

// An empty path would mean the parent itself and is rejected before a batch is begun.
long OfflineRegistry::DeleteKeyTree(KeyHandle parent, const std::string& subkey) {
  ClearLastError();
  if (SplitPath(subkey).empty()) return platform::kErrorInvalidParameter;
  return Apply([&]() -> long {
    KeyRef ref;
    if (!Resolve(parent, &ref)) return platform::kErrorInvalidHandle;
    KeyRef target;
    if (!Walk(std::move(ref), subkey, &target)) return platform::kErrorFileNotFound;
    if (target.layers.empty()) return platform::kErrorAccessDenied;
    // A classes key goes from every hive that holds it (the user's classes and
    // the machine's), or the merged view would show the machine's key again.
    std::string error;
    // A first pass checks and prepares every layer before the second deletes anything, so a
    // refusal for the machine's hive does not come after the user's key is gone.
    for (const Layer& layer : target.layers) {
      if (layer.node == layer.hive->Root())
        return Refuse(platform::kErrorAccessDenied,
                      "cannot delete the root key of hive " + layer.hive->Path());
      if (!PrepareChange(layer.hive, &error)) return Refuse(platform::kErrorAccessDenied, error);
    }
    for (const Layer& layer : target.layers) {
      // Removes the node together with everything below it, so no walk through the subtree is
      // needed.
      if (hivex_node_delete_child(layer.hive->Handle(), layer.node) != 0) {
        m_batchRefusal = "cannot change hive " + layer.hive->Path() + ": " + std::strerror(errno);
        return Refuse(platform::kErrorAccessDenied, m_batchRefusal);
      }
      layer.hive->Touch();
    }
    return platform::kErrorSuccess;
  });
}

int OfflineRegistry::GrantAccess(platform::RootKey root, const std::string& path) {
  // Offline keys carry no access checks of their own: a key that exists may
  // be changed as far as its hive may be written.
  KeyRef ref;
  return Walk(RootRef(root), path, &ref) ? 1 : 0;
}

long OfflineRegistry::QueryKeyLastWrite(KeyHandle key, uint64_t* fileTime) {
  KeyRef ref;
  if (!Resolve(key, &ref)) return platform::kErrorInvalidHandle;
  if (ref.layers.empty()) return platform::kErrorFileNotFound;  // HKEY_LOCAL_MACHINE, HKEY_USERS
  const Layer& layer = ref.layers.front();
  errno = 0;
  const int64_t stamp = layer.hive->KeyTimestamp(layer.node);
  // hivex reports failure as a negative number; a time of 0 is treated as unreadable as well.
  if (stamp <= 0) return platform::kErrorInvalidData;
  *fileTime = static_cast<uint64_t>(stamp);
  return platform::kErrorSuccess;
}

// A merged key has several hives behind it, and the one named is the first layer's, the hive its
// values are read from. The path is returned in the engine's encoding.
long OfflineRegistry::QueryKeyHiveFile(KeyHandle key, std::string* hostPath) {
  KeyRef ref;
  if (!Resolve(key, &ref)) return platform::kErrorInvalidHandle;
  if (ref.layers.empty()) return platform::kErrorFileNotFound;
  *hostPath = ToEngineText(ref.layers.front().hive->Path().c_str());
  return platform::kErrorSuccess;
}

}  // namespace talvor::machine::offline

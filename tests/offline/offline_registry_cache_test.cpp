// What the offline registry keeps of the keys it read (their subkeys and
// values, the keys found by path) must never show anything but the hive: the
// whole real SYSTEM hive read through it equals what hivex reads, and keys
// made or removed after a look-up are seen at once.
#include <gtest/gtest.h>
#include <hivex.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <set>

#include "platform/codepage.h"
#include "platform/machine/offline/offline_open.h"
#include "offline_tree.h"
#include "registry_helpers.h"

namespace {

using namespace offline_test;
using namespace talvor::platform;
using talvor::machine::offline::OpenInstallationRegistry;

std::string EngineName(const char* utf8) { return Utf8ToGbk(utf8); }

bool IsText(hive_type type) { return type == hive_t_REG_SZ || type == hive_t_REG_EXPAND_SZ || type == hive_t_REG_MULTI_SZ; }

// The hive's UTF-16LE bytes of an engine text.
std::string HiveBytes(const std::string& engineText) {
  std::u16string text = GbkToUtf16(engineText);
  std::string bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

TEST(OfflineRegistryCache, EveryKeyAndValueOfSystemReadsAsHivexStoresIt) {
  OfflineTree tree;
  const std::string system = tree.AddHive("SYSTEM", "Windows/System32/config/SYSTEM");
  std::string error;
  auto opened = OpenInstallationRegistry(tree.Root(), "", &error);
  ASSERT_TRUE(opened) << error;
  IRegistry& reg = *opened->registry;
  hive_h* h = hivex_open(system.c_str(), 0);
  ASSERT_NE(h, nullptr);
  size_t keys = 0, values = 0, mismatches = 0;
  // Each key is opened by its whole path from the root, so that the keys
  // found by path and the kept subkeys and values are used and replaced many
  // times over during the walk.
  std::function<void(hive_node_h, const std::string&)> walk = [&](hive_node_h node, const std::string& path) {
    if (mismatches > 10) return;
    ++keys;
    KeyHandle key = 0;
    if (reg.OpenKey(kHkeyLocalMachine, "SYSTEM\\" + path, kKeyRead, &key) != kErrorSuccess) {
      ADD_FAILURE() << "cannot open " << path;
      ++mismatches;
      return;
    }
    hive_value_h* stored = hivex_node_values(h, node);
    std::set<std::string> seenNames;  // folded
    size_t count = 0;
    for (; stored && stored[count]; ++count) {
      char* utf8 = hivex_value_key(h, stored[count]);
      hive_type type;
      size_t size = 0;
      char* bytes = hivex_value_value(h, stored[count], &type, &size);
      std::string name, data;
      uint32_t gotType = 0;
      const bool listed = reg.EnumValue(key, static_cast<uint32_t>(count), &name, &gotType, &data) == kErrorSuccess;
      std::string queried;
      uint32_t queriedType = 0;
      const bool found = reg.QueryValue(key, EngineName(utf8), &queriedType, &queried) == kErrorSuccess;
      const std::string expected(bytes, size);
      // A key may hold two values whose names differ only in case; a query
      // by name finds the first of them.
      std::string folded = name;
      std::transform(folded.begin(), folded.end(), folded.begin(), [](unsigned char c) { return std::tolower(c); });
      const bool first = seenNames.insert(folded).second;
      const bool same = listed && name == EngineName(utf8) && gotType == static_cast<uint32_t>(type) &&
                        (IsText(type) ? HiveBytes(data) == expected.substr(0, size & ~size_t{1}) : data == expected) &&
                        found && (!first || (queriedType == gotType && queried == data));
      if (!same) {
        ADD_FAILURE() << "value " << count << " of " << path << " differs";
        ++mismatches;
      }
      ++values;
      free(utf8);
      free(bytes);
    }
    free(stored);
    std::string past;
    uint32_t pastType;
    EXPECT_EQ(reg.EnumValue(key, static_cast<uint32_t>(count), &past, &pastType, &past), kErrorNoMoreItems) << path;
    std::set<std::string> listedKeys;
    std::string sub;
    for (uint32_t i = 0; reg.EnumKey(key, i, &sub) == kErrorSuccess; ++i) listedKeys.insert(sub);
    reg.CloseKey(key);
    hive_node_h* children = hivex_node_children(h, node);
    std::set<std::string> storedKeys;
    std::vector<std::pair<hive_node_h, std::string>> next;
    for (size_t i = 0; children && children[i]; ++i) {
      char* utf8 = hivex_node_name(h, children[i]);
      storedKeys.insert(EngineName(utf8));
      next.push_back({children[i], path + "\\" + EngineName(utf8)});
      free(utf8);
    }
    free(children);
    if (listedKeys != storedKeys) {
      ADD_FAILURE() << "the subkeys of " << path << " differ";
      ++mismatches;
    }
    for (const auto& [child, childPath] : next) walk(child, childPath);
  };
  // The root of the hive lists CurrentControlSet besides the stored keys.
  hive_node_h* top = hivex_node_children(h, hivex_root(h));
  for (size_t i = 0; top && top[i]; ++i) {
    char* utf8 = hivex_node_name(h, top[i]);
    walk(top[i], EngineName(utf8));
    free(utf8);
  }
  free(top);
  hivex_close(h);
  EXPECT_EQ(mismatches, 0u);
  EXPECT_GT(keys, 20000u);
  EXPECT_GT(values, 50000u);
}

TEST(OfflineRegistryCache, KeysLookedUpBeforeFollowTheirCreationAndRemoval) {
  OfflineTree tree;
  tree.AddHive("SYSTEM", "Windows/System32/config/SYSTEM");
  std::string error;
  auto opened = OpenInstallationRegistry(tree.Root(), "", &error);
  ASSERT_TRUE(opened) << error;
  IRegistry& reg = *opened->registry;
  const std::string inner = "SYSTEM\\CurrentControlSet\\Services\\TalvorProbe\\Parameters";
  // Missing before: the key and the part of the path that leads to it.
  EXPECT_FALSE(KeyExists(reg, kHkeyLocalMachine, inner));
  EXPECT_FALSE(KeyExists(reg, kHkeyLocalMachine, "SYSTEM\\CurrentControlSet\\Services\\TalvorProbe"));
  KeyHandle made = 0;
  bool created = false;
  ASSERT_EQ(reg.CreateKey(kHkeyLocalMachine, inner, &made, &created), kErrorSuccess);
  EXPECT_TRUE(created);
  ASSERT_EQ(reg.SetValue(made, "ServiceDll", kRegSz, std::string("probe.dll") + '\0'), kErrorSuccess);
  reg.CloseKey(made);
  EXPECT_TRUE(KeyExists(reg, kHkeyLocalMachine, inner));
  std::string data;
  EXPECT_TRUE(ReadValue(reg, kHkeyLocalMachine, inner, "servicedll", &data));
  EXPECT_EQ(data, std::string("probe.dll") + '\0');
  EXPECT_TRUE(KeyExists(reg, kHkeyLocalMachine, "system\\controlset001\\services\\talvorprobe\\parameters"));
  // Removed after: neither the key nor what was below it is found again.
  ASSERT_EQ(reg.DeleteKeyTree(kHkeyLocalMachine, "SYSTEM\\CurrentControlSet\\Services\\TalvorProbe"), kErrorSuccess);
  EXPECT_FALSE(KeyExists(reg, kHkeyLocalMachine, inner));
  EXPECT_FALSE(KeyExists(reg, kHkeyLocalMachine, "SYSTEM\\CurrentControlSet\\Services\\TalvorProbe"));
  const auto services = Subkeys(reg, kHkeyLocalMachine, "SYSTEM\\CurrentControlSet\\Services");
  EXPECT_FALSE(services.empty());
  EXPECT_EQ(std::count(services.begin(), services.end(), "TalvorProbe"), 0);
}

TEST(OfflineRegistryCache, KeysWhoseNamesDifferOnlyInATrailByteAreNotTakenForEachOther) {
  OfflineTree tree;
  const std::string system = tree.AddHive("SYSTEM", "Windows/System32/config/SYSTEM");
  {
    HiveEditor editor(system);
    editor.Key("Probe\\\xE4\xB8\x84");  // GBK 0x81 0x41
    editor.Save();
  }
  std::string error;
  auto opened = OpenInstallationRegistry(tree.Root(), "", &error);
  ASSERT_TRUE(opened) << error;
  IRegistry& reg = *opened->registry;
  // The second bytes are 'A' and 'a': the same ASCII letter up to case.
  const std::string stored = "SYSTEM\\Probe\\\x81\x41", other = "SYSTEM\\Probe\\\x81\x61";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_TRUE(KeyExists(reg, kHkeyLocalMachine, stored));
    EXPECT_FALSE(KeyExists(reg, kHkeyLocalMachine, other));
    EXPECT_FALSE(KeyExists(reg, kHkeyLocalMachine, other + "\\Below"));
  }
}

}  // namespace

// The hive image reads exactly what hivex reads: every key and value of the
// real hives, names with non-ASCII characters, big-data values; and where a
// hive is damaged it declines, so that the offline registry shows what hivex
// shows.
#include <gtest/gtest.h>
#include <hivex.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>

#include "platform/codepage.h"
#include "platform/machine/offline/hive_image.h"
#include "platform/machine/offline/hive_recovery.h"
#include "platform/machine/offline/offline_open.h"
#include "offline_tree.h"

namespace {

using namespace offline_test;
using namespace talvor::platform;
using talvor::machine::offline::HiveDataToEngine;
using talvor::machine::offline::HiveImage;
using talvor::machine::offline::HiveName;
using talvor::machine::offline::HiveNameToUtf8;
using talvor::machine::offline::MemoryFile;
using talvor::machine::offline::OpenInstallationRegistry;
using talvor::machine::offline::ReadHiveWithLogs;
using talvor::machine::offline::RecoveredHive;

// The copy through memcpy allows any offset, aligned or not. It takes the host's byte order, so it
// reads hive fields correctly on a little-endian machine. There is no bounds check: the caller
// must know that four bytes follow `at`.
uint32_t Get32(const std::string& bytes, size_t at) {
  uint32_t v;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}
void Put32(std::string* bytes, size_t at, uint32_t v) { std::memcpy(&(*bytes)[at], &v, 4); }
void Put16(std::string* bytes, size_t at, uint16_t v) { std::memcpy(&(*bytes)[at], &v, 2); }

// Has to run after the last change to the first 0x1FC bytes. With a stale checksum the hive could
// be refused as a whole, and a test would no longer reach the damage it planted.
void Reseal(std::string* hive) {
  uint32_t sum = 0;
  for (size_t i = 0; i < 0x1FC; i += 4) sum ^= Get32(*hive, i);
  Put32(hive, 0x1FC, sum);
}

// A declined read is no difference: the image may leave a question to hivex, but may not answer it
// otherwise. Tests of sound hives must therefore check that `declined` is false, or a hive that
// was hardly compared would pass.
struct Comparison {
  size_t keys = 0, values = 0;
  bool declined = false;  // the image left some read (or the whole hive) to hivex
  std::vector<std::string> differences;
};

// Walks the hive in `bytes` from the root through hivex and through the
// image side by side: the same subkey and value handles in the same order,
// the same names (UTF-8 bytes), times, types and data. Wherever the image
// answers, its answer must be hivex's.
Comparison CompareWithHivex(const std::string& bytes) {
  Comparison result;
  HiveImage image;
  // When the image refuses the whole hive, there is nothing to compare: both counts stay zero and
  // the differences stay empty.
  if (!image.Load(bytes.data(), bytes.size())) {
    result.declined = true;
    return result;
  }
  MemoryFile file;
  std::string error;
  if (!file.Create(bytes, &error)) {
    result.differences.push_back(error);
    return result;
  }
  // hivex opens hives by path, which is why the bytes are put into a MemoryFile. Flags of 0 ask
  // for a read-only open without the tolerance of HIVEX_OPEN_UNSAFE.
  hive_h* h = hivex_open(file.Path().c_str(), 0);
  if (!h) {
    result.differences.push_back("hivex does not open a hive the image reads");
    return result;
  }
  if (image.Root() != hivex_root(h)) result.differences.push_back("the roots differ");
  auto differ = [&](const std::string& what) {
    // At most 20 differences are kept, so that a hive read wrongly throughout does not flood the
    // output. The walk and its counts go on regardless.
    if (result.differences.size() < 20) result.differences.push_back(what);
  };
  std::string scratch;
  // A std::function, because the lambda has to call itself. The recursion follows the subkeys
  // hivex lists, so a list the image declines does not end the comparison of what lies below it.
  std::function<void(hive_node_h, const std::string&)> walk = [&](hive_node_h node, const std::string& path) {
    ++result.keys;
    int64_t stamp = 0;
    if (!image.KeyTimestamp(node, &stamp)) result.declined = true;
    else if (stamp != hivex_node_timestamp(h, node)) differ("time of " + path);

    hive_value_h* values = hivex_node_values(h, node);
    std::vector<hive_value_h> imageValues;
    if (!image.Values(node, &imageValues)) {
      result.declined = true;
    } else {
      std::vector<hive_value_h> stored;
      for (size_t i = 0; values && values[i]; ++i) stored.push_back(values[i]);
      // hivex returns null when it cannot read the list, and otherwise an array ended by a zero.
      // An image that answers where hivex fails counts as a difference, even if its own list is
      // empty.
      if (!values || stored != imageValues) differ("values of " + path);
    }
    for (size_t i = 0; values && values[i]; ++i) {
      ++result.values;
      char* name = hivex_value_key(h, values[i]);
      HiveName imageName;
      if (!image.ValueName(values[i], &imageName)) result.declined = true;
      else if (!name || HiveNameToUtf8(imageName) != name) differ("a value name in " + path);
      hive_type type;
      size_t size = 0;
      char* data = hivex_value_value(h, values[i], &type, &size);
      uint32_t imageType = 0;
      const char* imageData = nullptr;
      size_t imageSize = 0;
      // Data spread over several segments cannot be pointed to in place and is put together in
      // `scratch`. The buffer is shared by all calls of the walk, so the bytes are compared at
      // once, before the next call can overwrite them.
      if (!image.ValueData(values[i], &imageType, &imageData, &imageSize, &scratch)) result.declined = true;
      else if (!data || imageType != static_cast<uint32_t>(type) || std::string(imageData, imageSize) != std::string(data, size))
        differ("the data of value " + std::string(name ? name : "?") + " in " + path);
      // What hivex returns here was allocated with malloc and belongs to the caller. Freeing null
      // is allowed, so failed reads need no branch of their own.
      free(name);
      free(data);
    }
    free(values);

    hive_node_h* children = hivex_node_children(h, node);
    std::vector<hive_node_h> imageChildren;
    if (!image.Children(node, &imageChildren)) {
      result.declined = true;
    } else {
      std::vector<hive_node_h> stored;
      for (size_t i = 0; children && children[i]; ++i) stored.push_back(children[i]);
      if (!children || stored != imageChildren) differ("subkeys of " + path);
    }
    for (size_t i = 0; children && children[i]; ++i) {
      char* name = hivex_node_name(h, children[i]);
      HiveName imageName;
      if (!image.KeyName(children[i], &imageName)) result.declined = true;
      else if (!name || HiveNameToUtf8(imageName) != name) differ("a subkey name in " + path);
      // A subkey whose name hivex cannot read is not entered, since the offline registry reaches
      // keys by name.
      if (name) walk(children[i], path + "\\" + name);
      free(name);
    }
    free(children);
  };
  walk(image.Root(), "");
  hivex_close(h);
  return result;
}

TEST(HiveImage, EveryRealHiveReadsAsHivexReadsIt) {
  struct Case {
    const char* hive;
    size_t keys, values;  // at least
  };
  // The numbers are lower bounds. They make sure that the walk went through a hive of real size,
  // since a walk that ended at the root would also report no differences.
  for (const Case& c : {Case{"SYSTEM", 20000, 50000}, Case{"NTUSER.DAT", 1000, 3000},
                        Case{"UsrClass.dat", 5000, 10000}, Case{"ntuser_software_partial", 5000, 15000}}) {
    SCOPED_TRACE(c.hive);
    const Comparison result = CompareWithHivex(ReadAll(CachedHive(c.hive)));
    EXPECT_FALSE(result.declined);
    for (const std::string& difference : result.differences) ADD_FAILURE() << difference;
    EXPECT_GE(result.keys, c.keys);
    EXPECT_GE(result.values, c.values);
  }
}

TEST(HiveImage, TheClassesHiveRecoveredFromItsLogsReadsAsHivexReadsIt) {
  OfflineTree tree;
  const std::string hive = tree.AddHive("UsrClass.dat", "UsrClass.dat");
  tree.AddHive("UsrClass.dat.LOG1", "UsrClass.dat.LOG1");
  tree.AddHive("UsrClass.dat.LOG2", "UsrClass.dat.LOG2");
  RecoveredHive recovered;
  std::string error;
  ASSERT_TRUE(ReadHiveWithLogs(hive, &recovered, &error)) << error;
  // Without this check the test could pass on the hive file alone, with nothing taken from the
  // logs, and would say nothing about a recovered image.
  ASSERT_TRUE(recovered.replay.Applied());
  const Comparison result = CompareWithHivex(recovered.image);
  EXPECT_FALSE(result.declined);
  for (const std::string& difference : result.differences) ADD_FAILURE() << difference;
  EXPECT_GT(result.keys, 5000u);
}

// A hive of format 1.5 with a key "Probe" holding subkeys (ASCII, Latin-1
// and UTF-16 names), values of every storage (inline, in a cell, in
// big-data segments) and non-ASCII value names; the handles of its parts
// for the damaged variants below.
struct ProbeHive {
  std::string bytes;
  // A handle of hivex is the offset of the record's cell in the file, so the tests add field
  // offsets to it: the cell size is at +0 and the signature at +4. The handles stay valid after
  // the new bin is appended, because nothing before it moves.
  hive_node_h probe = 0, plain = 0, latin = 0, wide = 0;
  hive_value_h text = 0, number = 0, blob = 0, big = 0;
  size_t bigList = 0;     // the big-data record's segment list
  std::string bigData;    // what the big value holds
};

constexpr const char* kLatinKey = "Caf\xC3\xA9";          // "Café": stored compressed
constexpr const char* kWideKey = "\xE9\x94\xAE\xE7\x9B\x98";  // "键盘": stored as UTF-16
constexpr const char* kLatinValue = "Wert-\xC3\xA4";      // "Wert-ä"
constexpr const char* kWideValue = "\xE5\x80\xBC";        // "值"
constexpr size_t kSegment = 16344;                        // data held by one segment

const ProbeHive& Probe() {
  // Built once, at the first call, and shared by the tests below, which is why it is const and the
  // damaged variants work on copies. Errors are thrown because ASSERT macros cannot be used in a
  // function that returns a value.
  static const ProbeHive probe = [] {
    ProbeHive p;
    OfflineTree tree;
    const std::string path = tree.AddHive("NTUSER.DAT", "probe.dat");
    {
      // The editor is saved and closed in a block of its own, so that hivex then opens the
      // finished file.
      HiveEditor editor(path);
      editor.Key(std::string("Probe\\Plain"));
      editor.Key(std::string("Probe\\") + kLatinKey);
      editor.Key(std::string("Probe\\") + kWideKey);
      editor.Text("Probe", "Text", "C:\\probe.exe");
      editor.Dword("Probe", "Number", 7);
      editor.Raw("Probe", "Blob", hive_t_REG_BINARY, std::string(100, 'b'));
      // Eight bytes are enough, as only the value's record is wanted. Its length and data offset
      // are overwritten below so that it refers to the big-data record.
      editor.Raw("Probe", "Big", hive_t_REG_BINARY, std::string(8, 'x'));
      editor.Text("Probe", kLatinValue, "l");
      editor.Text("Probe", kWideValue, "w");
      editor.Save();
    }
    hive_h* h = hivex_open(path.c_str(), 0);
    if (!h) throw std::runtime_error("cannot open the probe hive");
    p.probe = hivex_node_get_child(h, hivex_root(h), "Probe");
    p.plain = hivex_node_get_child(h, p.probe, "Plain");
    p.latin = hivex_node_get_child(h, p.probe, kLatinKey);
    p.wide = hivex_node_get_child(h, p.probe, kWideKey);
    p.text = hivex_node_get_value(h, p.probe, "Text");
    p.number = hivex_node_get_value(h, p.probe, "Number");
    p.blob = hivex_node_get_value(h, p.probe, "Blob");
    p.big = hivex_node_get_value(h, p.probe, "Big");
    hivex_close(h);
    p.bytes = ReadAll(path);
    if (!p.probe || !p.plain || !p.latin || !p.wide || !p.text || !p.number || !p.blob || !p.big)
      throw std::runtime_error("the probe hive lacks a part");

    // A new bin at the end: a big-data record, its segment list and three
    // segments (each cell 8 bytes longer than the data it holds), then a
    // free cell to the end of the bin.
    // (in place of the unused space a hive file may carry past its bins)
    const size_t bin = 0x1000 + Get32(p.bytes, 0x28);
    p.bytes.resize(bin);
    // The bin has room for its 32-byte header, two cells of 16 bytes and three of 16352: together
    // 49120 of 49152 bytes, which leaves a free cell of 32.
    const size_t binSize = 0xC000;
    std::string added(binSize, '\0');
    std::memcpy(&added[0], "hbin", 4);
    Put32(&added, 4, static_cast<uint32_t>(bin - 0x1000));
    Put32(&added, 8, binSize);
    const size_t db = 0x20, list = 0x30, first = 0x40, cell = kSegment + 8;
    // A negative size marks a cell in use and a positive one a free cell. The size counts its own
    // four bytes.
    Put32(&added, db, static_cast<uint32_t>(-16));
    std::memcpy(&added[db + 4], "db", 2);
    Put16(&added, db + 6, 3);
    Put32(&added, db + 8, static_cast<uint32_t>(bin + list - 0x1000));
    Put32(&added, list, static_cast<uint32_t>(-16));
    // This makes 33688 bytes: two full segments and 1000 bytes of the third, so that a reader has
    // to stop inside a segment.
    const size_t length = 2 * kSegment + 1000;
    for (size_t s = 0; s < 3; ++s) {
      const size_t at = first + s * cell;
      Put32(&added, at, static_cast<uint32_t>(-static_cast<int32_t>(cell)));
      // Offsets stored in a hive count from the end of the base block, hence the 0x1000 taken off
      // here and in the other references.
      Put32(&added, list + 4 + 4 * s, static_cast<uint32_t>(bin + at - 0x1000));
      for (size_t i = 0; i < kSegment; ++i) {
        // The pattern repeats after 251 bytes, which does not divide the segment size. The three
        // segments start with 0, 203 and 155, so segments read twice or in the wrong order give
        // different data.
        const char byte = static_cast<char>((s * kSegment + i) * 7 % 251);
        added[at + 4 + i] = byte;
        // The third segment is filled to its end, but the expected data stops at the value's
        // length. A reader that took whole segments would return too much.
        if (p.bigData.size() < length) p.bigData.push_back(byte);
      }
      std::memset(&added[at + 4 + kSegment], 0xEE, 4);  // the segment's last bytes hold no data
    }
    const size_t used = first + 3 * cell;
    Put32(&added, used, static_cast<uint32_t>(binSize - used));
    p.bytes += added;
    // The count of bin bytes must take in the new bin, or the big-data record would lie outside
    // the hive.
    Put32(&p.bytes, 0x28, static_cast<uint32_t>(p.bytes.size() - 0x1000));
    Put32(&p.bytes, 0x18, 5);  // format 1.5: big data is read
    Put32(&p.bytes, p.big + 8, static_cast<uint32_t>(length));
    Put32(&p.bytes, p.big + 12, static_cast<uint32_t>(bin + db - 0x1000));
    p.bigList = bin + list;
    // Comes last, because the format and the count of bin bytes are both covered by the checksum.
    Reseal(&p.bytes);
    return p;
  }();
  return probe;
}

// Reads one value in three ways: from the image directly, through hivex, and through the registry
// of an installation. The last shows that binary data reaches a caller unchanged.
TEST(HiveImage, BigDataValuesReadWholeFromTheirSegments) {
  const ProbeHive& p = Probe();
  HiveImage image;
  ASSERT_TRUE(image.Load(p.bytes.data(), p.bytes.size()));
  uint32_t type = 0;
  const char* data = nullptr;
  size_t size = 0;
  std::string scratch;
  ASSERT_TRUE(image.ValueData(p.big, &type, &data, &size, &scratch));
  EXPECT_EQ(type, static_cast<uint32_t>(hive_t_REG_BINARY));
  EXPECT_EQ(std::string(data, size), p.bigData);
  // hivex reads the same bytes, and so does the registry of an installation.
  const Comparison result = CompareWithHivex(p.bytes);
  EXPECT_FALSE(result.declined);
  for (const std::string& difference : result.differences) ADD_FAILURE() << difference;

  OfflineTree tree;
  tree.AddHive("SYSTEM", "Windows/System32/config/SYSTEM");
  // The probe hive takes the place of SOFTWARE, so its key "Probe" is found below
  // HKEY_LOCAL_MACHINE as "SOFTWARE\Probe".
  tree.AddFile("Windows/System32/config/SOFTWARE", p.bytes);
  std::string error;
  auto opened = OpenInstallationRegistry(tree.Root(), "", &error);
  ASSERT_TRUE(opened) << error;
  KeyHandle key = 0;
  ASSERT_EQ(opened->registry->OpenKey(kHkeyLocalMachine, "SOFTWARE\\Probe", kKeyRead, &key), kErrorSuccess);
  std::string got;
  ASSERT_EQ(opened->registry->QueryValue(key, "Big", &type, &got), kErrorSuccess);
  EXPECT_EQ(got, p.bigData);
  opened->registry->CloseKey(key);
}

TEST(HiveImage, NonAsciiNamesAreStoredBothWaysAndReadAsTheEngineWritesThem) {
  const ProbeHive& p = Probe();
  HiveImage image;
  ASSERT_TRUE(image.Load(p.bytes.data(), p.bytes.size()));
  HiveName latin, wide;
  ASSERT_TRUE(image.KeyName(p.latin, &latin));
  ASSERT_TRUE(image.KeyName(p.wide, &wide));
  // Both stored forms are met: one byte per character, and UTF-16.
  EXPECT_EQ(latin.encoding, HiveName::Encoding::kLatin1);
  // The stored form has one byte, E9, for the last letter, where UTF-8 has the two bytes C3 A9.
  // The name is built from pointer and size, as a name in a hive has no terminator.
  EXPECT_EQ(std::string(latin.bytes, latin.size), "Caf\xE9");
  EXPECT_EQ(wide.encoding, HiveName::Encoding::kUtf16);
  EXPECT_EQ(HiveNameToUtf8(latin), kLatinKey);
  EXPECT_EQ(HiveNameToUtf8(wide), kWideKey);

  OfflineTree tree;
  tree.AddHive("SYSTEM", "Windows/System32/config/SYSTEM");
  tree.AddFile("Windows/System32/config/SOFTWARE", p.bytes);
  std::string error;
  auto opened = OpenInstallationRegistry(tree.Root(), "", &error);
  ASSERT_TRUE(opened) << error;
  IRegistry& reg = *opened->registry;
  KeyHandle key = 0;
  ASSERT_EQ(reg.OpenKey(kHkeyLocalMachine, "SOFTWARE\\Probe", kKeyRead, &key), kErrorSuccess);
  // The registry gives names in GBK, so the expected ones are converted. The set leaves the order
  // of enumeration out of this check; CompareWithHivex compares the order.
  std::set<std::string> subkeys;
  std::string name;
  for (uint32_t i = 0; reg.EnumKey(key, i, &name) == kErrorSuccess; ++i) subkeys.insert(name);
  EXPECT_EQ(subkeys, (std::set<std::string>{"Plain", Utf8ToGbk(kLatinKey), Utf8ToGbk(kWideKey)}));
  // Found by name in any case of their ASCII letters, and their values by theirs.
  KeyHandle child = 0;
  EXPECT_EQ(reg.OpenKey(key, Utf8ToGbk("CAF\xC3\xA9"), kKeyRead, &child), kErrorSuccess);
  reg.CloseKey(child);
  EXPECT_EQ(reg.OpenKey(key, Utf8ToGbk(kWideKey), kKeyRead, &child), kErrorSuccess);
  reg.CloseKey(child);
  uint32_t type = 0;
  std::string data;
  EXPECT_EQ(reg.QueryValue(key, Utf8ToGbk("WERT-\xC3\xA4"), &type, &data), kErrorSuccess);
  // The explicit length keeps the terminator in the expected string. The text is UTF-16 in the
  // hive and arrives as one byte for the letter and one for the terminator.
  EXPECT_EQ(data, std::string("l\0", 2));
  EXPECT_EQ(reg.QueryValue(key, Utf8ToGbk(kWideValue), &type, &data), kErrorSuccess);
  EXPECT_EQ(data, std::string("w\0", 2));
  reg.CloseKey(key);
}

// What the offline registry shows of a key and everything below it: the
// values as EnumValue lists them (with its result code), the subkeys by name.
struct Listing {
  // Tells a key that could not be opened from one that is merely empty. Two default listings are
  // equal, which covers a key that neither side can reach.
  bool present = false;
  std::vector<std::string> values;  // "rc name type data"
  std::map<std::string, Listing> subkeys;
  bool operator==(const Listing& o) const {
    return present == o.present && values == o.values && subkeys == o.subkeys;
  }
};

std::string ValueLine(long rc, const std::string& name, uint32_t type, const std::string& data) {
  return std::to_string(rc) + " " + name + " " + std::to_string(type) + " " + data;
}

// With a depth of 2, as used below, this lists the key, its subkeys and their subkeys; at depth 0
// values are listed but subkeys are not.
Listing ListRegistry(IRegistry& reg, KeyHandle key, int depth) {
  Listing listing;
  listing.present = true;
  std::string name, data;
  uint32_t type = 0;
  for (uint32_t i = 0;; ++i) {
    const long rc = reg.EnumValue(key, i, &name, &type, &data);
    if (rc == kErrorNoMoreItems) break;
    // A failed read is recorded by its code alone, as name and data mean nothing then, and it ends
    // the list. ListHivex stops at the same point, so the two remain comparable.
    listing.values.push_back(rc == kErrorSuccess ? ValueLine(rc, name, type, data) : std::to_string(rc));
    if (rc != kErrorSuccess) break;
  }
  for (uint32_t i = 0; depth > 0 && reg.EnumKey(key, i, &name) == kErrorSuccess; ++i) {
    KeyHandle child = 0;
    if (reg.OpenKey(key, name, kKeyRead, &child) != kErrorSuccess) continue;
    listing.subkeys[name] = ListRegistry(reg, child, depth - 1);
    reg.CloseKey(child);
  }
  return listing;
}

// The same read straight through hivex, opened as the offline registry
// opens a hive (recovering what it can from one hivex rejects).
Listing ListHivex(hive_h* h, hive_node_h node, int depth) {
  Listing listing;
  listing.present = true;
  hive_value_h* values = hivex_node_values(h, node);
  for (size_t i = 0; values && values[i]; ++i) {
    char* name = hivex_value_key(h, values[i]);
    // A value whose name cannot be read is passed over without a trace, so the registry is
    // expected to leave it out too and still show the values after it.
    if (!name) continue;
    hive_type type;
    size_t size = 0;
    char* data = hivex_value_value(h, values[i], &type, &size);
    if (!data) {
      listing.values.push_back(std::to_string(kErrorInvalidData));
      free(name);
      break;
    }
    // Names and data go through the conversions to the engine's form, so that both listings hold
    // the same bytes for the same value.
    listing.values.push_back(ValueLine(kErrorSuccess, Utf8ToGbk(name), static_cast<uint32_t>(type),
                                       HiveDataToEngine(static_cast<uint32_t>(type), data, size)));
    free(name);
    free(data);
  }
  free(values);
  hive_node_h* children = depth > 0 ? hivex_node_children(h, node) : nullptr;
  for (size_t i = 0; children && children[i]; ++i) {
    char* name = hivex_node_name(h, children[i]);
    if (!name) continue;
    // If two subkeys have the same name, emplace keeps the first one.
    listing.subkeys.emplace(Utf8ToGbk(name), ListHivex(h, children[i], depth - 1));
    free(name);
  }
  free(children);
  return listing;
}

TEST(HiveImage, DamagedHivesAreLeftToHivexAndShowWhatHivexShows) {
  const ProbeHive& p = Probe();
  struct Damage {
    const char* what;
    std::function<void(std::string*)> patch;
  };
  // The patches use fixed places in the records. In a key: subkey count at +0x18, subkey list at
  // +0x20, value count at +0x28, name length at +0x4C and name at +0x50. In a value: data length
  // at +8 and data offset at +12. In a subkey list: kind at +4 and first entry at +8. A data
  // length with its top bit set means inline data, so 0x80000008 claims 8 bytes in a field of 4.
  const std::vector<Damage> damages = {
      {"more subkeys counted than listed", [&](std::string* b) { Put32(b, p.probe + 0x18, Get32(*b, p.probe + 0x18) + 1); }},
      {"a subkey list entry outside the bins",
       [&](std::string* b) { Put32(b, Get32(*b, p.probe + 0x20) + 0x1000 + 8, 0x7FFFFFF0); }},
      {"a subkey list of no known kind", [&](std::string* b) { std::memcpy(&(*b)[Get32(*b, p.probe + 0x20) + 0x1000 + 4], "zz", 2); }},
      {"a value list longer than its cell", [&](std::string* b) { Put32(b, p.probe + 0x28, 4000); }},
      {"a value record with a bad signature", [&](std::string* b) { std::memcpy(&(*b)[p.text + 4], "vx", 2); }},
      {"inline data longer than four bytes", [&](std::string* b) { Put32(b, p.number + 8, 0x80000008u); }},
      {"data longer than its cell and no big-data record", [&](std::string* b) { Put32(b, p.blob + 8, 0x10000); }},
      {"a key name longer than its cell", [&](std::string* b) { Put16(b, p.plain + 0x4C, 0x2000); }},
      {"a UTF-16 key name with a lone surrogate",
       [&](std::string* b) {
         // Clearing the flag 0x20 declares the name to be UTF-16. It then has a length of 2 bytes,
         // one unit, and D800 is the first half of a pair whose second half is missing.
         Put16(b, p.plain + 0x06, static_cast<uint16_t>(Get32(*b, p.plain + 0x06) & ~0x20u));
         Put16(b, p.plain + 0x4C, 2);
         Put16(b, p.plain + 0x50, 0xD800);
       }},
      {"a big-data segment outside the bins", [&](std::string* b) { Put32(b, p.bigList + 8, 0x7FFFFFF0); }},
      // The image declines the big value's data only after it read its name.
      {"big-data records in a hive of a format before them", [&](std::string* b) { Put32(b, 0x18, 3); }},
      {"a subkey that is a value record", [&](std::string* b) { std::memcpy(&(*b)[p.latin + 4], "vk", 2); }},
      {"a key record too short for its fields",
       [&](std::string* b) {
         // The key's cell cut to 8 bytes, the rest of it a free cell.
         const int32_t length = -static_cast<int32_t>(Get32(*b, p.plain));
         // Cell sizes must still add up to the bin, or the damage would be a broken bin and not a
         // short record. So the bytes cut off become a free cell of their own.
         Put32(b, p.plain, static_cast<uint32_t>(-8));
         Put32(b, p.plain + 8, static_cast<uint32_t>(length - 8));
       }},
      {"a subkey record at the very end too short for its fields",
       [&](std::string* b) {
         // The free cell ending the last bin gives its last 8 bytes to a key
         // record, which the first subkey entry then names.
         const size_t end = b->size();
         // The search starts behind the header of the last bin and goes from cell to cell by the
         // absolute value of each size. It ends with `last` at the free cell of 32 bytes, which
         // then shrinks to 24 to make room for the 8-byte record. Reading that record's fields
         // would run past the end of the file.
         size_t cell = end - 0xC000 + 0x20, last = cell;
         for (; cell < end; cell += static_cast<size_t>(std::abs(static_cast<int32_t>(Get32(*b, cell))))) last = cell;
         Put32(b, last, static_cast<uint32_t>(end - 8 - last));
         Put32(b, end - 8, static_cast<uint32_t>(-8));
         std::memcpy(&(*b)[end - 4], "nk", 2);
         Put32(b, Get32(*b, p.probe + 0x20) + 0x1000 + 8, static_cast<uint32_t>(end - 8 - 0x1000));
       }},
      {"a value record too short for its fields",
       [&](std::string* b) {
         const int32_t length = -static_cast<int32_t>(Get32(*b, p.text));
         Put32(b, p.text, static_cast<uint32_t>(-8));
         Put32(b, p.text + 8, static_cast<uint32_t>(length - 8));
       }},
      {"a cell past the bins the base block counts",
       [&](std::string* b) {
         // The last bin stays in the file, but the base block no longer counts it. The blob's data
         // offset then names a cell that exists there and yet lies outside the hive.
         Put32(b, 0x28, Get32(*b, 0x28) - 0xC000);
         Put32(b, p.blob + 12, static_cast<uint32_t>(b->size() - 0xC000 + 0x20 - 0x1000));
       }},
      {"a bin whose own offset is wrong", [&](std::string* b) { Put32(b, b->size() - 0xC000 + 4, 0); }},
      {"a cell size that is no multiple of four", [&](std::string* b) { Put32(b, b->size() - 0xC000 + 0x20, static_cast<uint32_t>(-18)); }},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    std::string bytes = p.bytes;
    damage.patch(&bytes);
    Reseal(&bytes);
    const Comparison compared = CompareWithHivex(bytes);
    // The image must notice the damage and decline somewhere, and what it does answer must still
    // agree with hivex. Either one alone would not be enough.
    EXPECT_TRUE(compared.declined);
    for (const std::string& difference : compared.differences) ADD_FAILURE() << difference;

    OfflineTree tree;
    tree.AddHive("SYSTEM", "Windows/System32/config/SYSTEM");
    const std::string software = tree.AddFile("Windows/System32/config/SOFTWARE", bytes);
    std::string error;
    auto opened = OpenInstallationRegistry(tree.Root(), "", &error);
    ASSERT_TRUE(opened) << error;
    Listing shown;
    KeyHandle key = 0;
    if (opened->registry->OpenKey(kHkeyLocalMachine, "SOFTWARE\\Probe", kKeyRead, &key) == kErrorSuccess) {
      shown = ListRegistry(*opened->registry, key, 2);
      opened->registry->CloseKey(key);
    }
    Listing expected;
    // Opening for writing loads the hive, and the file stays as it is until a commit, so this can
    // be done while the installation is open. The tolerant mode is tried second, for a hive that
    // the strict one rejects.
    hive_h* h = hivex_open(software.c_str(), HIVEX_OPEN_WRITE);
    if (!h) h = hivex_open(software.c_str(), HIVEX_OPEN_WRITE | HIVEX_OPEN_UNSAFE);
    if (h) {
      hive_node_h probe = hivex_node_get_child(h, hivex_root(h), "Probe");
      if (probe) expected = ListHivex(h, probe, 2);
      hivex_close(h);
    }
    // This also holds when neither side finds the key, as both listings are then in their default
    // state.
    EXPECT_TRUE(shown == expected);
    // The image gave the hive over to hivex.
    if (auto* hive = opened->hives->Get(software)) EXPECT_FALSE(hive->ReadsFromImage());
  }
}

TEST(HiveImage, ASoundHiveIsReadFromTheImageUntilItIsChanged) {
  OfflineTree tree;
  const std::string system = tree.AddHive("SYSTEM", "Windows/System32/config/SYSTEM");
  std::string error;
  auto opened = OpenInstallationRegistry(tree.Root(), "", &error);
  ASSERT_TRUE(opened) << error;
  IRegistry& reg = *opened->registry;
  auto* hive = opened->hives->Get(system);
  ASSERT_NE(hive, nullptr);
  KeyHandle key = 0;
  // CurrentControlSet is a link that a running Windows creates, so the registry has to find the
  // control set it stands for in the offline hive.
  ASSERT_EQ(reg.OpenKey(kHkeyLocalMachine, "SYSTEM\\CurrentControlSet\\Services", kKeyRead, &key), kErrorSuccess);
  std::string name;
  ASSERT_EQ(reg.EnumKey(key, 0, &name), kErrorSuccess);
  EXPECT_TRUE(hive->ReadsFromImage());
  // A change goes through hivex; what was read before reads the same after.
  ASSERT_EQ(reg.SetValue(key, "TalvorProbe", kRegSz, "x"), kErrorSuccess);
  // The handle was opened while the image was in use and has to keep working after the switch. The
  // first subkey must also stay the same, so that an enumeration under way is not disturbed by a
  // write.
  EXPECT_FALSE(hive->ReadsFromImage());
  std::string first;
  ASSERT_EQ(reg.EnumKey(key, 0, &first), kErrorSuccess);
  EXPECT_EQ(first, name);
  uint32_t type = 0;
  std::string data;
  EXPECT_EQ(reg.QueryValue(key, "TalvorProbe", &type, &data), kErrorSuccess);
  // The value was set without a terminator and comes back without one: the data is returned as it
  // was stored, not completed.
  EXPECT_EQ(data, "x");
  reg.CloseKey(key);
}

}  // namespace

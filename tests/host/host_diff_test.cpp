/*
 * Checks that two scans are compared by what their items are, how the differences are shown, and
 * how saved scans are read back. A scan here is a list of JSON objects that each carry a
 * reference; DiffScans pairs them by it, and DiffText and DiffJson render the result. ReadScanFile
 * is exercised separately through a temporary file.
 */
#include "host_diff.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace talvor_host {
namespace {

Json ItemNamed(const std::string& name, const std::string& data) {
  Json item = {{"ticked", 1}, {"id", 1}, {"groupCode", "O4"}, {"name", name}, {"data", data},
               {"rootKey", 0x80000002u}, {"keyPath", "SOFTWARE\\Run"}, {"level", 3}};
  // Computed last, once the other fields are in place. Copies edited later in the tests carry this
  // reference along, which is what pairs them with their original.
  item["ref"] = RefOfJson(item);
  return item;
}

TEST(DiffScans, PairsItemsByReferenceNotById) {
  Json kept = ItemNamed("kept", "k.exe"), gone = ItemNamed("gone", "g.exe"), changed = ItemNamed("changed", "c.exe");
  Json added = ItemNamed("added", "a.exe"), keptLater = kept, changedLater = changed;
  keptLater["id"] = 7;  // ids shift from scan to scan
  keptLater["keyLastWrite"] = "2020-01-01T00:00:00Z";
  changedLater["data"] = "evil.exe";
  changedLater["ticked"] = 0;
  // The second list is in another order, so pairing by position would fail. "kept" differs in id
  // and keyLastWrite, yet neither counts as a change.
  const ScanDiff diff = DiffScans({kept, gone, changed}, {added, changedLater, keptLater});
  ASSERT_EQ(diff.added.size(), 1u);
  EXPECT_EQ(diff.added[0]["name"], "added");
  ASSERT_EQ(diff.removed.size(), 1u);
  EXPECT_EQ(diff.removed[0]["name"], "gone");
  ASSERT_EQ(diff.changed.size(), 1u);
  ASSERT_EQ(diff.changed[0].changes.size(), 2u);
  EXPECT_EQ(diff.changed[0].changes[0].field, "ticked");
  EXPECT_EQ(diff.changed[0].changes[1].field, "data");
  const std::string text = DiffText(diff);
  EXPECT_NE(text.find("           data: c.exe -> evil.exe\n"), std::string::npos) << text;
  EXPECT_NE(text.find("1 new, 1 removed, 1 changed.\n"), std::string::npos) << text;
  EXPECT_EQ(DiffJson(diff)["changed"][0]["changes"][1]["new"], "evil.exe");
  EXPECT_TRUE(DiffScans({kept}, {keptLater}).Empty());
}

TEST(DiffScans, ShowsControlCharactersOfChangesEscaped) {
  Json before = ItemNamed("x", "a"), after = before;
  // The newline must come out as the four characters \x0A, or the rest of the value would start a
  // line that looks like an item of its own.
  after["data"] = "b\nO4 - fake";
  EXPECT_NE(DiffText(DiffScans({before}, {after})).find("b\\x0AO4 - fake"), std::string::npos);
}

TEST(ReadScanFile, AcceptsArraysAndProfileObjectsAndRefusesOtherFiles) {
  const std::string path = testing::TempDir() + "/scan.json";
  struct Case {
    const char* text;
    bool ok;
    size_t items;
  } cases[] = {{"[]", true, 0},
               {"[{\"groupCode\":\"O4\",\"name\":\"a\"}]", true, 1},
               {"{\"Alice\":[{\"groupCode\":\"O4\",\"name\":\"a\"}],\"Bob\":[]}", true, 1},
               {"not json", false, 0},
               {"[1, 2]", false, 0},
               {"{\"a\": 1}", false, 0}};
  for (const Case& c : cases) {
    std::ofstream(path) << c.text;
    std::vector<Json> items;
    std::string error;
    EXPECT_EQ(ReadScanFile(path, &items, &error), c.ok) << c.text;
    EXPECT_EQ(items.size(), c.items) << c.text;
    if (!c.ok) EXPECT_NE(error.find("is not a scan"), std::string::npos) << error;
    // In a file keyed by profile, each item takes the key it was listed under. Bob's empty list
    // adds nothing.
    if (c.items && std::string(c.text)[0] == '{') EXPECT_EQ(items[0]["profile"], "Alice");
  }
  std::remove(path.c_str());
  // With the file gone, the same path has to give a different error from the one for unsuitable
  // content.
  std::vector<Json> items;
  std::string error;
  EXPECT_FALSE(ReadScanFile(path, &items, &error));
  EXPECT_NE(error.find("cannot read"), std::string::npos);
}

}  // namespace
}  // namespace talvor_host

// A Run-module scan of an offline installation through the engine's exports,
// checked against RegRipper's listing of the same user hive.
#include <gtest/gtest.h>

#include "platform/machine/offline/offline_machine.h"
#include "platform/platform.h"
#include "offline_tree.h"
#include "talvor/talvor.h"

namespace {

using namespace offline_test;

// A host window that answers every message with 0 (never asks to stop).
intptr_t QuietHost(void*, unsigned int, uintptr_t, intptr_t) { return 0; }

TEST(OfflineScan, RunModuleListsTheUsersRunValuesAsRegRipperDoes) {
  OfflineTree tree;
  tree.AddStandard();
  std::string error;
  auto platform = talvor::machine::OpenOfflineInstallation(tree.Root(), "", &error);
  ASSERT_TRUE(platform) << error;
  auto previous = talvor::platform::Install(std::move(platform));
  int window = 0;
  EngSetHostProc(&QuietHost);
  EngLoad(&window, TALVOR_MODULE_RUN);
  EngSetHostProc(nullptr);
  std::vector<std::pair<std::string, std::string>> found;
  uint32_t position = 0;
  HIJACK_INFO* item = nullptr;
  while (EngGetNext(&position, &item) && item) found.push_back({item->name.str, item->data.str});
  talvor::platform::Install(std::move(previous));

  std::string out = Capture("regripper -r " + ShellQuote(CachedHive("NTUSER.DAT")) + " -p run 2>&1");
  const std::string label = "\n  Sidebar - ";
  size_t at = out.find(label);
  ASSERT_NE(at, std::string::npos) << out;
  size_t start = at + label.size();
  std::string data = out.substr(start, out.find('\n', start) - start);
  bool listed = false;
  for (const auto& f : found) {
    if (f.first == "Sidebar") {
      listed = true;
      EXPECT_EQ(f.second, data);
    }
  }
  EXPECT_TRUE(listed) << "the scan found " << found.size() << " items";
}

}  // namespace

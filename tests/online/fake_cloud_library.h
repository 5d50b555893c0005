// A scripted cloud query library behind a fake helper-library table: it logs
// every call in order, can lack entry points, refuse queries, entries or
// posts, and answers each post with prepared results.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "online/cloud_interface.h"
#include "platform/platform.h"
#include "tests/support/forwarding_platform.h"

namespace talvor::testing {

struct FakeCloud {
  // Script.
  bool present = true;
  std::set<std::string> missing;  // entry points the library lacks
  bool createFails = false;
  bool postFails = false;
  std::set<std::string> refusedMd5;            // entries refused by SmartQueryAddEntry
  std::deque<std::vector<SMART_QUERY_RESULT>> answers;  // results of each successful post

  // Record.
  std::vector<std::string> calls;  // "Load", "Create", "SetNetTimeout", "AddEntry", "Post",
                                   // "EnumNext", "Close", "Free" and every other entry point
  std::string loadedPath;
  SMART_QUERY_PARAM param{};
  std::vector<SMART_QUERY_ENTRY> entries;
  std::vector<size_t> postSizes;   // entries added since the previous post, per post
  void* postContext = nullptr;
  uint32_t postReserved1 = 99, postReserved2 = 99;
  uint32_t timeout = 0;
  size_t sinceLastPost = 0;
  int openLibraries = 0;

  size_t Count(const std::string& call) const {
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
  }
};

namespace fake_detail {

inline FakeCloud* g_fake = nullptr;
inline std::vector<SMART_QUERY_RESULT> g_current;  // results left of the latest post

inline std::string Narrow(const char16_t* text, size_t capacity) {
  std::string out;
  for (size_t i = 0; i < capacity && text[i]; ++i) out += static_cast<char>(text[i]);
  return out;
}

inline SmartHandle TALVOR_CDECL Create(const SMART_QUERY_PARAM* param) {
  g_fake->calls.push_back("Create");
  g_fake->param = *param;
  return g_fake->createFails ? nullptr : reinterpret_cast<SmartHandle>(0x5151);
}
inline int TALVOR_CDECL SetNetTimeout(SmartHandle, uint32_t ms) {
  g_fake->calls.push_back("SetNetTimeout");
  g_fake->timeout = ms;
  return 1;
}
inline int TALVOR_CDECL AddEntry(SmartHandle, const SMART_QUERY_ENTRY* entry) {
  g_fake->calls.push_back("AddEntry");
  if (g_fake->refusedMd5.count(Narrow(entry->md5, 34))) return 0;
  g_fake->entries.push_back(*entry);
  ++g_fake->sinceLastPost;
  return 1;
}
inline int TALVOR_CDECL Post(SmartHandle, uint32_t r1, uint32_t r2, void* context) {
  g_fake->calls.push_back("Post");
  g_fake->postSizes.push_back(g_fake->sinceLastPost);
  g_fake->sinceLastPost = 0;
  g_fake->postContext = context;
  g_fake->postReserved1 = r1;
  g_fake->postReserved2 = r2;
  if (g_fake->postFails) return 0;
  g_current.clear();
  if (!g_fake->answers.empty()) {
    g_current = g_fake->answers.front();
    g_fake->answers.pop_front();
    std::reverse(g_current.begin(), g_current.end());
  }
  return 1;
}
inline int TALVOR_CDECL EnumNext(SmartHandle, SMART_QUERY_RESULT* result) {
  g_fake->calls.push_back("EnumNext");
  if (g_current.empty()) return 0;
  *result = g_current.back();
  g_current.pop_back();
  return 1;
}
inline int TALVOR_CDECL Close(SmartHandle) {
  g_fake->calls.push_back("Close");
  return 1;
}
// Any other entry point: logged, never expected.
inline int TALVOR_CDECL Other() {
  g_fake->calls.push_back("Other");
  return 0;
}

class FakeHelpers : public platform::IHelperLibraries {
 public:
  platform::LibraryHandle Load(const std::string& path) override {
    g_fake->calls.push_back("Load");
    g_fake->loadedPath = path;
    if (!g_fake->present) return 0;
    ++g_fake->openLibraries;
    return 77;
  }
  void* GetProc(platform::LibraryHandle library, const std::string& name) override {
    if (library != 77 || g_fake->missing.count(name)) return nullptr;
    if (name == "SmartQueryCreate") return reinterpret_cast<void*>(&Create);
    if (name == "SmartQuerySetNetTimeout") return reinterpret_cast<void*>(&SetNetTimeout);
    if (name == "SmartQueryAddEntry") return reinterpret_cast<void*>(&AddEntry);
    if (name == "SmartQueryPost") return reinterpret_cast<void*>(&Post);
    if (name == "SmartQueryEnumNext") return reinterpret_cast<void*>(&EnumNext);
    if (name == "SmartQueryClose") return reinterpret_cast<void*>(&Close);
    return reinterpret_cast<void*>(&Other);
  }
  void Free(platform::LibraryHandle library) override {
    g_fake->calls.push_back("Free");
    if (library == 77) --g_fake->openLibraries;
  }
};

class OverridePlatform : public ForwardingPlatform {
 public:
  explicit OverridePlatform(std::unique_ptr<platform::IPlatform> inner) : ForwardingPlatform(std::move(inner)) {}
  platform::IHelperLibraries& Helpers() override { return m_helpers; }

 private:
  FakeHelpers m_helpers;
};

}  // namespace fake_detail

// Installs a platform that keeps `inner` for everything but the helper
// libraries, which come from `fake`, for the scope of a test.
class ScopedFakeCloud {
 public:
  ScopedFakeCloud(FakeCloud* fake, std::unique_ptr<platform::IPlatform> inner) {
    fake_detail::g_fake = fake;
    fake_detail::g_current.clear();
    m_previous = platform::Install(std::make_unique<fake_detail::OverridePlatform>(std::move(inner)));
  }
  ~ScopedFakeCloud() {
    platform::Install(std::move(m_previous));
    fake_detail::g_fake = nullptr;
    fake_detail::g_current.clear();
  }
  ScopedFakeCloud(const ScopedFakeCloud&) = delete;
  ScopedFakeCloud& operator=(const ScopedFakeCloud&) = delete;

 private:
  std::unique_ptr<platform::IPlatform> m_previous;
};

// A result record as the library fills it.
inline SMART_QUERY_RESULT Result(const std::string& md5, uint32_t verdict,
                                 const std::u16string& description = u"",
                                 const std::u16string& marker = u"") {
  SMART_QUERY_RESULT result;
  std::memset(&result, 0, sizeof result);
  for (size_t i = 0; i < md5.size() && i < 33; ++i) result.md5[i] = static_cast<char16_t>(md5[i]);
  std::copy_n(description.data(), std::min<size_t>(description.size(), 259), result.description);
  std::copy_n(marker.data(), std::min<size_t>(marker.size(), 51), result.marker);
  result.verdict = verdict;
  return result;
}

}  // namespace talvor::testing

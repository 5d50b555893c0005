// Shared pieces of the plug-in tests: the places, class registrations on a
// machine builder, a Libclsid.dat maker, and a scan that owns what it found.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../startup/run_test_support.h"
#include "library/md5.h"
#include "system/file_facts.h"
#include "scanners/browser/plugins/clsid_module.h"

namespace talvor::testing {

inline const std::string kBhoKey = kHelperObjectsKey;
inline const std::string kToolbars = kToolbarKey;
inline const std::string kHooks = kSearchHooksKey;

// A Libclsid.dat image holding `body` (records separated by CR LF).
inline std::string LibclsidImage(const std::string& body) { return LibRunImage(body); }

// The shipped Libclsid.dat, as the build made it from data/Libclsid.txt.
inline std::string ShippedLibclsid() {
  std::ifstream in(std::string(TALVOR_HOME_DIR) + "/Libclsid.dat", std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The MD5 text of some bytes, as the detail line shows it.
inline std::string Md5Hex(const std::string& bytes) {
  uint8_t digest[16];
  Md5(bytes.data(), bytes.size(), digest);
  return DigestToHex(digest);
}

// Records found by one plug-in scan; destroyed with the object.
struct PluginScan {
  explicit PluginScan(CClsidModule& module) { module.Load(result.items); }
  // The first record of the class (any case) under `root` (0: any root).
  HIJACK_INFO* Find(const std::string& classId, platform::RootKey root = 0) const {
    for (HIJACK_INFO* item : result.items)
      if (EqualsNoCase(Text(item->clsid), classId) && (root == 0 || item->rootKey == root)) return item;
    return nullptr;
  }
  size_t Size() const { return result.items.size(); }
  std::vector<HIJACK_INFO*>& Items() { return result.items; }
  ScanResult result;
};

}  // namespace talvor::testing

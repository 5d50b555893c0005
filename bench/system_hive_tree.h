// An offline installation made of the real SYSTEM hive of the test data
// (Windows/System32/config/SYSTEM below a temporary folder) with a copy of the
// engine's home folder beside it; removed again at exit.
#pragma once

#include <stdlib.h>

#include <string>

namespace bench_tree {

struct SystemHiveTree {
  std::string root;    // the installation's drive
  std::string system;  // the hive file
  std::string home;    // the engine's folder
  SystemHiveTree() {
    char pattern[] = "/tmp/talvor-bench-XXXXXX";
    root = mkdtemp(pattern);
    const std::string config = root + "/Windows/System32/config";
    home = root + "/engine-home";
    const std::string cmd = "mkdir -p '" + config + "' '" + home + "' && xz -dc '" TALVOR_TESTDATA_DIR
                            "/hives/SYSTEM.xz' > '" + config + "/SYSTEM' && cp -a '" TALVOR_HOME_DIR "/.' '" +
                            home + "/'";
    if (::system(cmd.c_str()) != 0) abort();
    system = config + "/SYSTEM";
  }
  ~SystemHiveTree() { ::system(("rm -rf '" + root + "'").c_str()); }
  SystemHiveTree(const SystemHiveTree&) = delete;
  SystemHiveTree& operator=(const SystemHiveTree&) = delete;
};

inline SystemHiveTree& Shared() {
  static SystemHiveTree tree;
  return tree;
}

}  // namespace bench_tree

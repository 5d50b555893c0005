// Machine directories for the whole-process benchmarks of file-heavy scans:
// Run values whose files exist, each file of a given size, written straight
// to disk (a builder in memory would hold every file's bytes at once).
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace talvor::bench {

struct FileHeavyMachine {
  std::string dir;                      // the machine directory
  std::vector<std::string> hostFiles;   // the Run values' files on the host, in value order
};

// A machine with `count` Run values under HKLM, each naming its own file of
// `fileBytes` pseudo-random bytes below C:\Program Files\Heavy. The
// directory is made once below `cacheRoot` and reused while its files stay.
inline FileHeavyMachine MakeFileHeavyMachine(const std::string& cacheRoot, int count, uint64_t fileBytes) {
  namespace fs = std::filesystem;
  FileHeavyMachine machine;
  machine.dir = cacheRoot + "/run-" + std::to_string(count) + "x" + std::to_string(fileBytes);
  const std::string folder = machine.dir + "/drive_c/Program Files/Heavy";
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/tool%05d.exe", i);
    machine.hostFiles.push_back(folder + name);
  }
  const std::string done = machine.dir + "/complete";
  if (fs::exists(done)) return machine;
  fs::remove_all(machine.dir);
  fs::create_directories(folder);
  fs::create_directories(machine.dir + "/registry");
  std::ofstream(machine.dir + "/machine.json")
      << "{\"os\": {\"platformId\": 2, \"major\": 5, \"minor\": 1, \"build\": 2600, \"servicePack\": \"\"},"
         " \"windowsDirectory\": \"C:\\\\WINDOWS\"}\n";
  fs::create_directories(machine.dir + "/drive_c/WINDOWS/system32");
  std::ofstream reg(machine.dir + "/registry/10-run.reg", std::ios::binary);
  reg << "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run]\r\n";
  std::mt19937_64 random(static_cast<uint64_t>(count) * 7919 + fileBytes);
  std::vector<uint64_t> words(fileBytes / 8 + 1);
  for (int i = 0; i < count; ++i) {
    char value[96];
    std::snprintf(value, sizeof value, "\"Tool%05d\"=\"C:\\\\Program Files\\\\Heavy\\\\tool%05d.exe /quiet\"\r\n", i, i);
    reg << value;
    for (uint64_t& word : words) word = random();
    std::ofstream(machine.hostFiles[static_cast<size_t>(i)], std::ios::binary)
        .write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(fileBytes));
  }
  reg.close();
  std::ofstream(done) << "ok\n";
  return machine;
}

}  // namespace talvor::bench

// Offline Windows installations built from the real test hives in a fresh
// temporary folder, plus the tools the tests check them with.
#pragma once

#include <hivex.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

namespace offline_test {

// Quotes text for the shell: nothing inside single quotes is special except the quote itself, so
// each inner quote closes the string, adds an escaped quote and reopens it. The text a'b becomes
// 'a'\''b', and an empty text becomes '', which still counts as one argument.
inline std::string ShellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// Runs a shell command and returns what it printed on stdout.
inline std::string Capture(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run " + command);
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  int rc = pclose(pipe);
  // pclose returns a wait status, not an exit code. An exit code comes out as 0 to 255, and a
  // command ended by a signal gives -1.
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

// A file that cannot be opened gives an empty string, the same as an empty file; use Exists to
// tell them apart.
inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces earlier contents. The parent folder must already exist; AddFile creates it first.
inline void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline bool Exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a symbolic link counts as existing even when its target does
  // not.
  return lstat(path.c_str(), &st) == 0;
}

// A decompressed copy of a test hive, made once per test program.
inline std::string CachedHive(const std::string& name) {
  struct Cache {
    std::map<std::string, std::string> files;
    std::string folder;
    // The cache is a function-local static, so this runs at program exit. An empty folder name
    // means no hive was ever asked for.
    ~Cache() {
      if (!folder.empty()) Capture("rm -rf " + ShellQuote(folder));
    }
  };
  static Cache cache;
  auto it = cache.files.find(name);
  if (it != cache.files.end()) return it->second;
  if (cache.folder.empty()) {
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable array rather
    // than a string literal.
    char pattern[] = "/tmp/talvor-hives-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    cache.folder = pattern;
  }
  std::string out = cache.folder + "/" + name;
  std::string source = std::string(TALVOR_TESTDATA_DIR) + "/hives/" + name + ".xz";
  int status = 0;
  Capture("xz -dc " + ShellQuote(source) + " > " + ShellQuote(out), &status);
  if (status != 0) throw std::runtime_error("cannot decompress " + source);
  // Recorded only after xz succeeded, so a failed attempt is never handed out as a finished hive.
  cache.files[name] = out;
  return out;
}

// Owns one temporary folder from construction to destruction; the paths it returns are of no use
// once the tree is gone.
class OfflineTree {
 public:
  OfflineTree() {
    char pattern[] = "/tmp/talvor-offline-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    m_root = pattern;
  }
  ~OfflineTree() { Capture("rm -rf " + ShellQuote(m_root)); }
  // A copy would name the same folder, and the first destructor to run would delete it under the
  // other.
  OfflineTree(const OfflineTree&) = delete;
  OfflineTree& operator=(const OfflineTree&) = delete;

  const std::string& Root() const { return m_root; }
  std::string Path(const std::string& relative) const { return m_root + "/" + relative; }

  // A copy of the test hive `hive` (e.g. "SYSTEM") at `relative` below the root.
  std::string AddHive(const std::string& hive, const std::string& relative) {
    // The cached hive is read and written out as a new file, so edits made in one tree do not
    // reach the cache or other trees.
    return AddFile(relative, ReadAll(CachedHive(hive)));
  }
  std::string AddFile(const std::string& relative, const std::string& bytes) {
    std::string path = Path(relative);
    // Cuts the file name off to get the folder. The root itself contains a slash, so rfind always
    // finds one.
    Capture("mkdir -p " + ShellQuote(path.substr(0, path.rfind('/'))));
    WriteAll(path, bytes);
    return path;
  }
  void AddFolder(const std::string& relative) { Capture("mkdir -p " + ShellQuote(Path(relative))); }

  // The usual tree: SYSTEM, the partial SOFTWARE hive and one user
  // "vibranium" with NTUSER.DAT and UsrClass.dat (the real names' folders).
  void AddStandard(bool withSoftware = true) {
    AddHive("SYSTEM", "Windows/System32/config/SYSTEM");
    if (withSoftware) AddHive("ntuser_software_partial", "Windows/System32/config/SOFTWARE");
    AddHive("NTUSER.DAT", "Users/vibranium/NTUSER.DAT");
    AddHive("UsrClass.dat", "Users/vibranium/AppData/Local/Microsoft/Windows/UsrClass.dat");
  }

 private:
  std::string m_root;
};

// Direct changes to a hive file through hivex, to prepare fixtures (keys and
// values the real hives do not have). Names and texts are UTF-8.
class HiveEditor {
 public:
  explicit HiveEditor(const std::string& path) : m_path(path) {
    // hivex holds changes in memory until a commit, so without Save the file stays as it was and
    // the destructor drops the edits.
    m_hive = hivex_open(path.c_str(), HIVEX_OPEN_WRITE);
    if (!m_hive) throw std::runtime_error("cannot open " + path);
  }
  ~HiveEditor() {
    if (m_hive) hivex_close(m_hive);
  }
  // Walks down from the root and adds each key that is missing. Empty parts are skipped, so a
  // leading or doubled backslash does no harm and an empty path gives the root.
  hive_node_h Key(const std::string& path) {
    hive_node_h node = hivex_root(m_hive);
    std::stringstream parts(path);
    std::string part;
    while (std::getline(parts, part, '\\')) {
      if (part.empty()) continue;
      hive_node_h child = hivex_node_get_child(m_hive, node, part.c_str());
      if (!child) child = hivex_node_add_child(m_hive, node, part.c_str());
      if (!child) throw std::runtime_error("cannot add key " + part);
      node = child;
    }
    return node;
  }
  // Stores the text with a two-byte terminator that counts towards the value's length: "A" becomes
  // 41 00 00 00.
  HiveEditor& Text(const std::string& key, const std::string& name, const std::string& utf8,
                   hive_type type = hive_t_REG_SZ) {
    std::string bytes;
    // ASCII and the few non-ASCII texts the tests use go in as UTF-16LE.
    std::u16string wide = Utf8ToUtf16(utf8);
    for (char16_t c : wide) {
      bytes += static_cast<char>(c & 0xFF);
      bytes += static_cast<char>(c >> 8);
    }
    bytes += std::string(2, '\0');
    return Raw(key, name, type, bytes);
  }
  HiveEditor& Dword(const std::string& key, const std::string& name, uint32_t value) {
    std::string bytes(4, '\0');
    // Lowest byte first, as REG_DWORD is stored: 0x12345678 becomes 78 56 34 12.
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
    return Raw(key, name, hive_t_REG_DWORD, bytes);
  }
  // Text and Dword both end here. The key is created when needed, and returning the editor lets
  // calls be chained.
  HiveEditor& Raw(const std::string& key, const std::string& name, hive_type type,
                  const std::string& bytes) {
    hive_node_h node = Key(key);
    // hive_set_value takes non-const pointers, hence the local copies, which must live until the
    // call returns.
    std::string k = name, v = bytes;
    hive_set_value value{&k[0], type, v.size(), v.empty() ? nullptr : &v[0]};
    if (hivex_node_set_value(m_hive, node, &value, 0) != 0)
      throw std::runtime_error("cannot set value " + name);
    return *this;
  }
  void Save() {
    if (hivex_commit(m_hive, m_path.c_str(), 0) != 0) throw std::runtime_error("commit failed");
  }

  static std::u16string Utf8ToUtf16(const std::string& utf8) {
    std::u16string out;
    for (size_t i = 0; i < utf8.size();) {
      unsigned char c = static_cast<unsigned char>(utf8[i]);
      uint32_t cp;
      int extra;
      // The top bits of the lead byte give the number of following bytes, each adding six bits. E5
      // 80 BC has lead bits 5, then 00 and 3C, which makes U+503C.
      if (c < 0x80) { cp = c; extra = 0; }
      else if ((c >> 5) == 6) { cp = c & 0x1F; extra = 1; }
      else if ((c >> 4) == 14) { cp = c & 0x0F; extra = 2; }
      else { cp = c & 0x07; extra = 3; }
      // The length check stops a sequence cut off at the end of the text from reading past it.
      for (int j = 1; j <= extra && i + j < utf8.size(); ++j)
        cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + j]) & 0x3F);
      i += extra + 1;
      if (cp >= 0x10000) {
        // Above U+FFFF a surrogate pair is needed: U+1F600 less 0x10000 is 0xF600, which splits
        // into 0x3D and 0x200 and gives D83D DE00.
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (cp >> 10));
        out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
      } else {
        out += static_cast<char16_t>(cp);
      }
    }
    return out;
  }

 private:
  std::string m_path;
  hive_h* m_hive = nullptr;
};

}  // namespace offline_test

/*
 * Collects the facts of a made-up Windows machine through chained calls and writes them out as a
 * directory that OpenMachine can open. The calls only record, in a JSON object and in lists of
 * registry entries, files and engine files, and set m_dirty; Build turns the records into host
 * files, and Open builds first and then opens the result. The directories are temporary and vanish
 * with the builder, so it must outlive the use of any path or platform it gave out. ScopedPlatform
 * installs a platform for the length of a scope.
 */
#include "platform/machine/machine_builder.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "platform/codepage.h"
#include "platform/machine/machine_platform.h"
#include "platform/machine/machine_state.h"
#include "platform/machine/reg_file.h"
#include "platform/machine/unicode_text.h"

namespace talvor::machine {
namespace {

// Makes each prefix in turn: "/a/b/c" gives "/a", "/a/b" and "/a/b/c". The search starts at 1 to
// pass over the leading slash. Results of mkdir are ignored because existing folders are normal;
// in WriteOrThrow a real failure shows up as a failed write.
void MakeDirs(const std::string& path) {
  for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
    mkdir(path.substr(0, at).c_str(), 0755);
    if (at == std::string::npos) break;
  }
}

// The path must contain a slash, otherwise the whole path would be made as a folder.
void WriteOrThrow(const std::string& path, const std::string& bytes) {
  MakeDirs(path.substr(0, path.find_last_of('/')));
  if (!WriteFileAtomically(path, bytes)) throw std::runtime_error("cannot write " + path);
}

// The next backslash at or after `from` that separates names: the second
// byte of a GBK character may be 0x5C too.
size_t NextSeparator(const std::string& path, size_t from) {
  // `from` must be the start of a character, or the pairs are read out of step. For the bytes 0x81
  // 0x5C 0x5C the result is 2: the first two form one character. A lead byte at the very end
  // counts as a single byte.
  for (size_t i = from; i < path.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(path[i]);
    if (c >= 0x81 && c <= 0xFE && i + 1 < path.size())
      ++i;
    else if (c == '\\')
      return i;
  }
  return std::string::npos;
}

// "C:\\a\\b" -> "<dir>/drive_c/a/b" (names as UTF-8 on the host).
std::string HostPathOf(const std::string& dir, const std::string& windowsPath) {
  if (windowsPath.size() < 3 || windowsPath[1] != ':' || windowsPath[2] != '\\')
    throw std::invalid_argument("MachineBuilder: not a full Windows path: " + windowsPath);
  // Lower-cased so that "C:" and "c:" lead to the same host folder; the names after it keep their
  // case.
  char letter = static_cast<char>(LowerAscii(windowsPath.substr(0, 1))[0]);
  std::string host = dir + "/drive_" + std::string(1, letter);
  size_t start = 3;
  // The bound is inclusive so that "C:\" (start 3, size 3) passes once with an empty part and
  // yields the drive folder itself. Empty and "." parts add nothing: "C:\a\\.\b" becomes
  // drive_c/a/b.
  while (start <= windowsPath.size()) {
    size_t at = NextSeparator(windowsPath, start);
    std::string part = windowsPath.substr(start, at == std::string::npos ? std::string::npos : at - start);
    // Would let the host path climb out of the drive's folder.
    if (part == "..") throw std::invalid_argument("MachineBuilder: \"..\" in " + windowsPath);
    if (!part.empty() && part != ".") host += "/" + platform::GbkToUtf8(part);
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return host;
}

// Callback for nftw. remove() deletes files and empty folders alike; a non-zero result ends the
// walk.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

// An empty path names the root itself, without a trailing backslash.
std::string KeyName(platform::RootKey root, const std::string& path) {
  std::string name = RootLongName(root);
  return path.empty() ? name : name + "\\" + path;
}

}  // namespace

// mkdtemp replaces the X's in place, so the pattern is a writable string and afterwards holds the
// real name. An empty TMPDIR counts as unset. The machine and the engine's home are siblings,
// which keeps engine files out of the machine's directory.
MachineBuilder::MachineBuilder() : m_json(nlohmann::json::object()) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/talvor-machine-XXXXXX";
  if (!mkdtemp(&pattern[0])) throw std::runtime_error("MachineBuilder: cannot make " + pattern);
  m_base = pattern;
  m_dir = m_base + "/machine";
  m_home = m_base + "/home";
  mkdir(m_dir.c_str(), 0755);
  mkdir(m_home.c_str(), 0755);
}

MachineBuilder::~MachineBuilder() {
  // FTW_DEPTH visits a folder after its contents, since only an empty one can be removed. FTW_PHYS
  // does not follow symbolic links, so nothing outside the tree is deleted.
  if (!m_base.empty()) nftw(m_base.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

MachineBuilder& MachineBuilder::Os(uint32_t platformId, uint32_t major, uint32_t minor,
                                   uint32_t build, const std::string& servicePack) {
  // Replaces the whole "os" object, including anything set there earlier through Json.
  m_json["os"] = {{"platformId", platformId}, {"major", major}, {"minor", minor},
                  {"build", build}, {"servicePack", platform::GbkToUtf8(servicePack)}};
  m_dirty = true;
  return *this;
}

MachineBuilder& MachineBuilder::UserName(const std::string& name) {
  m_json["userName"] = platform::GbkToUtf8(name);
  m_dirty = true;
  return *this;
}

MachineBuilder& MachineBuilder::ComputerName(const std::string& name) {
  m_json["computerName"] = platform::GbkToUtf8(name);
  m_dirty = true;
  return *this;
}

MachineBuilder& MachineBuilder::Env(const std::string& name, const std::string& value) {
  m_json["environment"][platform::GbkToUtf8(name)] = platform::GbkToUtf8(value);
  m_dirty = true;
  return *this;
}

MachineBuilder& MachineBuilder::SpecialFolder(uint32_t csidl, const std::string& windowsPath) {
  // JSON object keys are text, so the number 7 is stored as "7". A second call for the same folder
  // replaces the first.
  m_json["specialFolders"][std::to_string(csidl)] = platform::GbkToUtf8(windowsPath);
  m_dirty = true;
  return *this;
}

MachineBuilder& MachineBuilder::Key(platform::RootKey root, const std::string& path) {
  // The false marks an entry without a value; Build then makes the key's block and nothing in it.
  m_registry.push_back({root, path, false, std::string(), 0, std::string()});
  m_dirty = true;
  return *this;
}

// The bytes are stored as given, terminators included. Naming a value also creates its key, so a
// Key call beforehand is not needed.
MachineBuilder& MachineBuilder::Value(platform::RootKey root, const std::string& path,
                                      const std::string& name, uint32_t type,
                                      const std::string& bytes) {
  m_registry.push_back({root, path, true, name, type, bytes});
  m_dirty = true;
  return *this;
}

MachineBuilder& MachineBuilder::String(platform::RootKey root, const std::string& path,
                                       const std::string& name, const std::string& text,
                                       uint32_t type) {
  // Registry strings are stored with their terminating null: "ab" becomes three bytes.
  return Value(root, path, name, type, text + std::string(1, '\0'));
}

MachineBuilder& MachineBuilder::Dword(platform::RootKey root, const std::string& path,
                                      const std::string& name, uint32_t value) {
  std::string bytes(4, '\0');
  // Lowest byte first, as the registry stores it: 0x12345678 becomes 78 56 34 12.
  for (int k = 0; k < 4; ++k) bytes[k] = static_cast<char>((value >> (8 * k)) & 0xFF);
  return Value(root, path, name, platform::kRegDword, bytes);
}

MachineBuilder& MachineBuilder::File(const std::string& windowsPath, const std::string& bytes,
                                     uint32_t attributes) {
  HostPathOf(m_dir, windowsPath);  // refuses malformed paths now, where the test wrote them
  m_files.push_back({windowsPath, false, bytes, attributes});
  m_dirty = true;
  return *this;
}

MachineBuilder& MachineBuilder::Folder(const std::string& windowsPath) {
  HostPathOf(m_dir, windowsPath);
  m_files.push_back({windowsPath, true, std::string(), 0});
  m_dirty = true;
  return *this;
}

MachineBuilder& MachineBuilder::DenyFileAccess(const std::string& windowsPath) {
  // push_back turns the still absent entry into an array on first use; the other lists in m_json
  // start the same way.
  m_json["deniedFiles"].push_back(platform::GbkToUtf8(windowsPath));
  m_dirty = true;
  return *this;
}

MachineBuilder& MachineBuilder::DenyKeyAccess(platform::RootKey root, const std::string& path) {
  m_json["deniedKeys"].push_back(platform::GbkToUtf8(KeyName(root, path)));
  m_dirty = true;
  return *this;
}

MachineBuilder& MachineBuilder::EngineFile(const std::string& name, const std::string& bytes) {
  // Names may contain subfolders, but ".." is refused anywhere in them so that the file stays
  // below the home folder.
  if (name.empty() || name.find("..") != std::string::npos)
    throw std::invalid_argument("MachineBuilder: bad engine file name: " + name);
  m_engineFiles.emplace_back(name, bytes);
  m_dirty = true;
  return *this;
}

// Writes the registry side through the calls above, so the values follow the same rules as any
// others. Empty texts leave their value out altogether instead of storing an empty string.
MachineBuilder& MachineBuilder::Service(const std::string& name, const ServiceSpec& spec) {
  const std::string key = std::string("SYSTEM\\CurrentControlSet\\Services\\") + name;
  Key(platform::kHkeyLocalMachine, key);
  Dword(platform::kHkeyLocalMachine, key, "Type", spec.type);
  Dword(platform::kHkeyLocalMachine, key, "Start", spec.start);
  if (!spec.imagePath.empty())
    String(platform::kHkeyLocalMachine, key, "ImagePath", spec.imagePath, platform::kRegExpandSz);
  if (!spec.displayName.empty()) String(platform::kHkeyLocalMachine, key, "DisplayName", spec.displayName);
  if (!spec.description.empty()) String(platform::kHkeyLocalMachine, key, "Description", spec.description);
  if (!spec.serviceDll.empty())
    String(platform::kHkeyLocalMachine, key + "\\Parameters", "ServiceDll", spec.serviceDll,
           platform::kRegExpandSz);
  // With state 1 the service exists only as a registry key and spec.pid is not used.
  if (spec.state != 1)
    m_json["services"].push_back(
        {{"name", platform::GbkToUtf8(name)}, {"state", spec.state}, {"pid", spec.pid}});
  m_dirty = true;
  return *this;
}

MachineBuilder& MachineBuilder::Process(const BuiltProcess& p) {
  nlohmann::json process = {{"pid", p.pid},
                            {"parentPid", p.parentPid},
                            {"imagePath", platform::GbkToUtf8(p.imagePath)},
                            {"commandLine", platform::GbkToUtf8(p.commandLine)},
                            {"owner", platform::GbkToUtf8(p.owner)},
                            {"workingSet", p.workingSet},
                            {"accessDenied", p.accessDenied},
                            {"modules", nlohmann::json::array()}};
  // An empty name leaves the key out, while "modules" is present even when it has no entries.
  if (!p.name.empty()) process["name"] = platform::GbkToUtf8(p.name);
  for (const std::string& module : p.modules) process["modules"].push_back(platform::GbkToUtf8(module));
  m_json["processes"].push_back(process);
  m_dirty = true;
  return *this;
}

// Uses the same registry branch as Service, so a driver and a service of one name share a key.
// Unlike there, the state is recorded whatever its value.
MachineBuilder& MachineBuilder::Driver(const std::string& name, const std::string& imagePath, uint32_t state) {
  const std::string key = "SYSTEM\\CurrentControlSet\\Services\\" + name;
  Dword(platform::kHkeyLocalMachine, key, "Type", 1);
  String(platform::kHkeyLocalMachine, key, "ImagePath", imagePath, platform::kRegExpandSz);
  m_json["drivers"].push_back({{"name", platform::GbkToUtf8(name)}, {"state", state}});
  m_dirty = true;
  return *this;
}

MachineBuilder& MachineBuilder::Tcp(const std::string& localAddress, uint16_t localPort,
                                    const std::string& remoteAddress, uint16_t remotePort, uint32_t state,
                                    uint32_t pid) {
  // Addresses are not converted from GBK, so they must be plain ASCII or UTF-8; json.dump in Build
  // throws on invalid UTF-8.
  m_json["tcp"].push_back({{"localAddress", localAddress},
                           {"localPort", localPort},
                           {"remoteAddress", remoteAddress},
                           {"remotePort", remotePort},
                           {"state", state},
                           {"pid", pid}});
  m_dirty = true;
  return *this;
}

MachineBuilder& MachineBuilder::Udp(const std::string& localAddress, uint16_t localPort, uint32_t pid) {
  m_json["udp"].push_back({{"localAddress", localAddress}, {"localPort", localPort}, {"pid", pid}});
  m_dirty = true;
  return *this;
}

MachineBuilder& MachineBuilder::Json(const std::string& jsonPointer, nlohmann::json value) {
  // Sets any place in machine.json, creating missing parents: "/processes/0/name" changes the
  // first recorded process. Call order matters, as a later call for the same fact overwrites this
  // one.
  m_json[nlohmann::json::json_pointer(jsonPointer)] = std::move(value);
  m_dirty = true;
  return *this;
}

// A changed builder writes all its facts again, over whatever an opened machine did to those
// files. Files written by an earlier call are not removed first.
std::string MachineBuilder::Build() {
  // Unchanged facts are not written again, so that what an opened machine
  // changed survives the next Open().
  if (!m_dirty) return m_dir;
  // A copy, because the file attributes added below are derived from m_files and should not pile
  // up in m_json.
  nlohmann::json json = m_json;
  MakeDirs(m_dir + "/drive_c");  // every built machine has its system drive
  for (const auto& f : m_files) {
    std::string host = HostPathOf(m_dir, f.windowsPath);
    if (f.folder) {
      MakeDirs(host);
      continue;
    }
    WriteOrThrow(host, f.bytes);
    if (f.attributes) json["fileAttributes"][platform::GbkToUtf8(f.windowsPath)] = f.attributes;
  }
  // Engine file names are split like Windows paths, but start at the home folder and have no
  // drive.
  for (const auto& [name, bytes] : m_engineFiles) {
    std::string host = m_home;
    std::string rest = name;
    size_t start = 0;
    while (start <= rest.size()) {
      size_t at = NextSeparator(rest, start);
      std::string part = rest.substr(start, at == std::string::npos ? std::string::npos : at - start);
      if (!part.empty()) host += "/" + platform::GbkToUtf8(part);
      if (at == std::string::npos) break;
      start = at + 1;
    }
    WriteOrThrow(host, bytes);
  }

  // One block per key in the order the keys were first named; a value named
  // twice keeps the last data.
  RegFile reg = NewRegFile(RegFormat::kVersion5, RegEncoding::kUtf16Le);
  // Maps the lower-cased full key name to an index in reg.blocks. Indexes stay valid when the
  // vector grows, pointers would not.
  std::map<std::string, size_t> blocks;
  std::map<std::string, size_t> valueItems;  // key and value name -> item index
  for (const auto& e : m_registry) {
    std::string path = e.path;
    while (!path.empty() && path.back() == '\\') path.pop_back();
    while (!path.empty() && path.front() == '\\') path.erase(0, 1);
    // Case is ignored in the lookup only: "Software\X" and "SOFTWARE\x" share one block, whose
    // header keeps the first spelling.
    std::string id = LowerAscii(KeyName(e.root, path));
    auto it = blocks.find(id);
    if (it == blocks.end()) {
      RegFileBlock block;
      block.root = e.root;
      block.path = path;
      block.header = FormatRegKeyHeader(reg, e.root, path, false);
      reg.blocks.push_back(block);
      it = blocks.emplace(id, reg.blocks.size() - 1).first;
    }
    if (!e.hasValue) continue;
    RegFileItem item;
    item.isValue = true;
    item.value.name = e.name;
    item.value.type = e.type;
    item.value.data = e.bytes;
    item.text = FormatRegValue(reg, item.value);
    auto& items = reg.blocks[it->second].items;
    // emplace leaves an existing entry alone, so for a repeated name it returns the old index and
    // the item there is replaced in place. The line break keeps the two names apart: key "a" with
    // value "bc" must not equal key "ab" with value "c".
    auto named = valueItems.emplace(id + "\n" + LowerAscii(e.name), items.size());
    if (named.second)
      items.push_back(item);
    else
      items[named.first->second] = item;
  }
  // Added after the loop, so that the blank line follows the block's last value.
  for (auto& block : reg.blocks) {
    RegFileItem blank;
    blank.text = reg.newline;
    block.items.push_back(blank);
  }
  WriteOrThrow(m_dir + "/registry/builder.reg", SerializeRegFile(reg));
  WriteOrThrow(m_dir + "/machine.json", json.dump(2) + "\n");
  // Cleared last: if a write above throws, the next call tries again.
  m_dirty = false;
  return m_dir;
}

// Repeated calls without new facts open the same directory again, with the changes made there so
// far. A failure to open becomes an exception carrying OpenMachine's message.
std::unique_ptr<platform::IPlatform> MachineBuilder::Open() {
  Build();
  std::string error;
  auto opened = OpenMachine(m_dir, m_home, &error);
  if (!opened) throw std::runtime_error("MachineBuilder: " + error);
  return opened;
}

ScopedPlatform::ScopedPlatform(std::unique_ptr<platform::IPlatform> platform)
    : m_hadPrevious(platform::IsInstalled()) {
  m_previous = platform::Install(std::move(platform));
}

// Puts back what was installed before. Nested scopes must therefore end in reverse order of their
// creation.
ScopedPlatform::~ScopedPlatform() { platform::Install(std::move(m_previous)); }

// Yields the platform installed now, which inside a nested scope is the inner one.
platform::IPlatform& ScopedPlatform::operator*() { return platform::Get(); }

}  // namespace talvor::machine

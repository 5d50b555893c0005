/*
 * Holds in memory what was changed about a machine and mirrors it in one JSON file. Load comes
 * first: it picks the file, empties the containers and fills them from it. A change then updates
 * its container and calls Save, which writes the whole state anew through WriteFileAtomically, so
 * the file's size, not the change's, sets the cost. Without a file, Save succeeds at once and the
 * same calls work in memory. Lookups compare names exactly, so callers must pass them already in
 * lower case.
 */
#include "platform/machine/machine_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/codepage.h"

namespace talvor::machine {

// `bytes` is replaced only on kOk; with any other result the caller's string keeps its content.
HostFileRead ReadMachineDirFile(const std::string& path, std::string* bytes) {
  // Not following a link and not waiting on a pipe: a file of the machine
  // directory that is a link (to a host file) or a device is never read.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return HostFileRead::kMissing;
    // With O_NOFOLLOW, open reports a link in the last part of the path as ELOOP, which is how a
    // link is told from other failures.
    return errno == ELOOP ? HostFileRead::kNotRegular : HostFileRead::kFailed;
  }
  // The check is made on the open descriptor, not the path, so the file examined is the very one
  // read below.
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return HostFileRead::kNotRegular;
  }
  std::string content;
  // The size only saves reallocations; the loop reads to the end of the file even when it grew
  // meanwhile.
  content.reserve(static_cast<size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return HostFileRead::kFailed;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  bytes->swap(content);
  return HostFileRead::kOk;
}

bool ReadHostFile(const std::string& path, std::string* bytes) {
  return ReadMachineDirFile(path, bytes) == HostFileRead::kOk;
}

bool WriteFileAtomically(const std::string& path, const std::string& bytes) {
  // The temporary file is always a new one: a name already present (a planted
  // link to a host file, a stale temporary) is never opened and written through.
  std::string temp;
  int fd = -1;
  for (unsigned attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    // For process 42 the names tried are "x.tmp-42", then "x.tmp-42-1", up to "x.tmp-42-99".
    temp = path + ".tmp-" + std::to_string(getpid()) + (attempt ? "-" + std::to_string(attempt) : "");
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    // Only a name already taken is worth another attempt; other errors would meet the next name as
    // well.
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      close(fd);
      unlink(temp.c_str());
      return false;
    }
    // write may take fewer bytes than asked, so the next turn goes on from the first unwritten
    // one.
    done += static_cast<size_t>(n);
  }
  // The content is flushed before the rename, so that `path` is not switched to data the disk has
  // yet to receive.
  if (fsync(fd) != 0 || close(fd) != 0) {
    unlink(temp.c_str());
    return false;
  }
  if (rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  return true;
}

bool MachineState::Load(const std::string& dir, std::string* error) {
  m_file = dir.empty() ? std::string() : dir + "/machine-state.json";
  m_grantedKeys.clear();
  m_grantedFiles.clear();
  m_attributes.clear();
  m_services.clear();
  m_endedProcesses.clear();
  if (m_file.empty()) return true;
  std::string bytes;
  switch (ReadMachineDirFile(m_file, &bytes)) {
    case HostFileRead::kOk:
      break;
    case HostFileRead::kMissing:
      return true;  // nothing changed yet
    case HostFileRead::kNotRegular:
      if (error) *error = m_file + ": not a regular file (a link is never followed)";
      return false;
    case HostFileRead::kFailed:
      if (error) *error = m_file + ": cannot be read";
      return false;
  }
  try {
    auto j = nlohmann::json::parse(bytes);
    // A section that is absent reads as empty. This matches Save, which leaves out the services
    // and the ended processes when there are none.
    for (const auto& k : j.value("grantedKeys", nlohmann::json::array()))
      m_grantedKeys.insert(platform::Utf8ToGbk(k.get<std::string>()));
    for (const auto& f : j.value("grantedFiles", nlohmann::json::array()))
      m_grantedFiles.insert(platform::Utf8ToGbk(f.get<std::string>()));
    // items() refers to the object it walks, so the section is kept in a named variable that
    // outlives the loop.
    const nlohmann::json attributes = j.value("fileAttributes", nlohmann::json::object());
    for (const auto& [path, attr] : attributes.items())
      m_attributes[platform::Utf8ToGbk(path)] = attr.get<uint32_t>();
    const nlohmann::json services = j.value("services", nlohmann::json::object());
    // A service without "state" makes at() throw and the file counts as malformed, while a missing
    // "pid" reads as 0.
    for (const auto& [name, live] : services.items())
      m_services[platform::Utf8ToGbk(name)] = {live.at("state").get<uint32_t>(),
                                                live.value("pid", 0u)};
    for (const auto& pid : j.value("endedProcesses", nlohmann::json::array()))
      m_endedProcesses.insert(pid.get<uint32_t>());
  } catch (const std::exception&) {
    // The parser's own message quotes what it read; the file's text is not
    // repeated in messages.
    if (error) *error = m_file + ": malformed state file";
    return false;
  }
  return true;
}

// False leaves `*attributes` as it was, so a caller can set its default beforehand.
bool MachineState::GetAttributes(const std::string& path, uint32_t* attributes) const {
  auto it = m_attributes.find(path);
  if (it == m_attributes.end()) return false;
  *attributes = it->second;
  return true;
}

bool MachineState::Save() {
  if (m_file.empty()) return true;
  // Names are GBK engine text; the file holds them as UTF-8.
  nlohmann::json j;
  j["grantedKeys"] = nlohmann::json::array();
  for (const auto& k : m_grantedKeys) j["grantedKeys"].push_back(platform::GbkToUtf8(k));
  j["grantedFiles"] = nlohmann::json::array();
  for (const auto& f : m_grantedFiles) j["grantedFiles"].push_back(platform::GbkToUtf8(f));
  j["fileAttributes"] = nlohmann::json::object();
  for (const auto& [path, attr] : m_attributes) j["fileAttributes"][platform::GbkToUtf8(path)] = attr;
  if (!m_services.empty()) {
    j["services"] = nlohmann::json::object();
    for (const auto& [name, live] : m_services)
      j["services"][platform::GbkToUtf8(name)] = {{"state", live.state}, {"pid", live.pid}};
  }
  // The set of numbers becomes a JSON array in ascending order.
  if (!m_endedProcesses.empty()) j["endedProcesses"] = m_endedProcesses;
  return WriteFileAtomically(m_file, j.dump(1) + "\n");
}

// A key already granted succeeds without a write. The erase after a failed save therefore takes
// back only what this call inserted, not an earlier grant.
bool MachineState::GrantKey(const std::string& key) {
  if (!m_grantedKeys.insert(key).second) return true;
  if (Save()) return true;
  m_grantedKeys.erase(key);
  return false;
}

bool MachineState::GrantFile(const std::string& path) {
  if (!m_grantedFiles.insert(path).second) return true;
  if (Save()) return true;
  m_grantedFiles.erase(path);
  return false;
}

bool MachineState::SetAttributes(const std::string& path, uint32_t attributes) {
  // The copy of the whole map restores both cases after a failed save: a path that had other
  // attributes and a path that had none.
  auto old = m_attributes;
  m_attributes[path] = attributes;
  if (Save()) return true;
  m_attributes = old;
  return false;
}

bool MachineState::EndProcess(uint32_t pid) {
  if (!m_endedProcesses.insert(pid).second) return true;
  if (Save()) return true;
  m_endedProcesses.erase(pid);
  return false;
}

bool MachineState::ForgetFile(const std::string& path) {
  // With no attributes recorded the file would not change, so it is not written.
  if (m_attributes.erase(path) == 0) return true;
  return Save();
}

// The entry follows the file. If `from` has 1 and `to` has 2, `to` ends with 1 and `from` with
// none.
bool MachineState::MoveFile(const std::string& from, const std::string& to) {
  auto it = m_attributes.find(from);
  if (it == m_attributes.end()) {
    // The moved file has no recorded attributes, so those of the file formerly at `to` must go or
    // they would be taken for its own.
    if (m_attributes.erase(to) == 0) return true;
    return Save();
  }
  // Read out before the erase, which makes the iterator invalid.
  uint32_t attr = it->second;
  m_attributes.erase(it);
  m_attributes[to] = attr;
  return Save();
}

bool MachineState::GetServiceState(const std::string& name, uint32_t* state, uint32_t* pid) const {
  auto it = m_services.find(name);
  if (it == m_services.end()) return false;
  *state = it->second.state;
  *pid = it->second.pid;
  return true;
}

// State and process id are replaced together, and a failed save brings back the earlier pair or
// its absence.
bool MachineState::SetServiceState(const std::string& name, uint32_t state, uint32_t pid) {
  auto old = m_services;
  m_services[name] = {state, pid};
  if (Save()) return true;
  m_services = old;
  return false;
}

}  // namespace talvor::machine

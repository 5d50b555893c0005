#include "system/repair_log.h"

#include "platform/platform.h"
#include "system/display_text.h"
#include "system/registry.h"

namespace talvor {
namespace {
// One change is one line: control characters inside a value's name or data,
// or a process's command line, are written escaped ("\\x0A"), so that they
// can neither split the line nor make up a line of their own, and nothing of
// the name is lost.
std::string OneLine(const std::string& line) { return DisplayText(line); }
}  // namespace

void CRepairLog::Begin() {
  // Lines of a batch whose End could not write them are real changes: they
  // stay and go out with the next End instead of being lost.
  if (m_unwritten) return;
  m_fileLines.clear();
  m_registryLines.clear();
}

void CRepairLog::AddFileLine(const std::string& path, bool atBoot) {
  m_fileLines.push_back(OneLine((atBoot ? "File:BootDel: " : "File: ") + path));
}

void CRepairLog::AddTaskLine(const std::string& path, const std::string& commandLine) {
  m_fileLines.push_back(OneLine("Task:" + (commandLine.empty() ? path : commandLine)));
}

void CRepairLog::AddServiceLine(const std::string& action, const std::string& name) {
  m_fileLines.push_back(OneLine("Service:" + action + ": " + name));
}

void CRepairLog::AddKeyLine(platform::RootKey root, const std::string& keyPath) {
  m_registryLines.push_back(
      OneLine(std::string("Reg:DelKey: ") + RootLogName(root) + "\\" + keyPath));
}

namespace {
std::string ValueLine(const char* label, platform::RootKey root, const std::string& key,
                      const std::string& valueName, bool isText, const std::string& data) {
  std::string line = std::string(label) + RootLogName(root) + "\\" + key + " [" + valueName + "]";
  if (isText) line += "[" + data + "]";
  return line;
}
}  // namespace

void CRepairLog::AddValueLine(platform::RootKey root, const std::string& key,
                              const std::string& valueName, bool isText, const std::string& data) {
  m_registryLines.push_back(
      OneLine(ValueLine("Reg:DelValue: ", root, key, valueName, isText, data)));
}

void CRepairLog::AddSetLine(platform::RootKey root, const std::string& key,
                            const std::string& valueName, bool isText, const std::string& data) {
  m_registryLines.push_back(
      OneLine(ValueLine("Reg:SelValue: ", root, key, valueName, isText, data)));
}

int CRepairLog::End() {
  if (m_fileLines.empty() && m_registryLines.empty()) return 1;
  std::string bytes;
  for (const std::string& line : m_fileLines)
    if (!line.empty()) bytes += line + "\r\n";
  for (const std::string& line : m_registryLines)
    if (!line.empty()) bytes += line + "\r\n";
  if (!bytes.empty()) {
    // The log is the engine's own file, in its folder.
    platform::EngineFolderAccess engineFolder;
    platform::IPlatform& machine = platform::Get();  // opens the default machine (and sets m_path)
    if (m_path.empty() ||
        machine.Files().WriteFile(m_path, bytes, platform::WriteMode::kAppend) !=
            platform::kErrorSuccess) {
      m_unwritten = true;
      return 0;
    }
  }
  m_fileLines.clear();
  m_registryLines.clear();
  m_unwritten = false;
  return 1;
}

}  // namespace talvor

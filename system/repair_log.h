// The repair log "Kovo.log": every change a repair makes, appended in batches.
#pragma once

#include <string>
#include <vector>

#include "platform/win32_types.h"

namespace talvor {

class CRepairLog {
 public:
  void SetPath(const std::string& path) { m_path = path; }
  const std::string& Path() const { return m_path; }

  // Starts a batch: forgets lines added outside a batch. Lines that a failed
  // End could not write are kept and written by the next End.
  void Begin();
  // "File: %s" (deleted now) or "File:BootDel: %s" (scheduled at boot).
  void AddFileLine(const std::string& path, bool atBoot);
  // "Task:%s": the command line, or the path when the command line is empty.
  void AddTaskLine(const std::string& path, const std::string& commandLine);
  // "Service:%s: %s": a service was stopped ("Stop") or deleted ("Delete").
  void AddServiceLine(const std::string& action, const std::string& name);
  // "Reg:DelKey: %s\\%s".
  void AddKeyLine(platform::RootKey root, const std::string& keyPath);
  // "Reg:DelValue: %s\\%s [%s][%s]" when `isText`, else "... [%s]".
  void AddValueLine(platform::RootKey root, const std::string& key, const std::string& valueName,
                    bool isText, const std::string& data);
  // "Reg:SelValue: %s\\%s [%s][%s]" when `isText`, else "... [%s]".
  void AddSetLine(platform::RootKey root, const std::string& key, const std::string& valueName,
                  bool isText, const std::string& data);
  // Appends the file lines, then the registry lines, each with CR LF, to the
  // log file and empties the lists. 1 when written (or nothing to write); 0
  // when the file could not be written (the lines stay for the next End).
  int End();

  const std::vector<std::string>& FileLines() const { return m_fileLines; }
  const std::vector<std::string>& RegistryLines() const { return m_registryLines; }

 private:
  std::string m_path;
  std::vector<std::string> m_fileLines;
  std::vector<std::string> m_registryLines;
  bool m_unwritten = false;  // the last End failed; keep its lines
};

// The engine's one repair log (defined with the engine's other static objects).
CRepairLog& RepairLog();

}  // namespace talvor

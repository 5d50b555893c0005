// Ending a process (the repair of a process item), and deleting its file when
// it is rated dangerous.
//
// Refused, with nothing done: the engine's own process, the processes of the
// system (ids up to 20) and those Windows cannot live without, and a process
// id that no longer runs the program the scan listed (it ended, or its id now
// belongs to another program). A process is logged ("Task:") only once it
// was really ended.
#include "engine/hijack_record.h"
#include "platform/platform.h"
#include "scanners/system/task_module.h"
#include "system/file_facts.h"
#include "system/paths.h"
#include "system/repair.h"
#include "system/repair_log.h"

namespace talvor {

namespace {

// True when the id still belongs to a process of the listed program name.
bool StillRunning(uint32_t pid, const std::string& name) {
  std::vector<platform::ProcessEntry> entries;
  if (!platform::Get().Processes().Snapshot(&entries)) return false;
  for (const platform::ProcessEntry& entry : entries)
    if (entry.pid == pid) return name.empty() || EqualsNoCase(FileNameOfPath(entry.exeFile), name);
  return false;
}

}  // namespace

int CTaskModule::Remove(HIJACK_INFO* item, uint32_t* claimed) {
  if (!item || item->group != kTaskGroup) return 0;
  if (claimed) *claimed = 1;
  const uint32_t pid = item->number2;
  if (pid <= kTaskSystemPidLimit) return 0;
  auto& processes = platform::Get().Processes();
  if (pid == processes.CurrentProcessId()) return 0;
  const std::string name = Text(item->name);
  const std::string filePath = Text(item->filePath);
  // The image of the process itself: for a rundll32 item, filePath is its DLL.
  const std::string image = EqualsNoCase(FileNameOfPath(filePath), name) ? filePath : std::string();
  if (IsCriticalProcess(name, image)) return 0;
  if (!StillRunning(pid, name)) return 0;

  int result = 0;
  {
    platform::ScopedProcess process(processes, pid,
                                    OsIsNt() ? platform::kProcessTerminate : platform::kProcessAllAccess);
    if (!process) return 0;
    result = processes.Terminate(process.Get(), 0) ? 1 : 0;
  }
  if (!result) return 0;
  RepairLog().AddTaskLine(filePath, Text(item->data));
  if (item->level >= 4) {
    // The file the scan listed: a 32-bit engine on 64-bit Windows would
    // otherwise delete the SysWOW64 file of the same name.
    ScopedFileRedirectionOff redirectionOff;
    RemoveFileAtBoot(filePath);
  }
  return result;
}

}  // namespace talvor

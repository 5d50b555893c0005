// CEngine: the one engine object behind every exported entry point.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scanners/browser/plugins/clsid_module.h"
#include "scanners/browser/settings/fix_module.h"
#include "scanners/startup/run_module.h"
#include "scanners/startup/sprun_module.h"
#include "scanners/system/srv_module.h"
#include "scanners/system/task_module.h"
#include "talvor/talvor.h"

namespace talvor {

class CEngine {
 public:
  CEngine();
  virtual ~CEngine();

  // EngLoad: 1 when the host stopped the scan, 0 otherwise.
  int Load(void* hwnd, uint32_t moduleMask);
  // EngIEFixLoad: the browser-settings selective scan only.
  void IEFixLoad(void* hwnd, uint32_t scanMask, uint32_t* findingCount);
  // EngScanBrowser: the browser-shortcut scan only.
  int ScanBrowser();

  int GetNext(uint32_t* position, HIJACK_INFO** item) const;
  int Count() const;

  int Remove(HIJACK_INFO* item);
  int Disable(HIJACK_INFO* item, uint32_t drop);
  int Enable(HIJACK_INFO* item);
  int Delete(HIJACK_INFO* item);
  int FixBrowser(HIJACK_INFO* item);

  // Deletes every record, empties the list and resets the item-id counter.
  void ClearList();

  uint32_t m_colorMode = 0;
  std::vector<HIJACK_INFO*> m_hijacks;
  void* m_hwnd = nullptr;
  CTaskModule m_task;
  CRunModule m_run;
  CClsidModule m_clsid;
  CSrvModule m_srv;
  CFixModule m_fix;
  CSpRunModule m_sprun;

 private:
  // Sends the progress text and position +7, then pumps the message queue.
  void ProgressStep(const char* text);
  // True when the host window answers the stop question with 88.
  bool HostAsksToStop();
  // Enables the debug privilege and clears the list, swallowing any failure.
  void PrepareScan();
  // Offers the item to m_task, m_run, m_clsid, m_srv and m_fix in turn.
  int DispatchRepair(HIJACK_INFO* item);
  // Destroys the first record with the item id; nulls its slot or erases it.
  void DropRecord(uint32_t id, bool erase);
};

CEngine& Engine();

}  // namespace talvor

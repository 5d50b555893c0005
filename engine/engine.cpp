/*
 * Runs the scans and repairs over one shared list of findings. A scan first empties the list, then
 * lets the scanner modules append records to m_hijacks, and GetNext hands those out by position.
 * The repair calls take such a record, pass it to the modules inside a repair-log batch and, when
 * that succeeds, usually take it off the list. Records belong to the list, so a pointer from
 * GetNext is dead once its record is dropped or the next scan clears the list.
 */
#include "engine/engine.h"

#include <exception>

#include "engine/hijack_record.h"
#include "platform/platform.h"
#include "system/repair.h"
#include "system/repair_log.h"

namespace talvor {
namespace {

// Records of this group stay in the list even after a successful repair, disable or delete.
constexpr uint32_t kServiceGroup = 29;
constexpr int kProgressStep = 7;

void DebugOutput(const char* text) { platform::Get().System().OutputDebugString(text); }

// Runs `body`; a failure inside goes to the debugger output as `message`.
template <typename Body>
void Guarded(const char* message, Body body) {
  try {
    body();
  } catch (...) {
    DebugOutput(message);
  }
}

}  // namespace

CEngine::CEngine() = default;

CEngine::~CEngine() { ClearList(); }

void CEngine::ClearList() {
  for (HIJACK_INFO* record : m_hijacks) DestroyRecord(record);
  m_hijacks.clear();
  // Ids start over only once the list is empty; DropRecord finds records by id, so two alike could
  // make it drop the wrong one.
  ResetItemIdCounter();
}

void CEngine::PrepareScan() {
  try {
    EnableDebugPrivilege();
    ClearList();
  } catch (...) {
  }
}

void CEngine::ProgressStep(const char* text) {
  if (!m_hwnd) return;
  auto& window = platform::Get().HostWindow();
  if (text)
    window.SendMessage(m_hwnd, TALVOR_MSG_PROGRESS_TEXT, 0, reinterpret_cast<intptr_t>(text));
  // The host window holds the position, so it is asked first: an answer of 14 is sent back as 21.
  intptr_t position = window.SendMessage(m_hwnd, TALVOR_MSG_PROGRESS_GET, 0, 0);
  window.SendMessage(m_hwnd, TALVOR_MSG_PROGRESS_SET, static_cast<uintptr_t>(position + kProgressStep),
                     100);
  window.PumpMessages();
}

bool CEngine::HostAsksToStop() {
  if (!m_hwnd) return false;
  auto& window = platform::Get().HostWindow();
  if (!window.IsWindow(m_hwnd)) return false;
  return window.SendMessage(m_hwnd, TALVOR_MSG_STOP_QUERY, 0, 0) == TALVOR_ANSWER_STOP;
}

int CEngine::Load(void* hwnd, uint32_t moduleMask) {
  m_hwnd = hwnd;
  // A mask of 0 means everything; 5 would run only the stages with bits 1 and 4, m_run and
  // m_clsid.
  if (moduleMask == 0) moduleMask = 0xFFFFFFFFu;
  platform::ScanSpan scan;
  PrepareScan();

  struct Stage {
    uint32_t bit;
    const char* text;
    const char* failure;
  };
  static const Stage kStages[] = {
      {1, "正在预处理 自启动项 ...", "m_run.Load( m_hijacks ) is exception."},
      {2, "正在预处理 系统服务项 ...", "m_srv.Load( m_hijacks ) is exception."},
      {4, "正在预处理 IE插件项 ...", "m_clsid.Load( m_hijacks ) is exception."},
      {8, "正在预处理 系统进程项 ...", "m_task.Load( m_hijacks ) is exception."},
      {16, "正在预处理 综合处理项 ...", "m_fix.Load( m_hijacks , SL_SAFE ) is exception."},
      {32, "正在预处理 特殊启动项 ...", "m_sprun.Load( m_hijacks ) is exception."},
  };
  for (int stage = 0; stage < 6; ++stage) {
    // Asked before each stage, even one the mask leaves out, but not by this loop within a stage;
    // on a stop the records found so far stay in the list.
    if (HostAsksToStop()) return 1;
    const Stage& s = kStages[stage];
    if (!(moduleMask & s.bit)) continue;
    ProgressStep(s.text);
    Guarded(s.failure, [&] {
      switch (stage) {
        case 0: m_run.Load(m_hijacks); break;
        case 1: m_srv.Load(m_hijacks); break;
        case 2: m_clsid.Load(m_hijacks); break;
        case 3: m_task.Load(m_hijacks); break;
        case 4: m_fix.Load(m_hijacks, SL_SAFE); break;
        case 5: m_sprun.Load(m_hijacks); break;
      }
    });
  }
  return 0;
}

void CEngine::IEFixLoad(void* hwnd, uint32_t scanMask, uint32_t* findingCount) {
  m_hwnd = hwnd;
  if (scanMask == 0) scanMask = 0xFFFFFFFFu;
  platform::ScanSpan scan;
  PrepareScan();
  ProgressStep("正在预处理 综合处理项 ...");
  Guarded("m_fix.FixLoad( m_hijacks , SL_SAFE ) is exception.",
          [&] { m_fix.FixLoad(m_hijacks, SL_SAFE, scanMask, findingCount); });
}

int CEngine::ScanBrowser() {
  platform::ScanSpan scan;
  PrepareScan();
  int result = 1;  // also the answer when the scan fails
  Guarded("m_fix.ScanBrowser( m_hijacks , SL_SAFE ) is exception.", [&] {
    result = m_fix.ScanBrowser(m_hijacks, SL_SAFE);
  });
  return result;
}

int CEngine::GetNext(uint32_t* position, HIJACK_INFO** item) const {
  if (!position || !item) return 0;
  size_t n = m_hijacks.size();
  if (*position >= n) return 0;
  // Nulled slots are skipped: with A, null, B and position 1 the answer is B and the position
  // becomes 3. If only null slots remain, *item is set to null; a position already at the end
  // leaves *item untouched.
  while (*position < n) {
    HIJACK_INFO* record = m_hijacks[*position];
    ++*position;
    if (record) {
      *item = record;
      return 1;
    }
  }
  *item = nullptr;
  return 0;
}

int CEngine::Count() const {
  int count = 0;
  for (HIJACK_INFO* record : m_hijacks)
    if (record) ++count;
  return count;
}

int CEngine::DispatchRepair(HIJACK_INFO* item) {
  // A module takes the item by setting claimed, and its result is then final, even a failure; the
  // rest are not asked. m_fix comes last, so its result stands whether it claimed the item or not.
  uint32_t claimed = 0;
  int result = m_task.Remove(item, &claimed);
  if (claimed) return result;
  result = m_run.Remove(item, &claimed);
  if (claimed) return result;
  result = m_clsid.Remove(item, &claimed);
  if (claimed) return result;
  result = m_srv.Remove(item, &claimed);
  if (claimed) return result;
  return m_fix.Remove(item, &claimed);
}

void CEngine::DropRecord(uint32_t id, bool erase) {
  for (size_t i = 0; i < m_hijacks.size(); ++i) {
    HIJACK_INFO* record = m_hijacks[i];
    if (!record || record->id != id) continue;
    DestroyRecord(record);
    // A nulled slot keeps positions held by a GetNext caller valid; erasing moves each later
    // record down by one.
    if (erase)
      m_hijacks.erase(m_hijacks.begin() + static_cast<std::ptrdiff_t>(i));
    else
      m_hijacks[i] = nullptr;
    return;
  }
}

int CEngine::Remove(HIJACK_INFO* item) {
  if (!item) return 0;
  // The argument may be the list's own record: read what is needed first.
  uint32_t id = item->id;
  uint32_t group = item->group;
  RepairLog().Begin();
  int result = DispatchRepair(item);
  if (result && group != kServiceGroup) DropRecord(id, false);
  RepairLog().End();
  return result;
}

// Disable, enable and delete change the system as a repair does, so their
// changes are written to the repair log too (a batch around each): without it
// the lines they add would be dropped unwritten by the next batch.
int CEngine::Disable(HIJACK_INFO* item, uint32_t drop) {
  if (!item) return 0;
  uint32_t id = item->id;
  uint32_t group = item->group;
  RepairLog().Begin();
  // The same module chain as in Remove; what differs is that the record goes only when drop is
  // set, and its slot goes with it.
  int result = DispatchRepair(item);
  if (result && group != kServiceGroup && drop) DropRecord(id, true);
  RepairLog().End();
  return result;
}

int CEngine::Enable(HIJACK_INFO* item) {
  if (!item) return 0;
  uint32_t claimed = 0;
  RepairLog().Begin();
  // Only m_run is asked, and the record stays in the list whatever the result.
  int result = m_run.Enable(item, &claimed);
  RepairLog().End();
  return result;
}

int CEngine::Delete(HIJACK_INFO* item) {
  if (!item) return 0;
  uint32_t id = item->id;
  uint32_t group = item->group;
  uint32_t claimed = 0;
  RepairLog().Begin();
  int result = m_run.Delete(item, &claimed);
  if (result && group != kServiceGroup) DropRecord(id, true);
  RepairLog().End();
  return result;
}

int CEngine::FixBrowser(HIJACK_INFO* item) {
  if (!item) return 0;
  uint32_t id = item->id;
  uint32_t group = item->group;
  RepairLog().Begin();
  uint32_t claimed = 0;
  // Goes straight to m_fix, so the modules that come earlier in the DispatchRepair chain get no
  // chance to claim the item.
  int result = m_fix.Remove(item, &claimed);
  if (result && group != kServiceGroup) DropRecord(id, false);
  RepairLog().End();
  return result;
}

}  // namespace talvor

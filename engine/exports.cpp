// The exported entry points: thin forwarders to the one engine object.
#include <exception>
#include <memory>

#include "engine/engine.h"
#include "engine/hijack_record.h"
#include "engine/level_queries.h"
#include "engine/settings.h"
#include "engine/statics.h"
#include "engine/vocabulary.h"
#include "network/net_list.h"
#include "platform/platform.h"
#include "report/diagnostic_report.h"
#include "talvor/talvor.h"

using talvor::Engine;
using talvor::Settings;

namespace {

std::unique_ptr<talvor::CNetList>& NetLister() {
  static std::unique_ptr<talvor::CNetList> lister;
  return lister;
}

int TALVOR_CDECL EngNetOpen(void) {
  // The old lister goes before the new one is made: at most one exists.
  NetLister().reset();
  NetLister().reset(new (std::nothrow) talvor::CNetList);
  return NetLister() ? NetLister()->Init() : 0;
}

void TALVOR_CDECL EngNetClose(void) { NetLister().reset(); }

void TALVOR_CDECL EngNetRefresh(void) {
  if (!NetLister()) return;
  try {
    talvor::platform::ScanSpan scan;  // the listing reads the machine as a scan does
    NetLister()->Refresh();
  } catch (...) {
    // Nothing crosses the exported interface; the listing keeps what it has.
  }
}

int TALVOR_CDECL EngNetFirst(uint32_t* position, NET_CONN_INFO** record) {
  if (!NetLister() || !position) return 0;
  *position = NetLister()->Size() ? 0 : 0xFFFFFFFFu;
  NET_CONN_INFO* first = NetLister()->At(0);
  if (!first) return 0;
  if (record) *record = first;
  return 1;
}

int TALVOR_CDECL EngNetNext(uint32_t* position, NET_CONN_INFO** record) {
  if (!NetLister() || !position) return 0;
  ++*position;
  NET_CONN_INFO* next = NetLister()->At(*position);
  if (!next) return 0;
  if (record) *record = next;
  return 1;
}

uint32_t TALVOR_CDECL EngSetColorMode(uint32_t value) {
  Engine().m_colorMode = value;
  Settings().reportColor = value;
  return value;
}

int TALVOR_CDECL EngSrvList(uint32_t) {
  // A fault inside the scan leaves the listing empty; nothing reaches the host.
  try {
    talvor::platform::ScanSpan scan;  // the listing reads the machine as a scan does
    return talvor::ServiceListing().List();
  } catch (...) {
    return 1;
  }
}

int TALVOR_CDECL EngSrvNext(uint32_t* position, SRV_INFO** record) {
  if (!position) return 0;
  HIJACK_INFO* found = talvor::ServiceListing().At(*position);
  ++*position;
  if (!record || !found) return 0;
  *record = found;
  return 1;
}

// The record at *position of a listing; *position always moves on.
template <typename Record, typename Lookup>
int NextOf(uint32_t* position, Record** record, Lookup lookup) {
  if (!position) return 0;
  Record* found = lookup(*position);
  ++*position;
  if (record) *record = found;
  return found ? 1 : 0;
}

// The listing collects on its first use, inside a scan span like a scan.
template <typename Next>
int ListingNext(Next next) {
  try {
    talvor::platform::ScanSpan scan;
    return next();
  } catch (...) {
    return 0;
  }
}

int TALVOR_CDECL EngModNext(uint32_t* position, MODULE_RECORD** record) {
  return ListingNext([&] { return talvor::ModuleListing().ModNext(position, record); });
}

int TALVOR_CDECL EngDrvNext(uint32_t* position, DRIVER_RECORD** record) {
  return ListingNext([&] { return talvor::ModuleListing().DrvNext(position, record); });
}

int TALVOR_CDECL EngAutorunNext(uint32_t* position, HIJACK_INFO** record) {
  // The first call scans the other autorun places: inside a scan span, and
  // no fault of the scan crosses the interface.
  return ListingNext(
      [&] { return NextOf(position, record, [](uint32_t p) { return talvor::OtherAutoruns().At(p); }); });
}

uint32_t TALVOR_CDECL EngSetQueryModes(uint32_t serviceMode, uint32_t scanMode, uint32_t netMode) {
  if (serviceMode) Settings().serviceQueryMode = serviceMode;
  if (scanMode) Settings().scanQueryMode = scanMode;
  if (netMode) Settings().netQueryMode = netMode;
  return netMode;
}

}  // namespace

extern "C" {

TALVOR_API void TALVOR_STDCALL ADDebug(uint32_t, uint32_t, uint32_t, uint32_t) {}

TALVOR_API int TALVOR_CDECL EngInit(void) {
  talvor::ResetItemIdCounter();
  return 1;
}

TALVOR_API int TALVOR_CDECL EngLoad(void* hwnd, uint32_t moduleMask) {
  return Engine().Load(hwnd, moduleMask);
}

TALVOR_API int TALVOR_CDECL EngGetNext(uint32_t* position, HIJACK_INFO** item) {
  return Engine().GetNext(position, item);
}

TALVOR_API int TALVOR_CDECL EngRemove(HIJACK_INFO* item) { return Engine().Remove(item); }

TALVOR_API int TALVOR_CDECL EngCount(void) { return Engine().Count(); }

TALVOR_API int TALVOR_CDECL EngGetReport2(uint32_t sectionMask, char* buffer, uint32_t size) {
  try {
    talvor::platform::ScanSpan scan;  // the report reads the machine as a scan does
    return talvor::WriteDiagnosticReport(Engine(), sectionMask, buffer, size);
  } catch (...) {
    return 0;
  }
}

TALVOR_API int TALVOR_CDECL EngGetReport(char* buffer, uint32_t size) {
  return EngGetReport2(0xFFFFFFFFu, buffer, size);
}

TALVOR_API int TALVOR_CDECL EngPost(void) {
  // Composing and uploading the report needs the report server's address,
  // which this build does not have: nothing is sent.
  return 0;
}

TALVOR_API int TALVOR_CDECL EngGetGroup(uint32_t* index, uint32_t* group, const char** code,
                                        const char** description) {
  if (!index || *index >= talvor::kGroupDescriptionCount) return 0;
  const talvor::GroupRow& row = talvor::GroupDescriptionAt(static_cast<int>(*index));
  if (group) *group = row.number;
  if (code) *code = row.code;
  if (description) *description = row.name;
  ++*index;
  return 1;
}

TALVOR_API int TALVOR_CDECL EngLib_Init(ENGLIB_FUNCS* table) {
  if (!table || table->size != ENGLIB_FUNCS_SIZE) return 0;
  table->EngInit = EngInit;
  table->EngLoad = EngLoad;
  table->EngGetNext = EngGetNext;
  table->EngRemove = EngRemove;
  table->EngCount = EngCount;
  table->EngGetReport = EngGetReport;
  table->EngPost = EngPost;
  table->EngGetGroup = EngGetGroup;
  table->ADDebug = ADDebug;
  table->EngNetOpen = EngNetOpen;
  table->EngNetClose = EngNetClose;
  table->EngNetRefresh = EngNetRefresh;
  table->EngNetFirst = EngNetFirst;
  table->EngNetNext = EngNetNext;
  table->EngEnable = EngEnable;
  table->EngSetLoadDisabled = EngSetLoadDisabled;
  table->EngDelete = EngDelete;
  table->EngSetColorMode = EngSetColorMode;
  table->EngGetUrlHistory = EngGetUrlHistory;
  table->EngSrvList = EngSrvList;
  table->EngSrvNext = EngSrvNext;
  table->EngModNext = EngModNext;
  table->EngDrvNext = EngDrvNext;
  table->EngAutorunNext = EngAutorunNext;
  table->EngSetQueryModes = EngSetQueryModes;
  table->EngIEFixLoad = EngIEFixLoad;
  table->EngScanBrowser = EngScanBrowser;
  table->EngFixBrowser = EngFixBrowser;
  return 1;
}

TALVOR_API int TALVOR_CDECL EngEnable(HIJACK_INFO* item) { return Engine().Enable(item); }

TALVOR_API int TALVOR_CDECL EngSetLoadDisabled(uint32_t listDisabled, uint32_t extraBrowserScans) {
  Settings().listDisabled = listDisabled;
  Settings().extraBrowserScans = extraBrowserScans;
  return 1;
}

TALVOR_API int TALVOR_CDECL EngDisable(HIJACK_INFO* item, uint32_t drop) {
  return Engine().Disable(item, drop);
}

TALVOR_API int TALVOR_CDECL EngDelete(HIJACK_INFO* item) { return Engine().Delete(item); }

TALVOR_API int TALVOR_CDECL EngGetUrlHistory2(uint32_t selector, char* buffer, uint32_t size) {
  if (!buffer || size == 0) return 0;
  buffer[0] = '\0';
  // Neither the URL cache nor the history store can be opened in this build.
  return 0;
}

TALVOR_API int TALVOR_CDECL EngGetUrlHistory(char* buffer, uint32_t size) {
  return EngGetUrlHistory2(0, buffer, size);
}

TALVOR_API int TALVOR_CDECL EngGetRunLevel(const char* entryName, uint32_t* level) {
  return EngGetRunLevelEx(entryName, level, nullptr);
}

TALVOR_API int TALVOR_CDECL EngGetRunLevelEx(const char* entryName, uint32_t* level,
                                             const char* file) {
  return RunLevelQuery(Engine().m_run, entryName, level, file);
}

TALVOR_API int TALVOR_CDECL EngGetServerLevel(const char* serviceName, const char* imagePath,
                                              uint32_t* level) {
  return ServerLevelQuery(Engine().m_srv, serviceName, imagePath, level);
}

TALVOR_API void TALVOR_CDECL EngIEFixLoad(void* hwnd, uint32_t scanMask, uint32_t* findingCount) {
  Engine().IEFixLoad(hwnd, scanMask, findingCount);
}

TALVOR_API int TALVOR_CDECL EngScanBrowser(void) { return Engine().ScanBrowser(); }

TALVOR_API int TALVOR_CDECL EngFixBrowser(HIJACK_INFO* item) { return Engine().FixBrowser(item); }

}  // extern "C"

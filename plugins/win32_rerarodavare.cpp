// deepscan\Rerarodavare.dll: the cloud query library's exports.
#include <windows.h>

#include "plugins/cloud_logic.h"
#include "plugins/win32_files.h"

using talvor::SMART_QUERY_ENTRY;
using talvor::SMART_QUERY_PARAM;
using talvor::SMART_QUERY_RESULT;
using talvor::SmartHandle;
namespace cloud = talvor::plugins;

extern "C" {
// The `cloud::` prefix is needed: the export has the same name as the function it calls, and an
// unqualified call would find the export itself and recurse. The same holds for the forwarders
// below.
SmartHandle __cdecl SmartQueryCreate(const SMART_QUERY_PARAM* p) { return cloud::SmartQueryCreate(p); }
int __cdecl SmartQuerySetNetTimeout(SmartHandle h, uint32_t ms) {
  return cloud::SmartQuerySetNetTimeout(h, ms);
}
int __cdecl SmartQueryAddEntry(SmartHandle h, const SMART_QUERY_ENTRY* e) {
  return cloud::SmartQueryAddEntry(h, e);
}
// `context` goes through as an opaque pointer; nothing here reads it or takes it over.
int __cdecl SmartQueryPost(SmartHandle h, uint32_t a, uint32_t b, void* context) {
  return cloud::SmartQueryPost(h, a, b, context);
}
int __cdecl SmartQueryRetInfo(SmartHandle h, uint32_t* posted, uint32_t* answered) {
  return cloud::SmartQueryRetInfo(h, posted, answered);
}
int __cdecl SmartQueryGetCount(SmartHandle h) { return cloud::SmartQueryGetCount(h); }
int __cdecl SmartQueryEnumReset(SmartHandle h) { return cloud::SmartQueryEnumReset(h); }
int __cdecl SmartQueryEnumNext(SmartHandle h, SMART_QUERY_RESULT* r) {
  return cloud::SmartQueryEnumNext(h, r);
}
int __cdecl SmartQueryCancel(SmartHandle h) { return cloud::SmartQueryCancel(h); }
int __cdecl SmartQueryClose(SmartHandle h) { return cloud::SmartQueryClose(h); }
uint32_t __cdecl SmartQueryGetError(SmartHandle h) { return cloud::SmartQueryGetError(h); }
// Query, upload and post calls share the one SmartHandle type, so the compiler does not notice
// when a handle from SmartUploadCreate is passed to a SmartQuery function.
SmartHandle __cdecl SmartUploadCreate(const SMART_QUERY_PARAM* p) { return cloud::SmartUploadCreate(p); }
int __cdecl SmartUpload(SmartHandle h, const SMART_QUERY_ENTRY* e) { return cloud::SmartUpload(h, e); }
int __cdecl SmartUploadWithExtInfo(SmartHandle h, const SMART_QUERY_ENTRY* e, const wchar_t* info) {
  // wchar_t has 16 bits on Windows, like char16_t, so the cast changes the type and not the text;
  // null stays null.
  return cloud::SmartUploadWithExtInfo(h, e, reinterpret_cast<const char16_t*>(info));
}
int __cdecl SmartUploadSetNetTimeout(SmartHandle h, uint32_t ms) {
  return cloud::SmartUploadSetNetTimeout(h, ms);
}
uint32_t __cdecl SmartUploadGetError(SmartHandle h) { return cloud::SmartUploadGetError(h); }
int __cdecl SmartUploadCancel(SmartHandle h) { return cloud::SmartUploadCancel(h); }
int __cdecl SmartUploadClose(SmartHandle h) { return cloud::SmartUploadClose(h); }
SmartHandle __cdecl SmartPostCreate(const SMART_QUERY_PARAM* p) { return cloud::SmartPostCreate(p); }
int __cdecl SmartPostAddParam(SmartHandle h, const wchar_t* name, const wchar_t* value) {
  return cloud::SmartPostAddParam(h, reinterpret_cast<const char16_t*>(name),
                                  reinterpret_cast<const char16_t*>(value));
}
int __cdecl SmartPost(SmartHandle h) { return cloud::SmartPost(h); }
// The cast keeps the address, so the callee works directly on the caller's buffer. `characters` is
// passed on as it is and not turned into bytes.
int __cdecl SmartPostGetRet(SmartHandle h, wchar_t* buffer, uint32_t characters) {
  return cloud::SmartPostGetRet(h, reinterpret_cast<char16_t*>(buffer), characters);
}
int __cdecl SmartPostCancel(SmartHandle h) { return cloud::SmartPostCancel(h); }
int __cdecl SmartPostClose(SmartHandle h) { return cloud::SmartPostClose(h); }
uint32_t __cdecl SmartPostGetError(SmartHandle h) { return cloud::SmartPostGetError(h); }
// Takes no handle, unlike the timeout setters, so the call cannot say which query, upload or post
// the path is for.
int __cdecl SetVerifyFilePath(const wchar_t* path) {
  return cloud::SetVerifyFilePath(reinterpret_cast<const char16_t*>(path));
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  return talvor::plugins::OnHelperDllNotification(instance, reason, true);
}
}

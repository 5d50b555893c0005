// The records and entry points exchanged with the cloud query library
// deepscan\Rerarodavare.dll. Both sides include this header: the engine's
// CCloudLib and the stand-in helper in plugins/. Texts are UTF-16,
// zero-terminated; bytes not named are zero. Every entry point uses the C
// calling convention (stack arguments, the caller cleans up).
#pragma once

#include <cstddef>
#include <cstdint>

#include "talvor/talvor.h"

namespace talvor {

// Handed to SmartQueryCreate.
struct SMART_QUERY_PARAM {
  char16_t product[20];  // "qrtv"
  char16_t channel[20];  // "fzdo_medbvu"
  uint8_t reserved[600];
};

// One file offered to the query.
struct SMART_QUERY_ENTRY {
  char16_t md5[34];    // lower-case hex digest, at most 33 characters written
  char16_t path[260];  // full path, at most 259 characters written
  uint32_t size;       // file size in bytes (low 32 bits)
  uint8_t reserved[448];
};

// One verdict, filled by SmartQueryEnumNext.
struct SMART_QUERY_RESULT {
  char16_t md5[34];           // the digest the verdict is for: the key to the entry
  char16_t marker[52];        // searched for the operating-system marker
  char16_t description[260];  // what the file is
  uint32_t verdict;           // verdict code
  uint8_t reserved[208];
};

static_assert(sizeof(SMART_QUERY_PARAM) == 680, "SMART_QUERY_PARAM layout");
static_assert(offsetof(SMART_QUERY_PARAM, product) == 0, "SMART_QUERY_PARAM layout");
static_assert(offsetof(SMART_QUERY_PARAM, channel) == 40, "SMART_QUERY_PARAM layout");
static_assert(sizeof(SMART_QUERY_ENTRY) == 1040, "SMART_QUERY_ENTRY layout");
static_assert(offsetof(SMART_QUERY_ENTRY, md5) == 0, "SMART_QUERY_ENTRY layout");
static_assert(offsetof(SMART_QUERY_ENTRY, path) == 68, "SMART_QUERY_ENTRY layout");
static_assert(offsetof(SMART_QUERY_ENTRY, size) == 588, "SMART_QUERY_ENTRY layout");
static_assert(sizeof(SMART_QUERY_RESULT) == 904, "SMART_QUERY_RESULT layout");
static_assert(offsetof(SMART_QUERY_RESULT, md5) == 0, "SMART_QUERY_RESULT layout");
static_assert(offsetof(SMART_QUERY_RESULT, marker) == 68, "SMART_QUERY_RESULT layout");
static_assert(offsetof(SMART_QUERY_RESULT, description) == 172, "SMART_QUERY_RESULT layout");
static_assert(offsetof(SMART_QUERY_RESULT, verdict) == 692, "SMART_QUERY_RESULT layout");

// Query handle; null is failure.
using SmartHandle = void*;

extern "C" {
// Query calls (the ones the engine makes).
typedef SmartHandle(TALVOR_CDECL* PFN_SmartQueryCreate)(const SMART_QUERY_PARAM* param);
typedef int(TALVOR_CDECL* PFN_SmartQuerySetNetTimeout)(SmartHandle query, uint32_t milliseconds);
typedef int(TALVOR_CDECL* PFN_SmartQueryAddEntry)(SmartHandle query, const SMART_QUERY_ENTRY* entry);
typedef int(TALVOR_CDECL* PFN_SmartQueryPost)(SmartHandle query, uint32_t reserved1,
                                              uint32_t reserved2, void* context);
typedef int(TALVOR_CDECL* PFN_SmartQueryEnumNext)(SmartHandle query, SMART_QUERY_RESULT* result);
typedef int(TALVOR_CDECL* PFN_SmartQueryClose)(SmartHandle query);
// Further query calls the library offers.
typedef int(TALVOR_CDECL* PFN_SmartQueryRetInfo)(SmartHandle query, uint32_t* posted,
                                                 uint32_t* answered);
typedef int(TALVOR_CDECL* PFN_SmartQueryGetCount)(SmartHandle query);
typedef int(TALVOR_CDECL* PFN_SmartQueryEnumReset)(SmartHandle query);
typedef int(TALVOR_CDECL* PFN_SmartQueryCancel)(SmartHandle query);
typedef uint32_t(TALVOR_CDECL* PFN_SmartQueryGetError)(SmartHandle query);
// Upload calls.
typedef SmartHandle(TALVOR_CDECL* PFN_SmartUploadCreate)(const SMART_QUERY_PARAM* param);
typedef int(TALVOR_CDECL* PFN_SmartUpload)(SmartHandle upload, const SMART_QUERY_ENTRY* entry);
typedef int(TALVOR_CDECL* PFN_SmartUploadWithExtInfo)(SmartHandle upload,
                                                      const SMART_QUERY_ENTRY* entry,
                                                      const char16_t* extraInfo);
typedef int(TALVOR_CDECL* PFN_SmartUploadSetNetTimeout)(SmartHandle upload, uint32_t milliseconds);
typedef uint32_t(TALVOR_CDECL* PFN_SmartUploadGetError)(SmartHandle upload);
typedef int(TALVOR_CDECL* PFN_SmartUploadCancel)(SmartHandle upload);
typedef int(TALVOR_CDECL* PFN_SmartUploadClose)(SmartHandle upload);
// Form-post calls.
typedef SmartHandle(TALVOR_CDECL* PFN_SmartPostCreate)(const SMART_QUERY_PARAM* param);
typedef int(TALVOR_CDECL* PFN_SmartPostAddParam)(SmartHandle post, const char16_t* name,
                                                 const char16_t* value);
typedef int(TALVOR_CDECL* PFN_SmartPost)(SmartHandle post);
typedef int(TALVOR_CDECL* PFN_SmartPostGetRet)(SmartHandle post, char16_t* buffer,
                                               uint32_t characters);
typedef int(TALVOR_CDECL* PFN_SmartPostCancel)(SmartHandle post);
typedef int(TALVOR_CDECL* PFN_SmartPostClose)(SmartHandle post);
typedef uint32_t(TALVOR_CDECL* PFN_SmartPostGetError)(SmartHandle post);
// Where the library finds the file-trust library it verifies downloads with.
typedef int(TALVOR_CDECL* PFN_SetVerifyFilePath)(const char16_t* path);
}

// The texts of SMART_QUERY_PARAM.
inline constexpr char16_t kCloudProduct[] = u"qrtv";
inline constexpr char16_t kCloudChannel[] = u"fzdo_medbvu";
// The time-out handed to SmartQuerySetNetTimeout.
constexpr uint32_t kCloudNetTimeoutMs = 10000;

}  // namespace talvor

// The cloud query library deepscan\Rerarodavare.dll: it answers queries from
// a verdict database, a data file in the engine's folder (format in
// plugins/README.md). A post answers each entry whose digest is in the
// database with one result; entries it does not know get no result, so the
// engine keeps its own rating for them. Uploads and form posts are not
// supported: their calls fail with error 50 (not supported). Like the engine,
// the library is used from one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "online/cloud_interface.h"
#include "plugins/helper_files.h"

namespace talvor::plugins {

inline constexpr char kVerdictDatabaseName[] = "CloudVerdicts.txt";
// Entries held by one query between posts; more are refused.
constexpr size_t kMaxPendingEntries = 10000;

constexpr uint32_t kCloudErrorNone = 0;
constexpr uint32_t kCloudErrorNoDatabase = 2;       // the verdict database cannot be read
constexpr uint32_t kCloudErrorBadHandle = 6;
constexpr uint32_t kCloudErrorBadEntry = 13;        // an entry without a valid digest
constexpr uint32_t kCloudErrorTooManyEntries = 8;
constexpr uint32_t kCloudErrorNotSupported = 50;
constexpr uint32_t kCloudErrorBadParameter = 87;

struct Verdict {
  uint32_t code = 0;
  std::u16string description;
  std::u16string marker;
};

struct VerdictDatabase {
  std::unordered_map<std::string, Verdict> verdicts;  // by lower-case digest
  size_t skippedLines = 0;

  static VerdictDatabase Parse(const std::string& bytes);
};

// The entry point of that name (one of the 26), or null.
void* CloudHelperProc(const char* name);

// The entry points, C calling convention.
SmartHandle TALVOR_CDECL SmartQueryCreate(const SMART_QUERY_PARAM* param);
int TALVOR_CDECL SmartQuerySetNetTimeout(SmartHandle query, uint32_t milliseconds);
int TALVOR_CDECL SmartQueryAddEntry(SmartHandle query, const SMART_QUERY_ENTRY* entry);
int TALVOR_CDECL SmartQueryPost(SmartHandle query, uint32_t reserved1, uint32_t reserved2,
                                void* context);
int TALVOR_CDECL SmartQueryRetInfo(SmartHandle query, uint32_t* posted, uint32_t* answered);
int TALVOR_CDECL SmartQueryGetCount(SmartHandle query);
int TALVOR_CDECL SmartQueryEnumReset(SmartHandle query);
int TALVOR_CDECL SmartQueryEnumNext(SmartHandle query, SMART_QUERY_RESULT* result);
int TALVOR_CDECL SmartQueryCancel(SmartHandle query);
int TALVOR_CDECL SmartQueryClose(SmartHandle query);
uint32_t TALVOR_CDECL SmartQueryGetError(SmartHandle query);
SmartHandle TALVOR_CDECL SmartUploadCreate(const SMART_QUERY_PARAM* param);
int TALVOR_CDECL SmartUpload(SmartHandle upload, const SMART_QUERY_ENTRY* entry);
int TALVOR_CDECL SmartUploadWithExtInfo(SmartHandle upload, const SMART_QUERY_ENTRY* entry,
                                        const char16_t* extraInfo);
int TALVOR_CDECL SmartUploadSetNetTimeout(SmartHandle upload, uint32_t milliseconds);
uint32_t TALVOR_CDECL SmartUploadGetError(SmartHandle upload);
int TALVOR_CDECL SmartUploadCancel(SmartHandle upload);
int TALVOR_CDECL SmartUploadClose(SmartHandle upload);
SmartHandle TALVOR_CDECL SmartPostCreate(const SMART_QUERY_PARAM* param);
int TALVOR_CDECL SmartPostAddParam(SmartHandle post, const char16_t* name, const char16_t* value);
int TALVOR_CDECL SmartPost(SmartHandle post);
int TALVOR_CDECL SmartPostGetRet(SmartHandle post, char16_t* buffer, uint32_t characters);
int TALVOR_CDECL SmartPostCancel(SmartHandle post);
int TALVOR_CDECL SmartPostClose(SmartHandle post);
uint32_t TALVOR_CDECL SmartPostGetError(SmartHandle post);
int TALVOR_CDECL SetVerifyFilePath(const char16_t* path);

// The error of the last call that had no valid handle to keep it on.
uint32_t LastCloudError();

}  // namespace talvor::plugins

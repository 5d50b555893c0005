// CCloudLib: the engine's hold on the cloud query library
// deepscan\Rerarodavare.dll in the engine's folder. It resolves the library's
// 26 entry points by name and makes only the query calls, each of them only
// when its entry point and (after creation) the query handle are known.
#pragma once

#include <cstdint>
#include <string>

#include "online/cloud_interface.h"
#include "platform/helper_library.h"

namespace talvor {

// The library's place below the engine's folder.
inline constexpr char kCloudLibraryName[] = "deepscan\\Rerarodavare.dll";

class CCloudLib {
 public:
  CCloudLib() = default;
  CCloudLib(const CCloudLib&) = delete;
  CCloudLib& operator=(const CCloudLib&) = delete;
  ~CCloudLib();

  // Loads the library and resolves its entry points. True at once when already
  // loaded. Fails, with the library released, when it cannot be loaded or
  // lacks one of the 19 required entry points.
  bool Load();
  // Closes an open query handle (SmartQueryClose), frees the library and
  // clears every entry point.
  void Release();
  bool IsLoaded() const { return m_library != 0; }
  bool HasQuery() const { return m_query != nullptr; }

  // The query calls. Each returns 0 (null for Create) without calling when its
  // entry point or the query handle is missing.
  SmartHandle Create();  // fills the parameters and keeps the handle
  int SetNetTimeout(uint32_t milliseconds);  // only when the library exports it
  int AddEntry(const SMART_QUERY_ENTRY& entry);
  int Post(void* context);
  int EnumNext(SMART_QUERY_RESULT* result);
  int Close();  // SmartQueryClose; the handle is cleared

  // The full path the library is loaded from: the engine's folder and
  // kCloudLibraryName; empty when it would not fit the 520-byte path buffer.
  static std::string LibraryPath();
  // The same for a given engine folder.
  static std::string LibraryPathIn(std::string engineFolder);

 private:
  void ClearEntryPoints();

  platform::LibraryHandle m_library = 0;
  SmartHandle m_query = nullptr;

  // Required.
  PFN_SmartQueryCreate m_queryCreate = nullptr;
  PFN_SmartQueryAddEntry m_queryAddEntry = nullptr;
  PFN_SmartQueryPost m_queryPost = nullptr;
  PFN_SmartQueryRetInfo m_queryRetInfo = nullptr;
  PFN_SmartQueryGetCount m_queryGetCount = nullptr;
  PFN_SmartQueryEnumReset m_queryEnumReset = nullptr;
  PFN_SmartQueryEnumNext m_queryEnumNext = nullptr;
  PFN_SmartQueryClose m_queryClose = nullptr;
  PFN_SmartQueryCancel m_queryCancel = nullptr;
  PFN_SmartUpload m_upload = nullptr;
  PFN_SmartUploadCreate m_uploadCreate = nullptr;
  PFN_SmartUploadClose m_uploadClose = nullptr;
  PFN_SmartUploadCancel m_uploadCancel = nullptr;
  PFN_SmartPostCreate m_postCreate = nullptr;
  PFN_SmartPostAddParam m_postAddParam = nullptr;
  PFN_SmartPost m_post = nullptr;
  PFN_SmartPostGetRet m_postGetRet = nullptr;
  PFN_SmartPostCancel m_postCancel = nullptr;
  PFN_SmartPostClose m_postClose = nullptr;
  // Optional.
  PFN_SmartQuerySetNetTimeout m_querySetNetTimeout = nullptr;
  PFN_SmartQueryGetError m_queryGetError = nullptr;
  PFN_SmartUploadWithExtInfo m_uploadWithExtInfo = nullptr;
  PFN_SmartUploadSetNetTimeout m_uploadSetNetTimeout = nullptr;
  PFN_SmartUploadGetError m_uploadGetError = nullptr;
  PFN_SmartPostGetError m_postGetError = nullptr;
  PFN_SetVerifyFilePath m_setVerifyFilePath = nullptr;
};

// The names of the entry points, in lookup order.
extern const char* const kCloudRequiredEntryPoints[19];
extern const char* const kCloudOptionalEntryPoints[7];

}  // namespace talvor

/*
 * Binds the cloud query library at run time and forwards calls to it through function pointers.
 * Load resolves every name and gives up the library again if a required one is missing. After that
 * the order is Create, optionally SetNetTimeout, AddEntry, Post, EnumNext and Close, all sharing
 * the single handle in m_query. Release undoes everything, and the object can then be loaded
 * again. The wrappers test their pointer and the handle, so a call out of turn returns 0 instead
 * of jumping through null.
 */
#include "online/cloud_lib.h"

#include <cstring>

#include "platform/platform.h"

namespace talvor {

// Load does not read these two arrays but spells the names out itself. A new entry point therefore
// has to be added here, in Load and in ClearEntryPoints, and, if required, also in the `complete`
// test.
const char* const kCloudRequiredEntryPoints[19] = {
    "SmartQueryCreate",  "SmartQueryAddEntry", "SmartQueryPost",    "SmartQueryRetInfo",
    "SmartQueryGetCount", "SmartQueryEnumReset", "SmartQueryEnumNext", "SmartQueryClose",
    "SmartQueryCancel",  "SmartUpload",        "SmartUploadCreate", "SmartUploadClose",
    "SmartUploadCancel", "SmartPostCreate",    "SmartPostAddParam", "SmartPost",
    "SmartPostGetRet",   "SmartPostCancel",    "SmartPostClose"};

const char* const kCloudOptionalEntryPoints[7] = {
    "SmartQuerySetNetTimeout", "SmartQueryGetError", "SmartUploadWithExtInfo",
    "SmartUploadSetNetTimeout", "SmartUploadGetError", "SmartPostGetError", "SetVerifyFilePath"};

namespace {

// The engine builds the library path in a buffer of this many bytes.
constexpr size_t kLibraryPathBuffer = 520;

// The function type is deduced from the slot, and the cast hides any mismatch: a name paired with
// the wrong slot compiles and fails only when called.
template <class Fn>
void Resolve(platform::LibraryHandle library, const char* name, Fn* slot) {
  *slot = reinterpret_cast<Fn>(platform::Get().Helpers().GetProc(library, name));
}

}  // namespace

CCloudLib::~CCloudLib() { Release(); }

std::string CCloudLib::LibraryPath() {
  return LibraryPathIn(platform::Get().System().GetEngineFolder());
}

// The limit includes the terminator, so 519 characters pass and 520 do not. kCloudLibraryName has
// 25 characters, so a folder of 494 characters ending in a backslash just fits, and one of 495
// gives an empty result.
std::string CCloudLib::LibraryPathIn(std::string path) {
  if (!path.empty() && path.back() != '\\') path += '\\';
  path += kCloudLibraryName;
  // A cut-off path could name another file; such a folder gets no library.
  if (path.size() >= kLibraryPathBuffer) return std::string();
  return path;
}

bool CCloudLib::Load() {
  // A loaded library is always complete, because a failed Load releases it before returning.
  if (m_library != 0) return true;
  const std::string path = LibraryPath();
  if (path.empty()) return false;
  m_library = platform::Get().Helpers().Load(path);
  if (m_library == 0) return false;

  // The slots are filled without checks here; the required ones are tested together below, while
  // an optional one may stay null.
  Resolve(m_library, "SmartQueryCreate", &m_queryCreate);
  Resolve(m_library, "SmartQueryAddEntry", &m_queryAddEntry);
  Resolve(m_library, "SmartQueryPost", &m_queryPost);
  Resolve(m_library, "SmartQueryRetInfo", &m_queryRetInfo);
  Resolve(m_library, "SmartQueryGetCount", &m_queryGetCount);
  Resolve(m_library, "SmartQueryEnumReset", &m_queryEnumReset);
  Resolve(m_library, "SmartQueryEnumNext", &m_queryEnumNext);
  Resolve(m_library, "SmartQueryClose", &m_queryClose);
  Resolve(m_library, "SmartQueryCancel", &m_queryCancel);
  Resolve(m_library, "SmartUpload", &m_upload);
  Resolve(m_library, "SmartUploadCreate", &m_uploadCreate);
  Resolve(m_library, "SmartUploadClose", &m_uploadClose);
  Resolve(m_library, "SmartUploadCancel", &m_uploadCancel);
  Resolve(m_library, "SmartPostCreate", &m_postCreate);
  Resolve(m_library, "SmartPostAddParam", &m_postAddParam);
  Resolve(m_library, "SmartPost", &m_post);
  Resolve(m_library, "SmartPostGetRet", &m_postGetRet);
  Resolve(m_library, "SmartPostCancel", &m_postCancel);
  Resolve(m_library, "SmartPostClose", &m_postClose);
  Resolve(m_library, "SmartQuerySetNetTimeout", &m_querySetNetTimeout);
  Resolve(m_library, "SmartQueryGetError", &m_queryGetError);
  Resolve(m_library, "SmartUploadWithExtInfo", &m_uploadWithExtInfo);
  Resolve(m_library, "SmartUploadSetNetTimeout", &m_uploadSetNetTimeout);
  Resolve(m_library, "SmartUploadGetError", &m_uploadGetError);
  Resolve(m_library, "SmartPostGetError", &m_postGetError);
  Resolve(m_library, "SetVerifyFilePath", &m_setVerifyFilePath);

  const bool complete = m_queryCreate && m_queryAddEntry && m_queryPost && m_queryRetInfo &&
                        m_queryGetCount && m_queryEnumReset && m_queryEnumNext && m_queryClose &&
                        m_queryCancel && m_upload && m_uploadCreate && m_uploadClose &&
                        m_uploadCancel && m_postCreate && m_postAddParam && m_post &&
                        m_postGetRet && m_postCancel && m_postClose;
  if (!complete) {
    // Some slots may already point into the library, and the wrappers judge by the pointers alone,
    // so unloading and clearing must go together.
    Release();
    return false;
  }
  return true;
}

// The order matters: Close calls into the library, so it comes before Free, and the pointers are
// cleared afterwards because they would lead into unloaded code. On an object that was never
// loaded, both tests fail and only the clearing runs.
void CCloudLib::Release() {
  if (m_query) Close();
  if (m_library != 0) platform::Get().Helpers().Free(m_library);
  m_library = 0;
  ClearEntryPoints();
}

void CCloudLib::ClearEntryPoints() {
  // The handle goes as well, since it means nothing without the library that issued it.
  m_query = nullptr;
  m_queryCreate = nullptr;
  m_queryAddEntry = nullptr;
  m_queryPost = nullptr;
  m_queryRetInfo = nullptr;
  m_queryGetCount = nullptr;
  m_queryEnumReset = nullptr;
  m_queryEnumNext = nullptr;
  m_queryClose = nullptr;
  m_queryCancel = nullptr;
  m_upload = nullptr;
  m_uploadCreate = nullptr;
  m_uploadClose = nullptr;
  m_uploadCancel = nullptr;
  m_postCreate = nullptr;
  m_postAddParam = nullptr;
  m_post = nullptr;
  m_postGetRet = nullptr;
  m_postCancel = nullptr;
  m_postClose = nullptr;
  m_querySetNetTimeout = nullptr;
  m_queryGetError = nullptr;
  m_uploadWithExtInfo = nullptr;
  m_uploadSetNetTimeout = nullptr;
  m_uploadGetError = nullptr;
  m_postGetError = nullptr;
  m_setVerifyFilePath = nullptr;
}

// Call this only when no query is open, because m_query is overwritten without closing the old
// handle. A failed creation leaves it null, which disables the other query calls.
SmartHandle CCloudLib::Create() {
  if (!m_queryCreate) return nullptr;
  SMART_QUERY_PARAM param;
  std::memset(&param, 0, sizeof param);
  // The sizes are in bytes and include the terminator: the product takes 10 of 40 and the channel
  // 24 of 40.
  static_assert(sizeof kCloudProduct <= sizeof param.product, "product text fits");
  static_assert(sizeof kCloudChannel <= sizeof param.channel, "channel text fits");
  std::memcpy(param.product, kCloudProduct, sizeof kCloudProduct);
  std::memcpy(param.channel, kCloudChannel, sizeof kCloudChannel);
  m_query = m_queryCreate(&param);
  return m_query;
}

// A 0 can mean that no call was made or that the library itself returned 0; the same holds for the
// other int wrappers.
int CCloudLib::SetNetTimeout(uint32_t milliseconds) {
  if (!m_querySetNetTimeout || !m_query) return 0;
  return m_querySetNetTimeout(m_query, milliseconds);
}

int CCloudLib::AddEntry(const SMART_QUERY_ENTRY& entry) {
  if (!m_queryAddEntry || !m_query) return 0;
  return m_queryAddEntry(m_query, &entry);
}

int CCloudLib::Post(void* context) {
  if (!m_queryPost || !m_query) return 0;
  return m_queryPost(m_query, 0, 0, context);
}

// When this returns 0 without calling the library, *result is left untouched.
int CCloudLib::EnumNext(SMART_QUERY_RESULT* result) {
  if (!m_queryEnumNext || !m_query) return 0;
  return m_queryEnumNext(m_query, result);
}

int CCloudLib::Close() {
  if (!m_queryClose || !m_query) {
    m_query = nullptr;
    return 0;
  }
  const int result = m_queryClose(m_query);
  // Cleared whatever the library answered, so a second Close returns 0 and never passes on a
  // handle that was already closed.
  m_query = nullptr;
  return result;
}

}  // namespace talvor

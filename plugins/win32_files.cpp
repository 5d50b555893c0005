/*
 * Gives the helper DLLs their file access through Win32 calls, with paths in the ANSI code page.
 * OnHelperDllNotification creates one object at process attach and hands it to SetHelperFiles for
 * the library's logic to use. The constructor works out the engine's folder once, and
 * ReadEngineFile resolves names against it. ClearAttributes, GrantAccess and RemoveFile are
 * separate steps; none of them calls another.
 */
#include "plugins/win32_files.h"

#include <aclapi.h>

#include <algorithm>
#include <vector>

namespace talvor::plugins {
namespace {

constexpr size_t kMaxDataFileBytes = 16u * 1024 * 1024;

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Only privileges the token already holds can be switched on. Failure is not reported, because
// GrantAccess goes on without them.
void EnablePrivilege(const char* name) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return;
  TOKEN_PRIVILEGES privileges = {};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  if (LookupPrivilegeValueA(nullptr, name, &privileges.Privileges[0].Luid))
    AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
  CloseHandle(token);
}

}  // namespace

CWin32HelperFiles::CWin32HelperFiles(HMODULE module, bool engineIsParent) {
  char path[MAX_PATH * 2] = {};
  const DWORD length = GetModuleFileNameA(module, path, sizeof path);
  // A length equal to the buffer size means the path was cut. It is then dropped, and
  // ReadEngineFile fails for every name.
  std::string folder = (length > 0 && length < sizeof path) ? FolderOf(path) : std::string();
  // For C:\Eng\deepscan\X.dll the first cut gives C:\Eng\deepscan and this one C:\Eng.
  if (engineIsParent) folder = FolderOf(folder);
  m_engineFolder = folder.empty() ? std::string() : folder + "\\";
}

bool CWin32HelperFiles::ReadFile(const std::string& path, size_t maxBytes, std::string* bytes) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size = {};
  bool ok = GetFileSizeEx(file, &size) && static_cast<unsigned long long>(size.QuadPart) <= maxBytes;
  if (ok) {
    bytes->assign(static_cast<size_t>(size.QuadPart), '\0');
    size_t done = 0;
    // Reads at most 1 MiB at a time, so 2.5 MiB takes at least three rounds. A read of 0 bytes
    // means the file shrank after it was measured and counts as failure; an empty file skips the
    // loop and succeeds.
    while (ok && done < bytes->size()) {
      DWORD read = 0;
      const DWORD want = static_cast<DWORD>(std::min<size_t>(bytes->size() - done, 1u << 20));
      ok = ::ReadFile(file, &(*bytes)[done], want, &read, nullptr) && read > 0;
      done += read;
    }
  }
  CloseHandle(file);
  return ok;
}

bool CWin32HelperFiles::ReadEngineFile(const std::string& name, std::string* bytes) {
  if (m_engineFolder.empty()) return false;
  return ReadFile(m_engineFolder + name, kMaxDataFileBytes, bytes);
}

bool CWin32HelperFiles::FileExists(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Replaces the whole set, so read-only, hidden and system go together. DeleteFileA refuses a file
// that is still read-only.
bool CWin32HelperFiles::ClearAttributes(const std::string& path) {
  return SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL) != 0;
}

long CWin32HelperFiles::RemoveFile(const std::string& path) {
  return ::DeleteFileA(path.c_str()) ? 0 : static_cast<long>(GetLastError());
}

bool CWin32HelperFiles::GrantAccess(const std::string& path) {
  // Taking ownership needs these; without them only an owner's own file can
  // be opened up.
  EnablePrivilege(SE_TAKE_OWNERSHIP_NAME);
  EnablePrivilege(SE_RESTORE_NAME);
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  DWORD needed = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
  std::vector<unsigned char> buffer(needed ? needed : 1);
  const bool haveUser = GetTokenInformation(token, TokenUser, buffer.data(), needed, &needed);
  CloseHandle(token);
  if (!haveUser) return false;
  // The SID lies inside `buffer`, which must therefore outlive every use of it.
  PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  std::string name = path;
  // The owner is set first because an owner may rewrite the access list even where it grants him
  // nothing. The result is ignored: if the user already owns the file, the list can still be
  // replaced.
  SetNamedSecurityInfoA(&name[0], SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, user, nullptr,
                        nullptr, nullptr);
  EXPLICIT_ACCESSA access = {};
  access.grfAccessPermissions = GENERIC_ALL;
  access.grfAccessMode = SET_ACCESS;
  access.grfInheritance = NO_INHERITANCE;
  access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  access.Trustee.TrusteeType = TRUSTEE_IS_USER;
  access.Trustee.ptstrName = reinterpret_cast<LPSTR>(user);
  PACL acl = nullptr;
  // With no old list to merge, the new one holds just this entry. PROTECTED below also keeps
  // inherited entries out, so other accounts lose their access.
  if (SetEntriesInAclA(1, &access, nullptr, &acl) != ERROR_SUCCESS) return false;
  const DWORD result = SetNamedSecurityInfoA(
      &name[0], SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
      nullptr, nullptr, acl, nullptr);
  LocalFree(acl);
  return result == ERROR_SUCCESS;
}

std::string CWin32HelperFiles::WideToAnsi(const std::u16string& text) {
  if (text.empty()) return std::string();
  const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
  // The length is passed in, so no terminator is counted; this first call only measures.
  const int length = WideCharToMultiByte(CP_ACP, 0, wide, static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
  if (length <= 0) return std::string();
  std::string out(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide, static_cast<int>(text.size()), &out[0], length, nullptr,
                      nullptr);
  return out;
}

BOOL OnHelperDllNotification(HINSTANCE instance, DWORD reason, bool engineIsParent) {
  static CWin32HelperFiles* files = nullptr;
  if (reason == DLL_PROCESS_ATTACH) {
    files = new CWin32HelperFiles(instance, engineIsParent);
    SetHelperFiles(files);
  } else if (reason == DLL_PROCESS_DETACH) {
    // Unset before the delete, so that HelperFiles() does not hand out a dead object.
    SetHelperFiles(nullptr);
    delete files;
    files = nullptr;
  }
  return TRUE;
}

}  // namespace talvor::plugins

/*
 * Rewrites the access list of a named object so that the current user gets full control, and
 * switches on the debug privilege for the process. GrantFullAccess takes the user's SID from the
 * process token, reads the object's DACL, copies it without explicit denies, merges in one allow
 * entry and writes the result back. Nothing on the object changes until that last call, so an
 * earlier failure leaves it as it was. Both public functions return 1 or 0, and scoped owners free
 * handles and system buffers on every return path.
 */
#include "platform/win32/security_win32.h"

#include <memory>
#include <vector>

namespace talvor::platform::win32 {
namespace {

// GetNamedSecurityInfoA and SetEntriesInAclA hand out LocalAlloc memory, so it must go back
// through LocalFree, not delete.
struct LocalFreeDeleter {
  void operator()(void* p) const {
    if (p) LocalFree(p);
  }
};

struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h) CloseHandle(h);
  }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// The SID of the user the process runs as, copied out of the token.
bool CurrentUserSid(std::vector<BYTE>* sid) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  UniqueHandle closer(token);
  DWORD size = 0;
  // Called without a buffer, this is expected to fail and only reports the size needed.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return false;
  std::vector<BYTE> buffer(size);
  if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return false;
  // This pointer leads into `buffer`, so the SID is copied out before the buffer goes away.
  PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  DWORD length = GetLengthSid(user);
  sid->assign(length, 0);
  return CopySid(length, sid->data(), user) != 0;
}

// A copy of `acl` without its explicit (not inherited) deny entries.
std::vector<BYTE> WithoutExplicitDenies(PACL acl) {
  ACL_SIZE_INFORMATION info{};
  if (!acl || !GetAclInformation(acl, &info, sizeof(info), AclSizeInformation)) {
    std::vector<BYTE> empty(sizeof(ACL));
    InitializeAcl(reinterpret_cast<PACL>(empty.data()), sizeof(ACL), ACL_REVISION);
    return empty;
  }
  // AclBytesInUse already counts the ACL header, so the copy has 8 bytes to spare: 100 bytes in
  // use give a 108-byte buffer.
  std::vector<BYTE> copy(info.AclBytesInUse + sizeof(ACL));
  PACL out = reinterpret_cast<PACL>(copy.data());
  InitializeAcl(out, static_cast<DWORD>(copy.size()), acl->AclRevision);
  for (DWORD i = 0; i < info.AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(acl, i, &ace)) continue;
    auto* header = static_cast<ACE_HEADER*>(ace);
    bool explicitDeny = header->AceType == ACCESS_DENIED_ACE_TYPE &&
                        (header->AceFlags & INHERITED_ACE) == 0;
    if (explicitDeny) continue;
    // MAXDWORD appends at the end, which keeps the remaining entries in their original order.
    AddAce(out, acl->AclRevision, MAXDWORD, ace, header->AceSize);
  }
  return copy;
}

}  // namespace

int GrantFullAccess(const std::string& objectName, SE_OBJECT_TYPE type, bool inherit) {
  std::vector<BYTE> sid;
  if (!CurrentUserSid(&sid)) return 0;

  PACL oldAcl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD rc = GetNamedSecurityInfoA(objectName.c_str(), type, DACL_SECURITY_INFORMATION, nullptr,
                                   nullptr, &oldAcl, nullptr, &descriptor);
  // `oldAcl` points into this descriptor, so the owner must outlive the copying below.
  std::unique_ptr<void, LocalFreeDeleter> descriptorOwner(descriptor);
  if (rc != ERROR_SUCCESS) return 0;
  std::vector<BYTE> cleaned = WithoutExplicitDenies(oldAcl);

  EXPLICIT_ACCESS_A grant{};
  grant.grfAccessPermissions = GENERIC_ALL;
  grant.grfAccessMode = GRANT_ACCESS;
  grant.grfInheritance = inherit ? SUB_CONTAINERS_AND_OBJECTS_INHERIT : NO_INHERITANCE;
  grant.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  grant.Trustee.TrusteeType = TRUSTEE_IS_USER;
  // With TRUSTEE_IS_SID this field carries a SID pointer, not text; `sid` must stay alive until
  // SetEntriesInAclA returns.
  grant.Trustee.ptstrName = reinterpret_cast<LPSTR>(sid.data());

  PACL newAcl = nullptr;
  rc = SetEntriesInAclA(1, &grant, reinterpret_cast<PACL>(cleaned.data()), &newAcl);
  std::unique_ptr<void, LocalFreeDeleter> newAclOwner(newAcl);
  if (rc != ERROR_SUCCESS) return 0;
  // Only the DACL is named in the flags, so the null owner, group and SACL arguments leave those
  // parts untouched.
  rc = SetNamedSecurityInfoA(const_cast<LPSTR>(objectName.c_str()), type,
                             DACL_SECURITY_INFORMATION, nullptr, nullptr, newAcl, nullptr);
  return rc == ERROR_SUCCESS ? 1 : 0;
}

int EnableDebugPrivilege() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
    return 0;
  UniqueHandle closer(token);
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  // The LUID of a privilege can differ between systems and boots, so it is looked up by name.
  if (!LookupPrivilegeValueA(nullptr, "SeDebugPrivilege", &privileges.Privileges[0].Luid)) return 0;
  return AdjustTokenPrivileges(token, FALSE, &privileges, sizeof(privileges), nullptr, nullptr) ? 1
                                                                                                : 0;
}

}  // namespace talvor::platform::win32

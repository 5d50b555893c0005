// Access grants on files and registry keys (GetNamedSecurityInfoA,
// SetEntriesInAclA, SetNamedSecurityInfoA) and the debug privilege.
#pragma once

#include "platform/win32/win32_api.h"

#include <string>

namespace talvor::platform::win32 {

// Removes the explicit deny entries of the object's access list and grants the
// current user full access (inherited by sub-objects when `inherit`). 1 on success.
int GrantFullAccess(const std::string& objectName, SE_OBJECT_TYPE type, bool inherit);

// Enables SeDebugPrivilege in the process token; the result of AdjustTokenPrivileges.
int EnableDebugPrivilege();

}  // namespace talvor::platform::win32

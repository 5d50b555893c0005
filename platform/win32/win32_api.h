// The Windows headers the backend uses, included in one place. The Windows
// headers map names such as GetUserName or CopyFile to their A/W forms by
// macro; those names are also methods of the platform interfaces, so the
// macros are removed here and the backend calls the A functions by their
// full names.
#pragma once

#include <winsock2.h>
#include <windows.h>
#include <aclapi.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#undef GetUserName
#undef GetComputerName
#undef ExpandEnvironmentStrings
#undef GetEnvironmentVariable
#undef GetWindowsDirectory
#undef GetSystemDirectory
#undef GetTempPath
#undef GetCurrentDirectory
#undef CopyFile
#undef DeleteFile
#undef MoveFile
#undef CreateDirectory
#undef RemoveDirectory
#undef SearchPath
#undef GetShortPathName
#undef GetLongPathName
#undef GetDriveType
#undef OutputDebugString
#undef SendMessage
#undef LoadString
#undef OpenService

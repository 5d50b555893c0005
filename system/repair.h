// Repair primitives: privileges, access grants, protected files, file removal
// now or at the next boot.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32_types.h"

namespace talvor {

// Enables the debug privilege of the process; the result of the adjustment.
int EnableDebugPrivilege();
// Removes deny entries from the object's access list and grants the current
// user full access. 1 on success.
int GrantFileAccess(const std::string& path);
// The same for a key (and its subkeys); roots without a security name fail.
int GrantKeyAccess(platform::RootKey root, const std::string& keyPath);

// One of the fixed system files that are never deleted or unregistered.
bool IsProtectedFile(const std::string& path);
// "regsvr32.exe /u /s <short path>" for a .dll (any case), hidden, waiting at
// most 2000 ms. Protected files are never unregistered.
void UnregisterDll(const std::string& path);
// Attributes to normal and delete; after access denied, grant access and try
// once more. 1 when deleted.
int ForceDeleteFile(const std::string& path);

// Results of the boot-time schedulers.
constexpr int kBootScheduled = 2;
constexpr int kBootFailed = 1;

// Deletion at the next boot: NT through the delayed move, Windows 9x through
// "wininit.ini" [rename] "NUL=<short path>". 2 when scheduled, 1 when not.
int BootDelete(const std::string& path);
// Delayed move (NT) or "[Rename] target=source" in wininit.ini (9x); an empty
// or null target deletes. 1 when scheduled, 0 when not.
int ScheduleBootMove(const std::string& source, const std::string* target);

// Full removal used by the modules: refuses empty, missing and protected
// files (0, nothing logged); unregisters a DLL, force-deletes, and schedules a
// boot-time deletion when the file is still there. 0 when deleted now (logged
// "File: %s"), else the BootDelete result (logged "File:BootDel: %s" when scheduled).
int RemoveFile(const std::string& path);
// Removal after ending a process: force-delete, then always schedule the
// boot-time deletion. 0 when refused, else the BootDelete result.
int RemoveFileAtBoot(const std::string& path);

// The browser-settings module's deletion (logged like RemoveFile when the file
// is deleted or scheduled): 1 when the file does not exist,
// 0 when deleted now, -1 when it failed on a network path, 2 when scheduled
// at the next boot, -2 when that failed too.
int DeleteFileOrBoot(const std::string& path);
// Flag form: without `scheduleAtOnce`, deletes (0 on success) and schedules
// only after access denied or a sharing violation; with it, schedules directly.
// 2 when scheduled, 1 otherwise.
int DeleteFileOrBoot(const std::string& path, bool scheduleAtOnce);
// Deletes `name` in a shell special folder (short path, then DeleteFileOrBoot,
// whose results it returns). 1 also when the folder cannot be resolved.
int DeleteSpecialFolderFile(uint32_t csidl, const std::string& name);

// Removal through the suite's anti-rootkit helper library at `libraryPath`:
// LoadFileKillDriver (1, 1), KillFile (path, 1, 0) and UnLoadMyDriver (),
// each when the library has it, then the library is released. True when the
// library loaded; *killOffered (when given) tells whether it had KillFile.
// Whether the file is gone is the caller's to check.
bool KillFileWithHelper(const std::string& libraryPath, const std::string& path, bool* killOffered = nullptr);
// The engine folder lower-cased, cut before the first "\\debug", then before
// the first "\\release"; without trailing backslash.
std::string EngineWorkFolder();

}  // namespace talvor

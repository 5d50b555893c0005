// The anti-rootkit library Karst.dll: removes a file by force. The stand-in
// works without a kernel driver: it clears the file's attributes, deletes it,
// and when access is denied gives the current user full access and deletes it
// again. The driver calls only keep track of the caller's protocol.
#pragma once

#include <cstdint>
#include <string>

#include "plugins/helper_files.h"
#include "talvor/talvor.h"

namespace talvor::plugins {

// True when the file is gone afterwards (also when it was not there).
bool ForceDelete(IHelperFiles& files, const std::string& path);

// The entry points, C calling convention.
// Prepares forced removal; 1 when ready.
int TALVOR_CDECL LoadFileKillDriver(int mode, int flags);
// Removes the file; 1 when it is gone afterwards, 0 otherwise (also for a
// null or empty path).
int TALVOR_CDECL KillFile(const char* path, int force, int reserved);
// Ends forced removal; 1.
int TALVOR_CDECL UnLoadMyDriver();

// True between LoadFileKillDriver and UnLoadMyDriver.
bool KillDriverLoaded();

// The entry point of that name, or null.
void* KarstHelperProc(const char* name);

}  // namespace talvor::plugins

// The objects of static lifetime, besides the engine itself.
#pragma once

#include "scanners/startup/other_autoruns.h"
#include "scanners/system/module_listing.h"
#include "scanners/system/srv_module.h"

namespace talvor {

// The service listing of EngSrvList and EngSrvNext.
CSrvList& ServiceListing();
// The loaded-module and driver listing of EngModNext and EngDrvNext.
CModList& ModuleListing();
// The other-autorun-locations scanner.
COtherAutorunScanner& OtherAutoruns();

// What the library does at process attach: prepares the lower-cased system
// folders and sets the repair log's path. Done again when the machine changes.
void OnLibraryAttach();

}  // namespace talvor

// Write guards put around a machine when it is opened.
//
// A machine opened read-only refuses every change to it: registry writes,
// file and folder changes, shortcut saves, commands run, folders a lookup
// would create. An offline installation opened without scan changes refuses
// the same changes while a scan runs (IPlatform::SetScanning) and answers
// AllowScanChange with no, so that scanning a copy of a disk leaves every file
// of it as it was. Each refused change returns ERROR_WRITE_PROTECT (19) and
// adds one machine warning naming it. The engine's own folder ("Z:\\Talvor",
// a host folder outside the machine) is not part of the machine and stays
// writable.
#pragma once

#include <memory>

#include "platform/platform.h"

namespace talvor::machine {

// Every change to `machine` is refused; its warnings say the machine was
// opened read-only.
std::unique_ptr<platform::IPlatform> MakeReadOnly(std::unique_ptr<platform::IPlatform> machine);

// Scans of the offline installation `machine` change nothing: scan-time
// changes are skipped and any write during a scan is refused, each with a
// warning that names the change and the option that allows it.
std::unique_ptr<platform::IPlatform> KeepScansFromWriting(std::unique_ptr<platform::IPlatform> machine);

}  // namespace talvor::machine

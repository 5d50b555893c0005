// The helper libraries as built-in stand-ins of the machine backend: the
// file-trust library (kovoverify.dll), the cloud query library
// (deepscan\rerarodavare.dll) and the anti-rootkit library (karst.dll). Each
// is present only while its file exists in the engine's folder, reads its data
// files from there and acts on the machine's own files.
#pragma once

namespace talvor::machine {

// Registers the three stand-ins with the backend's helper table and gives the
// helper logic its file access through the installed platform. Safe to call
// more than once.
void RegisterStandInHelpers();

}  // namespace talvor::machine

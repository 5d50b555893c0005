// Helper libraries built into the machine backend. A machine has no loader for
// Windows DLLs, so the engine's helper libraries are stand-ins compiled into
// the backend: each registers an entry-point lookup under its file name, and
// IHelperLibraries::Load succeeds for a file that exists on the machine (or in
// the engine's folder) and has a registered stand-in.
#pragma once

#include <string>

namespace talvor::machine {

using BuiltinGetProc = void* (*)(const char* entryName);

// `fileNameLowerCase` is the library's file name without folder ("karst.dll").
// A second registration of the same name replaces the first.
void RegisterBuiltinHelper(const std::string& fileNameLowerCase, BuiltinGetProc getProc);
// The registered lookup for a file name (any letter case), or null.
BuiltinGetProc FindBuiltinHelper(const std::string& fileName);

}  // namespace talvor::machine

// The version resource of a Windows PE file (what GetFileVersionInfoA and
// VerQueryValueA see), read from the file's bytes without loading it.
#pragma once

#include <string>

#include "platform/files.h"
#include "platform/version_info.h"

namespace talvor::machine {

// Parses a PE32 or PE32+ image: its RT_VERSION resource (first name, first
// language) and the VS_VERSIONINFO tree in it. On success `*out` holds the
// fixed version block (when present), every \VarFileInfo\Translation entry as
// (language << 16) | code page, and every string of every string table under
// "\\StringFileInfo\\<table key in lower case>\\<name>" with its value in GBK.
// Returns false, leaving `*out` untouched, when the bytes are not a PE image
// or carry no readable version resource. Hostile input is safe: every read is
// bounds-checked and every walk is bounded.
bool ParsePeVersionResource(const std::string& fileBytes, platform::VersionResource* out);
// The same, read from an open file in pages as the walk reaches them: only
// the headers, the resource directories and the version resource are read,
// and the memory used stays bounded whatever the file's size.
bool ReadPeVersionResource(platform::IFileReader& file, platform::VersionResource* out);

}  // namespace talvor::machine

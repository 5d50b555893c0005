// Windows shortcut files (.lnk, the shell link binary format) read and written
// as bytes, for the machine backend's shell-link object.
#pragma once

#include <string>

#include "platform/shell_link.h"

namespace talvor::machine {

// Reads a shortcut file. The target is the link's raw path: the local base
// path and common path suffix of its link information (or the network share
// name and suffix), else the environment-variable target, else the path the
// target ID list spells out. Text comes out in GBK. Returns false, leaving
// `*out` untouched, when the bytes are not a shortcut or a part the header
// announces is missing or cut short.
bool ParseShellLink(const std::string& bytes, platform::ShellLink* out);

// Writes a shortcut: header, link information with the target as local base
// path (ANSI and Unicode), the description, working folder, arguments and
// icon location as Unicode strings, and an environment-variable block when the
// target holds a "%" variable. `link` is GBK text. Returns an empty string when
// a text is too long for the format (more than 65535 UTF-16 units).
std::string SerializeShellLink(const platform::ShellLink& link);

}  // namespace talvor::machine
